// The search: start checks, the photo loop with its log and previews, the
// pause button, and the completion.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QTime>
#include <QUrl>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>

#include "app/messages.h"
#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "faces/matchrule.h"
#include "run/copyphoto.h"
#include "run/photolist.h"
#include "ui_widget.h"

using messages::text;

namespace {

// Lets the window answer for about 10 ms between photos.
void pumpEvents() {
    // Button clicks are handled inside this loop while runSearch is still on the stack. That is
    // how a pause reaches the running search, and why on_btn_start_clicked must guard against
    // being entered a second time.
    const QTime deadline = QTime::currentTime().addMSecs(10);
    while (QTime::currentTime() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

bool loadModelOrExplain() {
    try {
        loadDescriptorNet();
        return true;
    } catch (const std::exception &error) {
        const QString name = QString::fromLocal8Bit(modelFileName);
        // Looked up only after loading has failed, to tell a missing file from one that is there
        // but cannot be loaded; the latter hint also carries the error's own text.
        if (!QFileInfo::exists(name)) {
            showHint(text(messages::modelFileMissing) + name +
                     text(messages::modelFileMissingHint));
        } else {
            showHint(text(messages::modelFileBroken) + name + text(messages::modelFileBrokenHint) +
                     QString::fromLocal8Bit(error.what()).trimmed());
        }
        return false;
    }
}

// Shows the stored reference face and describes it; empty when it cannot be used.
std::optional<FaceDescriptor> prepareReference(const QString &storedFace, const QPoint &position) {
    try {
        const cv::Mat shown = cv::imread(localPath(storedFace), cv::IMREAD_COLOR);
        // imread reports a missing or undecodable file by an empty image, not by an exception, so
        // this needs its own test beside the catch below.
        if (shown.empty()) return std::nullopt;
        showImageWindow(referenceWindowId, text(messages::referenceWindow), shown, position);
        const FaceChip chip = loadReferenceChip(localPath(storedFace));
        // An empty chip fails this test too, so describeFaceChip gets only chips of faceChipSize
        // by faceChipSize.
        if (chip.nr() != faceChipSize || chip.nc() != faceChipSize) return std::nullopt;
        return describeFaceChip(chip);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace

void Widget::on_btn_start_clicked() {
    // A click can arrive through pumpEvents in the middle of a search. Going on would set
    // nextPhotoIndex and matchCount back to 0 under the running loop and start a second search
    // inside the first.
    if (searchRunning) {
        showHint(text(messages::searchAlreadyRunning));
        return;
    }
    const QString photoFolder = ui->lineEditInput->text();
    if (photoFolder.isEmpty()) return showHint(text(messages::choosePhotoFolder));
    if (!QFile::exists(photoFolder)) return showHint(text(messages::photoFolderMissing));
    const QString outputFolder = ui->lineEditOutput->text();
    if (outputFolder.isEmpty()) return showHint(text(messages::chooseOutputFolder));
    if (!QFile::exists(outputFolder)) QDir().mkpath(outputFolder);
    if (outputFolder == photoFolder) return showHint(text(messages::sameFolders));
    if (referenceFaceCount == 0) return showHint(text(messages::chooseReferencePhoto));
    if (referenceFaceCount > 1) return showHint(text(messages::tooManyReferenceFaces));

    // Reset only once every check has passed: a refused start leaves the position and match count
    // of a paused search as they were, so it can still be resumed.
    pauseRequested = 0;
    nextPhotoIndex = 0;
    matchCount = 0;
    runSearch();
}

void Widget::on_btn_stop_clicked() {
    // A first press only sets the flag, which runSearch reads after the photo in hand. A second
    // press clears it and, if the search has already returned, calls runSearch without resetting
    // the counters, so it goes on at nextPhotoIndex and keeps matchCount.
    if (pauseRequested != 0) {
        pauseRequested = 0;
        ui->btn_stop->setText(text(messages::pauseCaption));
        // Pressed again before the running search saw the pause: only withdraw it.
        if (!searchRunning) runSearch();
    } else {
        pauseRequested = 1;
        ui->btn_stop->setText(text(messages::resumeCaption));
    }
}

void Widget::runSearch() {
    // Set back on every way out, early returns and exceptions included; otherwise one failed start
    // would block all later ones.
    const QScopedValueRollback<bool> running(searchRunning, true);

    // Listed again on each resume. nextPhotoIndex is a position in this list, so resuming relies
    // on listPhotos giving the same order each time.
    const QFileInfoList photos = listPhotos(ui->lineEditInput->text());
    const int total = photos.size();
    appendLog(text(messages::searchEntry) + QString::number(total - nextPhotoIndex) +
              text(messages::searchEntryUnit));
    const QString outputFolder = ui->lineEditOutput->text();

    // The model, the cascade and the reference face are all loaded before the loop, on a resume as
    // well. If one fails, nextPhotoIndex has not moved and no photo is passed over.
    if (!loadModelOrExplain()) return;
    cv::CascadeClassifier classifier;
    if (!loadFaceCascade(classifier)) return showHint(text(messages::cascadeLoadFailed));
    const std::optional<FaceDescriptor> reference =
        prepareReference(workFolder + "/myface.jpg", previewWindowPosition(0));
    if (!reference) return showHint(text(messages::referenceFaceUnreadable));

    for (int i = nextPhotoIndex; i < total; ++i) {
        examinePhotoAt(photos.at(i), i, outputFolder, classifier, *reference);
        pumpEvents();
        // Must come before the pause test: a pause during photo 4 leaves 5 here, so the resumed
        // search starts with photo 5 and does not count a match on photo 4 twice. After a pause on
        // the last photo, the resumed loop has nothing to do and goes straight to the summary.
        ++nextPhotoIndex;
        if (pauseRequested == 1) return;
    }

    const QString summary =
        text(messages::summary) + QString::number(matchCount) + text(messages::summaryUnit);
    appendLog(summary);
    QMessageBox::about(nullptr, text(messages::completedTitle), summary);
    QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromUtf8(productSiteAddress)));
}

// The preview windows stand in a column beside the main window.
QPoint Widget::previewWindowPosition(int slot) const {
    // Slot 0 holds the reference face and slot 1 the latest match. A frame with left edge 100 and
    // width 800 has right() 899, which puts the windows at x = 911; slot 1 stands faceChipSize +
    // 60 pixels below slot 0.
    const QRect frame = frameGeometry();
    return {frame.right() + 12, frame.top() + slot * (faceChipSize + 60)};
}

void Widget::examinePhotoAt(const QFileInfo &entry, int position, const QString &outputFolder,
                            cv::CascadeClassifier &classifier, const FaceDescriptor &reference) {
    const QString photoPath = entry.filePath();
    appendLog(text(messages::analysing) + QString::number(position) +
              text(messages::analysingUnit) + photoPath);

    // Declared outside the try block because the preview and the match are used after it. Each
    // failure inside logs a line and returns normally, so the loop in runSearch moves on to the
    // next photo.
    cv::Mat reduced;
    PhotoMatch match;
    try {
        const cv::Mat photo = cv::imread(localPath(photoPath), cv::IMREAD_COLOR);
        if (photo.empty()) return appendLog(text(messages::skippedUnreadable) + photoPath);
        if (reducesToNothing(photo)) return appendLog(text(messages::skippedTooThin) + photoPath);
        reduced = reducePhoto(photo);
        const FaceList faces = detectFaces(classifier, reduced);
        match = examinePhoto(reduced, faces, reference);
    } catch (const std::exception &) {
        // cv::Exception, dlib::error and std::bad_alloc alike: this photo only.
        return appendLog(text(messages::skippedUnreadable) + photoPath);
    }

    if (match.matched) {
        // Raised before the copy, because copyMatchedPhoto uses it as the number in its log line.
        // A match whose copy fails still counts in the summary.
        ++matchCount;
        showImageWindow(matchWindowId, text(messages::matchWindow), match.chipImage,
                        previewWindowPosition(1));
        copyMatchedPhoto(photoPath, outputFolder, entry.fileName());
    }
    showPreview(reduced);
}

void Widget::copyMatchedPhoto(const QString &photoPath, const QString &outputFolder,
                              const QString &fileName) {
    const CopyTarget target = chooseCopyTarget(photoPath, outputFolder, fileName);
    QString failure;
    // When the target is already there, copyPhoto is not called and the photo is logged like one
    // just copied. `failure` is used only when a copy was tried and did not succeed.
    const bool copied =
        target.alreadyThere || copyPhoto(photoPath, target.destination, false, &failure);
    const QString number = QString::number(matchCount);
    if (copied) {
        appendLog(text(messages::found) + number + text(messages::foundCopied) +
                  target.destination);
    } else {
        appendLog(text(messages::found) + number + text(messages::foundNotCopied) +
                  target.destination + text(messages::copyFailureReason) + failure);
    }
}
