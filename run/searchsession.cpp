#include "run/searchsession.h"

#include <QDir>
#include <QFileInfo>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>

#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facefinder.h"
#include "faces/matchrule.h"
#include "run/copyphoto.h"
#include "run/lookahead.h"
#include "run/messages.h"
#include "run/photolist.h"

using messages::text;

namespace {

// Detection gives the same face list on every machine only on one OpenCV
// thread; a pass uses its cores across photos instead.
class SingleThreadedOpenCv {
public:
    SingleThreadedOpenCv() : previous_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~SingleThreadedOpenCv() { cv::setNumThreads(previous_); }

private:
    int previous_;
};

QString dataFile(const QString &folder, const char *name) {
    return folder.isEmpty() ? QString::fromLocal8Bit(name) : QDir(folder).filePath(name);
}

}  // namespace

struct PassContext {
    QFileInfoList photos;
    std::vector<int> positions;  // the photos of this pass, in list order
    QString outputFolder;
    QString cascadePath;
    int workers = 1;
    FaceDescriptor reference;
};

void SearchSession::reset() {
    phase_ = Phase::NotStarted;
    pauseRequested_ = false;
    examined_.clear();
    unreadableFolders_.clear();
    matchCount_ = 0;
    copyFailures_ = 0;
    photosLeft_ = 0;
}

QString SearchSession::summary() const {
    QString line = text(messages::summary) + QString::number(matchCount_) +
                   text(messages::summaryUnit);
    if (copyFailures_ > 0)
        line += text(messages::summaryCopyFailures) + QString::number(copyFailures_) +
                text(messages::summaryCopyFailuresUnit);
    if (!unreadableFolders_.isEmpty())
        line += text(messages::summaryFoldersSkipped) +
                QString::number(unreadableFolders_.size()) +
                text(messages::summaryFoldersSkippedUnit);
    return line;
}

bool SearchSession::prepare(const SearchInputs &inputs, SearchObserver &observer,
                            PassContext &pass) {
    const PhotoListing listing = listPhotoTree(inputs.photoFolder, inputs.outputFolder);
    pass.photos = listing.photos;
    for (int i = 0; i < pass.photos.size(); ++i)
        if (!examined_.contains(pass.photos.at(i).filePath())) pass.positions.push_back(i);
    photosLeft_ = static_cast<int>(pass.positions.size());
    observer.logLine(text(messages::searchEntry) + QString::number(photosLeft_) +
                     text(messages::searchEntryUnit));
    for (const QString &folder : listing.unreadableFolders) {
        if (!unreadableFolders_.contains(folder)) unreadableFolders_ << folder;
        observer.logLine(text(messages::folderSkipped) + folder);
    }
    pass.outputFolder = inputs.outputFolder;

    const QString modelPath = dataFile(inputs.dataFolder, modelFileName);
    try {
        loadDescriptorNet(modelPath.toLocal8Bit().toStdString());
    } catch (const std::exception &error) {
        const bool present = QFileInfo::exists(modelPath);
        entryFailure_ = present ? EntryFailure::ModelBroken : EntryFailure::ModelMissing;
        entryFailureDetail_ = QString::fromLocal8Bit(error.what()).trimmed();
        return false;
    }
    pass.cascadePath = dataFile(inputs.dataFolder, cascadeFileName);
    if (!FaceFinder().load(localPath(pass.cascadePath))) {
        entryFailure_ = EntryFailure::CascadeMissing;
        return false;
    }

    // The stored file is the chip itself: it is shown and described whole.
    try {
        const cv::Mat shown = cv::imread(localPath(inputs.storedFace), cv::IMREAD_COLOR);
        if (!shown.empty()) {
            observer.referenceFace(shown);
            const FaceChip chip = loadReferenceChip(localPath(inputs.storedFace));
            // dlib ends the process on a second fatal error, so a chip of the
            // wrong size never reaches the network.
            if (chip.nr() == faceChipSize && chip.nc() == faceChipSize) {
                pass.reference = describeFaceChip(chip);
                return true;
            }
        }
    } catch (const std::exception &) {
    }
    entryFailure_ = EntryFailure::ReferenceUnreadable;
    return false;
}

