// The window's side of a search: the start checks, the pause button, and
// showing what the search reports. The search itself is a SearchSession.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/captions.h"
#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/facechip.h"
#include "run/folders.h"
#include "texts/messages.h"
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

// The status line is redrawn at most this often, however fast photos go.
constexpr int progressIntervalMs = 250;

// The help page beside the executable, with links resolved (the package's
// executable links to the page in its data folder); empty when it is missing.
QUrl helpPage() {
    const QFileInfo page(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                         QString::fromLatin1(helpPageFileName));
    if (!page.exists()) return QUrl();
    return QUrl::fromLocalFile(page.canonicalFilePath());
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
    if (sameFolder(outputFolder, photoFolder)) return showHint(text(messages::sameFolders));
    // A missing output folder is made below; an existing one must take the copies.
    if (QFileInfo::exists(outputFolder) && !canWriteInFolder(outputFolder))
        return showHint(text(messages::outputFolderNotWritable) + printableText(outputFolder));
    if (referenceFaceCount == 0) return showHint(text(messages::chooseReferencePhoto));
    if (referenceFaceCount > 1) return showHint(text(messages::tooManyReferenceFaces));
    // Made only now, so a refused start leaves nothing behind.
    if (!QFileInfo::exists(outputFolder) && !QDir().mkpath(outputFolder))
        return showHint(text(messages::outputFolderNotCreated) + printableText(outputFolder));

    rememberFolder(settingKeys::photoFolder, photoFolder);
    rememberFolder(settingKeys::outputFolder, outputFolder);
    session.reset();
    searchRoad = chosenRoad();
    progress = ProgressMeter();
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
    inputs.storedFace = storedFacePath(searchRoad);
    inputs.indexFolder = workFolder;
    inputs.road = searchRoad;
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
    progress.restartRate();
    const auto betweenPhotos = [this] {
        showProgress(false);
        pumpEvents();
    };
    switch (session.runPass(inputs, observer, betweenPhotos)) {
        case SearchSession::PassEnd::Paused:
            showProgress(true);
            ui->labelProgress->setText(progress.pausedText());
            return;
        case SearchSession::PassEnd::Failed:
            ui->labelProgress->clear();
            return explainEntryFailure();
        case SearchSession::PassEnd::Completed:
            showProgress(true);
            return showCompletion(inputs.outputFolder);
    }
}

void Widget::showProgress(bool force) {
    const int examined = session.photosExamined();
    progress.update(examined, examined + session.photosLeft(), session.matchCount());
    if (!force && sinceProgressShown.isValid() && sinceProgressShown.elapsed() < progressIntervalMs)
        return;
    sinceProgressShown.start();
    ui->labelProgress->setText(progress.text());
}

// The count, a way to the copies, then the help page.
void Widget::showCompletion(const QString &outputFolder) {
    QMessageBox box(QMessageBox::NoIcon, text(messages::completedTitle), session.summary(),
                    QMessageBox::Ok);
    box.setIconPixmap(windowIcon().pixmap(64));
    QPushButton *openFolder =
        box.addButton(text(messages::openOutputFolder), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    if (box.clickedButton() == openFolder)
        QDesktopServices::openUrl(QUrl::fromLocalFile(outputFolder));
    const QUrl help = helpPage();
    if (!help.isEmpty()) QDesktopServices::openUrl(help);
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
        case EntryFailure::LandmarksMissing:
            return showHint(text(messages::landmarkModelMissing));
        case EntryFailure::None:
            return;
    }
}

// The preview windows stand in a column beside the main window.
QPoint Widget::previewWindowPosition(int slot) const {
    const QRect frame = frameGeometry();
    return {frame.right() + 12, frame.top() + slot * (faceChipSize + 60)};
}
