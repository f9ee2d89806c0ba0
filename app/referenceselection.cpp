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

#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "reference/referencephoto.h"
#include "run/frontdesk.h"
#include "run/messages.h"
#include "ui_widget.h"

using messages::text;

SearchRoad Widget::chosenRoad() const {
    return accurateControl->isChecked() ? SearchRoad::Accurate : SearchRoad::Standard;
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
    ReferenceDetector detector;
    if (!detector.load(road, dataFolder)) {
        referenceFaceCount = 0;
        return showHint(referenceRefusalText(ReferencePhoto::Outcome::CascadeMissing, road,
                                             fileName, storedFace));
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
            chosen = detector.choose(fileName, storedFace);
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
    for (const QString &line : referenceLogLines(fileName, referenceFaceCount)) appendLog(line);

    if (chosen.outcome == ReferencePhoto::Outcome::Accepted) return session.takeNewReference();
    // A search must never run with an older face than the one just chosen.
    if (chosen.outcome == ReferencePhoto::Outcome::NotStored) referenceFaceCount = 0;
    showHint(referenceRefusalText(chosen.outcome, road, fileName, storedFace));
}

void Widget::showReferencePreview(const cv::Mat &framedPhoto) {
    // Showing reorders the bytes in place; the caller's photo stays as it is.
    cv::Mat shown = framedPhoto.clone();
    previewImage = matToQImage(shown);
    showPicture(QPixmap::fromImage(previewImage));
}
