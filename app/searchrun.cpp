// The window's side of a search: the start checks, the pause button, and
// showing what the search reports. The search itself is a SearchSession.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/facechip.h"
#include "run/folders.h"
#include "run/frontdesk.h"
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

// The status line is redrawn at most this often, however fast photos go.
constexpr int progressIntervalMs = 250;

// The help page the program ships, with links resolved; empty when it is missing.
QUrl helpPage() {
    const QFileInfo page(programFilePath(QString::fromLatin1(helpPageFileName)));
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
    const QString photoFolder = resolveUserFolder(ui->lineEditInput->text());
    const QString outputFolder = resolveUserFolder(ui->lineEditOutput->text());
    const StartRefusal refusal = admitStart(photoFolder, outputFolder, referenceFaceCount);
    if (refusal != StartRefusal::None)
        return showHint(startRefusalText(refusal, printableText(outputFolder)));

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
    inputs.dataFolder = dataFolder;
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
    if (session.entryFailure() == EntryFailure::None) return;
    showHint(entryFailureText(session.entryFailure(), session.entryFailureDetail()));
}

// The preview windows stand in a column beside the main window.
QPoint Widget::previewWindowPosition(int slot) const {
    const QRect frame = frameGeometry();
    return {frame.right() + 12, frame.top() + slot * (faceChipSize + 60)};
}
