// Choosing the reference photo in the window: ask for the file, let the
// shared reference module count, frame and store its face, and show the result.
#include <QCheckBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <thread>

#include "app/captions.h"
#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/accurateroad.h"
#include "faces/facefinder.h"
#include "reference/referencephoto.h"
#include "texts/messages.h"
#include "ui_widget.h"

using messages::text;

SearchRoad Widget::chosenRoad() const {
    return accurateControl->isChecked() ? SearchRoad::Accurate : SearchRoad::Standard;
}

QString Widget::storedFacePath(SearchRoad road) const {
    return workFolder + (road == SearchRoad::Accurate ? "/myface-accurate.png" : "/myface.jpg");
}

void Widget::accurateModeToggled(bool on) {
    if (session.running()) {
        // The running search keeps its road: the control goes back.
        const QSignalBlocker blocker(accurateControl);
        accurateControl->setChecked(!on);
        return showHintWithoutWaiting(text(messages::accurateDuringSearch));
    }
    QSettings().setValue(QString::fromLatin1(settingKeys::accurateMode), on);
    // A start must never compare with a face the other road analysed.
    if (!referencePhoto.isEmpty()) analyseReferencePhoto(referencePhoto);
}

void Widget::on_btn_image_clicked() {
    // A new face would change whom the running search looks for halfway.
    if (session.running()) return showHintWithoutWaiting(text(messages::referenceDuringSearch));

    const QString fileName =
        QFileDialog::getOpenFileName(this, text(messages::referenceDialogCaption),
                                     referenceDialogStart(), text(messages::referenceDialogFilter));
    if (fileName.isNull()) return;
    QSettings().setValue(QString::fromLatin1(settingKeys::referenceFolder),
                         QFileInfo(fileName).absolutePath());
    referencePhoto = fileName;
    analyseReferencePhoto(fileName);
}

void Widget::analyseReferencePhoto(const QString &fileName) {
    const SearchRoad road = chosenRoad();
    const QString storedFace = storedFacePath(road);
    FaceFinder finder;
    SharedLandmarkModel landmarks;
    if (road == SearchRoad::Accurate) {
        const QString landmarkPath = findLandmarkModel(QString());
        try {
            if (!landmarkPath.isEmpty()) landmarks = sharedLandmarkModel(landmarkPath);
        } catch (const std::exception &) {
        }
        if (!landmarks) {
            referenceFaceCount = 0;
            return showHint(text(messages::landmarkModelMissing));
        }
    } else {
        if (!finder.load()) {
            referenceFaceCount = 0;
            return showHint(text(messages::cascadeLoadFailed));
        }
        finder.checkOwnDetector();
    }
    // A large photo takes seconds at full size: the window keeps drawing
    // meanwhile, and takes no input but quit and close until the photo is done.
    ReferencePhoto chosen;
    {
        // Focus rests on the window meanwhile, never on quit by accident.
        QPointer<QWidget> focused = focusWidget();
        setFocus(Qt::OtherFocusReason);
        QList<QWidget *> disabled;
        for (QWidget *input : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (input == ui->btn_quit || !input->isEnabled()) continue;
            input->setEnabled(false);
            disabled << input;
        }
        QEventLoop waiting;
        std::thread worker([&] {
            chosen =
                road == SearchRoad::Accurate
                    ? chooseAccurateReferencePhoto(fileName, landmarks.get(), storedFace)
                    : chooseReferencePhoto(
                          fileName, [&finder](const cv::Mat &photo) { return finder.find(photo); },
                          storedFace);
            QMetaObject::invokeMethod(&waiting, "quit", Qt::QueuedConnection);
        });
        waiting.exec();
        // Quit and close end every event loop at once; the photo is still
        // finished, as its stored face must never be left half-written.
        worker.join();
        for (QWidget *input : disabled) input->setEnabled(true);
        if (focused) focused->setFocus(Qt::OtherFocusReason);
    }
    if (quitRequested) return;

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
            return showHint(text(messages::referenceFaceNotStored) + storedFace);
    }
}

void Widget::showReferencePreview(const cv::Mat &framedPhoto) {
    // Showing reorders the bytes in place; the caller's photo stays as it is.
    cv::Mat shown = framedPhoto.clone();
    previewImage = matToQImage(shown);
    showPicture(QPixmap::fromImage(previewImage));
}
