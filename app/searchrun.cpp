// The window's side of a search: the start checks, the pause button, and
// showing what the search reports. The search itself runs on the engine's thread.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QUrl>

#include "app/captions.h"
#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/facechip.h"
#include "run/folders.h"
#include "run/frontdesk.h"
#include "run/searchengine.h"
#include "texts/messages.h"
#include "texts/translation.h"
#include "ui_widget.h"

using namespace sortivo;

using messages::text;

namespace {

// The status line is redrawn at most this often, however fast photos go.
constexpr int progressIntervalMs = 250;

// The help page the program ships in the user's language, else in its own,
// with links resolved; empty when it is missing.
QUrl helpPage() {
    const QFileInfo page(programFileInUserLanguage(QString::fromLatin1(helpPageFileName)));
    return page.exists() ? QUrl::fromLocalFile(page.canonicalFilePath()) : QUrl();
}

}  // namespace

void Widget::showReferenceFace(const cv::Mat &face) {
    showImageWindow(referenceWindowId, text(messages::referenceWindow), face,
                    previewWindowPosition(0));
}

void Widget::showMatchingFace(const cv::Mat &chip) {
    showImageWindow(matchWindowId, text(messages::matchWindow), chip, previewWindowPosition(1));
}

void Widget::on_btn_start_clicked() {
    // The search goes on behind this box.
    if (searching) return showHintWithoutWaiting(text(messages::searchAlreadyRunning));
    const SearchInputs inputs = inputsFromForm();
    const StartRefusal refusal =
        admitStart(inputs.photoFolder, inputs.outputFolder, referenceFaceCount);
    if (refusal != StartRefusal::None)
        return showHint(startRefusalText(refusal, printableText(inputs.photoFolder),
                                         printableText(inputs.outputFolder)));
    // Counted, but its face not at hand (not stored): nothing to look for.
    if (!inputs.reference.valid()) return showHint(text(messages::chooseReferencePhoto));

    rememberFolder(settingKeys::photoFolder, inputs.photoFolder);
    rememberFolder(settingKeys::outputFolder, inputs.outputFolder);
    session.reset();
    searchInputs = inputs;
    progress = ProgressMeter();
    ui->btn_stop->setText(text(messages::pauseCaption));
    runSearch();
}

void Widget::on_btn_stop_clicked() {
    // Nothing to pause or resume: the button is off then, and a press that
    // still arrives does nothing.
    if (!searching && session.phase() != SearchSession::Phase::Paused) return updatePauseButton();
    if (session.pauseRequested()) {
        // Pressed again before the running search saw the pause: only withdraw it.
        if (searching) {
            session.setPauseRequested(false);
            ui->btn_stop->setText(text(messages::pauseCaption));
            return;
        }
        if (formDiffersFromSearch()) {
            QMessageBox ask(QMessageBox::Question, text(messages::hintTitle),
                            text(messages::resumeWithChangedForm), QMessageBox::NoButton, this);
            QPushButton *startNew =
                ask.addButton(text(messages::startNewSearch), QMessageBox::AcceptRole);
            QPushButton *goOn =
                ask.addButton(text(messages::continueSearch), QMessageBox::RejectRole);
            ask.setDefaultButton(goOn);
            ask.exec();
            if (ask.clickedButton() == startNew) {
                // Every start check runs; a refused start leaves the paused search as it was.
                session.setPauseRequested(false);
                ui->btn_stop->setText(text(messages::pauseCaption));
                on_btn_start_clicked();
                if (!searching) {
                    session.setPauseRequested(true);
                    ui->btn_stop->setText(text(messages::resumeCaption));
                }
                return;
            }
            if (ask.clickedButton() != goOn) return;
        }
        session.setPauseRequested(false);
        ui->btn_stop->setText(text(messages::pauseCaption));
        runSearch();
    } else {
        session.setPauseRequested(true);
        ui->btn_stop->setText(text(messages::resumeCaption));
    }
}

