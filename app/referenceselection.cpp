// Choosing the reference photo in the window: ask for the file, let the
// shared reference module count, frame and store its face, and show the result.
#include <QEventLoop>
#include <QFileDialog>
#include <QPixmap>
#include <algorithm>
#include <thread>

#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/facefinder.h"
#include "reference/referencephoto.h"
#include "run/messages.h"
#include "ui_widget.h"

using messages::text;

namespace {

constexpr int previewHeightLimit = 600;

}  // namespace

void Widget::on_btn_image_clicked() {
    // A new face would change whom the running search looks for halfway.
    if (session.running()) return showHintWithoutWaiting(text(messages::referenceDuringSearch));

    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Open Image"), ".", tr("Image Files(*.png *.jpg *.jpeg *.bmp)"));
    if (fileName.isNull()) return;

    FaceFinder finder;
    if (!finder.load()) return showHint(text(messages::cascadeLoadFailed));
    finder.checkOwnDetector();
    // A large photo takes seconds at full size: the window keeps drawing
    // meanwhile, but takes no input until the photo is done.
    ReferencePhoto chosen;
    {
        setEnabled(false);
        QEventLoop waiting;
        std::thread worker([&] {
            chosen = chooseReferencePhoto(
                fileName, [&finder](const cv::Mat &photo) { return finder.find(photo); },
                workFolder + "/myface.jpg");
            QMetaObject::invokeMethod(&waiting, "quit", Qt::QueuedConnection);
        });
        waiting.exec();
        // Quit and close end every event loop at once; the photo is still finished.
        worker.join();
        setEnabled(true);
    }

    showReferencePreview(chosen.framedPhoto);
    referenceFaceCount = chosen.usableFaceCount;
    ui->textBrowser->clear();
    appendLog(text(messages::referenceOpened) + fileName);
    appendLog(text(messages::referenceFaceCount) + QString::number(referenceFaceCount));

    switch (chosen.outcome) {
        case ReferencePhoto::Outcome::Accepted:
            return session.takeNewReference();
        case ReferencePhoto::Outcome::NoUsableFace:
            return showHint(text(messages::noUsableReferenceFace));
        case ReferencePhoto::Outcome::TooManyFaces:
            return showHint(text(messages::tooManyReferenceFaces));
        case ReferencePhoto::Outcome::NotAFile:
            return showHint(text(messages::referenceNotAFile) + fileName);
        case ReferencePhoto::Outcome::TooLarge:
            return showHint(text(messages::referenceTooLarge) + fileName);
        case ReferencePhoto::Outcome::CascadeMissing:
            return showHint(text(messages::cascadeLoadFailed));
        case ReferencePhoto::Outcome::NotStored:
            // A search must never run with an older face than the one just chosen.
            referenceFaceCount = 0;
            return showHint(text(messages::referenceFaceNotStored) + workFolder + "/myface.jpg");
    }
}

void Widget::showReferencePreview(const cv::Mat &framedPhoto) {
    // Showing reorders the bytes in place; the caller's photo stays as it is.
    cv::Mat shown = framedPhoto.clone();
    previewImage = matToQImage(shown);
    const QPixmap pixmap = QPixmap::fromImage(previewImage);
    if (pixmap.isNull()) return ui->label->setPixmap(QPixmap());
    const int height = std::min(pixmap.height(), previewHeightLimit);
    ui->label->setPixmap(
        pixmap.scaled(ui->label->width(), height, Qt::KeepAspectRatio, Qt::FastTransformation));
}