SearchSession::PassEnd SearchSession::runPass(const SearchInputs &inputs,
                                              SearchObserver &observer,
                                              const std::function<void()> &betweenPhotos) {
    phase_ = Phase::Running;
    pauseRequested_ = false;
    entryFailure_ = EntryFailure::None;
    entryFailureDetail_.clear();
    const SingleThreadedOpenCv singleThreaded;

    PassContext pass;
    if (!prepare(inputs, observer, pass)) {
        phase_ = Phase::Paused;
        return PassEnd::Failed;
    }

    const int workers = inputs.workers > 0 ? inputs.workers : defaultWorkerCount();
    LookAhead lookAhead(static_cast<int>(pass.positions.size()), workers,
                        localPath(pass.cascadePath), [&pass](int job, FaceFinder &finder) {
                            const int position = pass.positions[static_cast<size_t>(job)];
                            return analysePhoto(pass.photos.at(position).filePath(), &finder);
                        });
    if (!lookAhead.ok()) {
        entryFailure_ = EntryFailure::CascadeMissing;
        phase_ = Phase::Paused;
        return PassEnd::Failed;
    }

    for (size_t job = 0; job < pass.positions.size(); ++job) {
        const int position = pass.positions[job];
        const QFileInfo &entry = pass.photos.at(position);
        observer.logLine(text(messages::analysing) + QString::number(position) +
                         text(messages::analysingUnit) + entry.filePath());
        PhotoAnalysis analysis = lookAhead.take(static_cast<int>(job));
        // A photo that went away after it was read ahead is gone as for a
        // search without look-ahead.
        if (!QFileInfo::exists(entry.filePath())) analysis = PhotoAnalysis();
        examine(entry, analysis, pass, observer);
        examined_.insert(entry.filePath());
        --photosLeft_;
        if (betweenPhotos) betweenPhotos();
        if (pauseRequested_) {
            phase_ = Phase::Paused;
            return PassEnd::Paused;
        }
    }

    phase_ = Phase::Completed;
    observer.logLine(summary());
    return PassEnd::Completed;
}

void SearchSession::examine(const QFileInfo &entry, PhotoAnalysis &analysis,
                            const PassContext &pass, SearchObserver &observer) {
    const QString photoPath = entry.filePath();
    if (analysis.verdict == PhotoVerdict::Unreadable)
        return observer.logLine(text(messages::skippedUnreadable) + photoPath);
    if (analysis.verdict == PhotoVerdict::TooThin)
        return observer.logLine(text(messages::skippedTooThin) + photoPath);

    PhotoMatch match;
    try {
        match = examinePhoto(analysis.reduced, analysis.faces, pass.reference);
    } catch (const std::exception &) {
        // cv::Exception, dlib::error and std::bad_alloc alike: this photo only.
        return observer.logLine(text(messages::skippedUnreadable) + photoPath);
    }
    if (match.matched) {
        ++matchCount_;
        observer.matchingFace(match.chipImage);
        copyMatch(entry, pass.outputFolder, observer);
    }
    observer.photoDone(analysis.reduced);
}

void SearchSession::copyMatch(const QFileInfo &entry, const QString &outputFolder,
                              SearchObserver &observer) {
    const QString photoPath = entry.filePath();
    const CopyTarget target = chooseCopyTarget(photoPath, outputFolder, entry.fileName());
    QString failure;
    const bool copied =
        target.alreadyThere || copyPhoto(photoPath, target.destination, false, &failure);
    const QString number = QString::number(matchCount_);
    if (copied) {
        observer.logLine(text(messages::found) + number + text(messages::foundCopied) +
                         target.destination);
    } else {
        ++copyFailures_;
        observer.logLine(text(messages::found) + number + text(messages::foundNotCopied) +
                         target.destination + text(messages::copyFailureReason) + failure);
    }
}