SearchInputs Widget::inputsFromForm() const {
    SearchInputs inputs;
    inputs.photoFolder = resolveUserFolder(ui->lineEditInput->text());
    inputs.outputFolder = resolveUserFolder(ui->lineEditOutput->text());
    inputs.reference = referenceFace;
    // A face offered from an earlier start has no photo to name the person after.
    if (!referencePhoto.isEmpty()) inputs.personName = QFileInfo(referencePhoto).completeBaseName();
    inputs.indexFolder = workFolder;
    inputs.dataFolder = dataFolder;
    return inputs;
}

bool Widget::formDiffersFromSearch() const {
    const SearchInputs form = inputsFromForm();
    return form.photoFolder != searchInputs.photoFolder ||
           form.outputFolder != searchInputs.outputFolder ||
           form.reference.road != searchInputs.reference.road ||
           form.reference.encodedFaces() != searchInputs.reference.encodedFaces();
}

void Widget::updatePauseButton() {
    ui->btn_stop->setEnabled(searching || session.phase() == SearchSession::Phase::Paused);
}

void Widget::runSearch() {
    SearchInputs inputs = searchInputs;
    // What is shown is scaled to the picture area anyway.
    inputs.shownSize = pictureAreaSize();
    // A long listing (a large tree, links fanning out) still ends at a pause or quit.
    inputs.stopRequested = [this] { return session.pauseRequested(); };
    progress.restartRate();
    searching = true;
    updatePauseButton();
    SearchEngine *runner = engine.get();
    QMetaObject::invokeMethod(
        runner, [runner, inputs] { runner->runPass(inputs); }, Qt::QueuedConnection);
}

void Widget::warmUpEngine() {
    ++warmUpsPending;
    SearchEngine *runner = engine.get();
    const std::shared_ptr<FaceRoad> road = chosenRoad;
    const QString folder = dataFolder;
    QMetaObject::invokeMethod(
        runner, [runner, road, folder] { runner->warmUp(road, folder); }, Qt::QueuedConnection);
}

void Widget::photoFinished(int examined, int total, int matches) {
    showProgress(examined, total, matches, false);
    // Posted, not called: what reached the window before this report (a pause
    // pressed while the photo was examined) is handled before the pass goes on.
    SearchEngine *runner = engine.get();
    QMetaObject::invokeMethod(
        this, [runner] { runner->proceed(); }, Qt::QueuedConnection);
    // The photo is drawn while the engine works on the next one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!finishedPhoto.empty()) showPreview(finishedPhoto);
            finishedPhoto.release();
        },
        Qt::QueuedConnection);
}

void Widget::passEnded(SearchSession::PassEnd end) {
    searching = false;
    updatePauseButton();
    showingOutcome = true;
    const auto shown = qScopeGuard([this] { showingOutcome = false; });
    const int examined = session.photosExamined();
    const int total = examined + session.photosLeft();
    switch (end) {
        case SearchSession::PassEnd::Paused:
            showProgress(examined, total, session.matchCount(), true);
            ui->labelProgress->setText(progress.pausedText());
            // Withdrawn after the pass had seen it: the search goes on at once.
            if (!session.pauseRequested() && !quitRequested) runSearch();
            return;
        case SearchSession::PassEnd::Failed:
            ui->labelProgress->clear();
            if (quitRequested) return;
            return explainEntryFailure();
        case SearchSession::PassEnd::Completed:
            showProgress(examined, total, session.matchCount(), true);
            if (quitRequested) return;
            return showCompletion(searchInputs.outputFolder);
    }
}

void Widget::showProgress(int examined, int total, int matches, bool force) {
    progress.update(examined, total, matches);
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
    if (box.clickedButton() == openFolder) openOnDesktop(QUrl::fromLocalFile(outputFolder));
    const QUrl help = helpPage();
    if (!help.isEmpty()) openOnDesktop(help);
}

// Without a file manager or browser the desktop opens nothing and says so
// only on standard error: the user is told what to open by hand.
void Widget::openOnDesktop(const QUrl &url) {
    if (QDesktopServices::openUrl(url)) return;
    showHintWithoutWaiting(text(messages::desktopCannotOpen) +
                           (url.isLocalFile() ? printableText(url.toLocalFile()) : url.toString()));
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
