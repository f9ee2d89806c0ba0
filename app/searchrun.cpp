// The window's side of a search: the start checks, the pause button, and
// showing what the search reports. The search itself is a SearchSession.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/facechip.h"
#include "run/folders.h"
#include "run/messages.h"
#include "ui_widget.h"

using messages::text;

namespace {

// Lets the window answer for about 10 ms between photos. It waits for
// events rather than polling for them, so the look-ahead workers keep the
// cores meanwhile.
void pumpEvents() {
    QEventLoop pump;
    QTimer::singleShot(10, &pump, &QEventLoop::quit);
    pump.exec();
}

}  // namespace

// Shows what a pass reports: the log, the image windows and the picture area.
class WindowSearchObserver : public SearchObserver {
public:
    explicit WindowSearchObserver(Widget &window) : window_(window) {}

    void logLine(const QString &line) override { window_.appendLog(line); }
    void referenceFace(const cv::Mat &face) override {
        showImageWindow(referenceWindowId, text(messages::referenceWindow), face,
                        window_.previewWindowPosition(0));
    }
    void matchingFace(const cv::Mat &chip) override {
        showImageWindow(matchWindowId, text(messages::matchWindow), chip,
                        window_.previewWindowPosition(1));
    }
    void photoDone(const cv::Mat &framed) override {
        if (!framed.empty()) window_.showPreview(framed);
    }

private:
    Widget &window_;
};

void Widget::on_btn_start_clicked() {
    // The search goes on behind this box.
    if (session.running()) return showHintWithoutWaiting(text(messages::searchAlreadyRunning));
    if (ui->lineEditInput->text().isEmpty()) return showHint(text(messages::choosePhotoFolder));
    const QString photoFolder = resolveUserFolder(ui->lineEditInput->text());
    if (!QFileInfo(photoFolder).isDir()) return showHint(text(messages::photoFolderMissing));
    if (ui->lineEditOutput->text().isEmpty()) return showHint(text(messages::chooseOutputFolder));
    const QString outputFolder = resolveUserFolder(ui->lineEditOutput->text());
    if (!QFileInfo::exists(outputFolder)) QDir().mkpath(outputFolder);
    if (sameFolder(outputFolder, photoFolder)) return showHint(text(messages::sameFolders));
    if (!canWriteInFolder(outputFolder))
        return showHint(text(messages::outputFolderNotWritable) + printableText(outputFolder));
    if (referenceFaceCount == 0) return showHint(text(messages::chooseReferencePhoto));
    if (referenceFaceCount > 1) return showHint(text(messages::tooManyReferenceFaces));

    session.reset();
    ui->btn_stop->setText(text(messages::pauseCaption));
    runSearch();
}

void Widget::on_btn_stop_clicked() {
    if (session.pauseRequested()) {
        session.setPauseRequested(false);
        ui->btn_stop->setText(text(messages::pauseCaption));
        // Pressed again before the running search saw the pause: only withdraw it.
        if (!session.running()) runSearch();
    } else {
        session.setPauseRequested(true);
        ui->btn_stop->setText(text(messages::resumeCaption));
    }
}

void Widget::runSearch() {
    SearchInputs inputs;
    inputs.photoFolder = resolveUserFolder(ui->lineEditInput->text());
    inputs.outputFolder = resolveUserFolder(ui->lineEditOutput->text());
    inputs.storedFace = workFolder + "/myface.jpg";
    inputs.indexFolder = workFolder;
    // A long listing (a large tree, links fanning out) still answers pause and quit.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    inputs.stopRequested = [this, &sinceEvents] {
        if (sinceEvents.elapsed() >= 50) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return session.pauseRequested();
    };
    WindowSearchObserver observer(*this);
    switch (session.runPass(inputs, observer, pumpEvents)) {
        case SearchSession::PassEnd::Paused:
            return;
        case SearchSession::PassEnd::Failed:
            return explainEntryFailure();
        case SearchSession::PassEnd::Completed:
            QMessageBox::about(nullptr, text(messages::completedTitle), session.summary());
            QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromUtf8(productSiteAddress)));
            return;
    }
}

void Widget::explainEntryFailure() {
    const QString model = QString::fromLocal8Bit(modelFileName);
    switch (session.entryFailure()) {
        case EntryFailure::ModelMissing:
            return showHint(text(messages::modelFileMissing) + model +
                            text(messages::modelFileMissingHint));
        case EntryFailure::ModelBroken:
            return showHint(text(messages::modelFileBroken) + model +
                            text(messages::modelFileBrokenHint) + session.entryFailureDetail());
        case EntryFailure::CascadeMissing:
            return showHint(text(messages::cascadeLoadFailed));
        case EntryFailure::ReferenceUnreadable:
            return showHint(text(messages::referenceFaceUnreadable));
        case EntryFailure::None:
            return;
    }
}

// The preview windows stand in a column beside the main window.
QPoint Widget::previewWindowPosition(int slot) const {
    const QRect frame = frameGeometry();
    return {frame.right() + 12, frame.top() + slot * (faceChipSize + 60)};
}
