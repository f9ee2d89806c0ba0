#include "run/searchsession.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <future>
#include <memory>
#include <opencv2/core/utility.hpp>
#include <optional>
#include <stdexcept>

#include "faces/facedescriptor.h"
#include "faces/matchrule.h"
#include "index/faceindex.h"
#include "run/copyphoto.h"
#include "run/copyrecord.h"
#include "run/folders.h"
#include "run/lookahead.h"
#include "run/photolist.h"
#include "texts/messages.h"

namespace sortivo {

using messages::text;

namespace {

QString dataFile(const QString &folder, const char *name) {
    return folder.isEmpty() ? QString::fromLocal8Bit(name) : QDir(folder).filePath(name);
}

}  // namespace

struct PassContext {
    QFileInfoList photos;
    std::vector<int> positions;  // the photos of this pass, in list order
    OutputFolder outputFolder;   // opened once for the pass: every copy goes there
    FaceRoad *road = nullptr;
    QString personName;
    bool listingStopped = false;  // a stop request ended the listing
    ReferenceSet person;          // the reference faces, described
    FaceDescriber *describer = nullptr;
    std::unique_ptr<FaceIndex> index;
    // What the index knows of each photo of the pass, looked up at entry.
    std::vector<std::optional<IndexedPhoto>> known;
    // Each photo's stamp when the index was asked: a known photo is used as
    // known only while it holds, and a new analysis is stored under it.
    std::vector<FileStamp> stamps;
};

namespace {

// The index is consulted for the whole pass at entry; any trouble with it has
// been turned into notices for the log and misses.
void openIndex(const SearchInputs &inputs, const QString &modelPath, PassContext &pass,
               SearchObserver &observer) {
    pass.known.assign(pass.positions.size(), std::nullopt);
    pass.stamps.assign(pass.positions.size(), FileStamp());
    if (inputs.indexFolder.isEmpty()) return;
    AnalysisIdentity identity;
    identity.road = pass.road->indexRoad();
    identity.version = pass.road->analysisVersion();
    // The detector's data decides where the faces and their chips are.
    identity.cascadeHash = fileContentHash(pass.road->detectorDataPath());
    identity.modelHash = fileContentHash(modelPath);
    pass.index = std::make_unique<FaceIndex>(inputs.indexFolder, identity);
    for (const QString &notice : pass.index->takeNotices()) observer.logLine(notice);
    if (!pass.index->usable()) return;
    for (size_t job = 0; job < pass.positions.size(); ++job) {
        const QString path = pass.photos.at(pass.positions[job]).absoluteFilePath();
        pass.stamps[job] = fileStamp(path);
        pass.known[job] = pass.index->lookup(path, pass.stamps[job]);
    }
}

const char *skipMessage(PhotoVerdict verdict) {
    switch (verdict) {
        case PhotoVerdict::TooThin:
            return messages::skippedTooThin;
        case PhotoVerdict::TooLarge:
            return messages::skippedTooLarge;
        case PhotoVerdict::NotAFile:
            return messages::skippedNotAFile;
        case PhotoVerdict::Unreadable:
        case PhotoVerdict::Examined:
            break;
    }
    return messages::skippedUnreadable;
}

// A photo the index knows needs no detection; the window still decodes it to
// show it, the command line does not.
PhotoAnalysis analyseKnownPhoto(const QString &path, const IndexedPhoto &known, bool decode,
                                const QSize &shownSize, RoadWorker &worker) {
    PhotoAnalysis result;
    if (known.verdict == PhotoVerdict::Examined && decode) {
        result = worker.decodeKnown(path, known.faces, shownSize);
        if (result.verdict != PhotoVerdict::Examined) return result;
    }
    result.verdict = known.verdict;
    result.faces = known.faces;
    result.fromIndex = true;
    return result;
}

// Compares a photo's faces with the reference face, on a worker, as the
// search does in list order; their distances are written when the photo is
// taken up.
void compareFaces(ExaminedPhoto &photo, const PassContext &pass, size_t job, RoadWorker &worker,
                  FaceDescriber &describer) {
    PhotoAnalysis &analysis = photo.analysis;
    if (analysis.verdict != PhotoVerdict::Examined) return;
    const IndexedPhoto *known = analysis.fromIndex ? &*pass.known[job] : nullptr;
    try {
        photo.match =
            worker.compare(analysis, pass.person, describer, known ? &known->descriptors : nullptr,
                           DistanceReport::Deferred);
    } catch (const std::exception &) {
        // cv::Exception, dlib::error and std::bad_alloc alike: this photo only.
        photo.comparisonFailed = true;
        return;
    }
    if (!pass.index || known) return;
    try {
        photo.toRemember = worker.descriptorsToKeep(analysis, photo.match, describer);
    } catch (const std::exception &) {
        // Not remembered: the next search analyses it again.
    }
}

}  // namespace

void keepOpenCvOnOneThread() {
    if (cv::getNumThreads() != 1) cv::setNumThreads(1);
}

void SearchSession::reset() {
    phase_ = Phase::NotStarted;
    pauseRequested_ = false;
    examined_.clear();
    unreadableFolders_.clear();
    matchCount_ = 0;
    copyFailures_ = 0;
    recordedCopies_ = 0;
    photosLeft_ = 0;
    referenceDescriptors_.clear();
    undecodableNames_.clear();
    skippedPhotos_ = 0;
    photoFolderGone_ = false;
}

QString SearchSession::summary() const {
    QString line = text(messages::summaryLine, matchCount_);
    if (copyFailures_ > 0) line += text(messages::summaryCopyFailuresClause, copyFailures_);
    if (!unreadableFolders_.isEmpty())
        line += text(messages::summaryFoldersSkippedClause, unreadableFolders_.size());
    if (skippedPhotos_ > 0) line += text(messages::summaryUnreadableClause, skippedPhotos_);
    if (!undecodableNames_.isEmpty())
        line += text(messages::summaryNamesSkippedClause, undecodableNames_.size());
    if (photoFolderGone_) line += text(messages::summaryPhotoFolderGone);
    return line;
}

QString SearchSession::interruptedSummary() const {
    return text(messages::interruptedSummaryLine, matchCount_).arg(photosLeft_);
}

bool SearchSession::prepare(const SearchInputs &inputs, SearchObserver &observer,
                            PassContext &pass) {
    // The network loads while the photos are listed and the detector is
    // checked: each takes a while, and they need nothing of each other.
    const QString modelPath = dataFile(inputs.dataFolder, modelFileName);
    std::future<void> modelLoad =
        std::async(std::launch::async, [describer = pass.describer, modelPath] {
            describer->loadUnlessCurrent(localPath(modelPath));
        });

    pass.road = inputs.reference.road.get();
    pass.personName = inputs.personName;
    if (!pass.road) {
        modelLoad.wait();
        entryFailure_ = EntryFailure::ReferenceUnreadable;
        return false;
    }
    const PhotoListing listing = listPhotoTree(inputs.photoFolder, inputs.outputFolder,
                                               inputs.stopRequested, pass.road->photoNameFilters());
    if (listing.stopped) {
        pass.listingStopped = true;
        photosLeft_ = listing.photos.size();
        return false;
    }
    pass.photos = listing.photos;
    for (int i = 0; i < pass.photos.size(); ++i)
        if (!examined_.contains(pass.photos.at(i).filePath())) pass.positions.push_back(i);
    photosLeft_ = static_cast<int>(pass.positions.size());
    indexHits_ = 0;
    observer.logLine(pass.road->entryText(photosLeft_));
    for (const QString &folder : listing.unreadableFolders) {
        if (!unreadableFolders_.contains(folder)) unreadableFolders_ << folder;
        observer.logLine(text(messages::folderSkipped) + folder);
    }
    for (const QString &name : listing.undecodableNames) {
        undecodableNames_.insert(name);
        observer.logLine(text(messages::skippedUndecodableName) + name);
    }
    pass.outputFolder = OutputFolder(inputs.outputFolder);

    const bool detectorReady = pass.road->loadDetector(inputs.dataFolder);
    // A missing model is named before a missing detector.
    try {
        modelLoad.get();
    } catch (const std::exception &error) {
        const bool present = QFileInfo::exists(modelPath);
        entryFailure_ = present ? EntryFailure::ModelBroken : EntryFailure::ModelMissing;
        entryFailureDetail_ = QString::fromLocal8Bit(error.what()).trimmed();
        return false;
    }
    if (!detectorReady) {
        entryFailure_ = EntryFailure::DetectorMissing;
        entryFailureDetail_ = pass.road->detectorMissingText();
        return false;
    }

    if (!describeReference(inputs.reference, *pass.describer)) {
        entryFailure_ = EntryFailure::ReferenceUnreadable;
        return false;
    }
    observer.referenceFace(inputs.reference.image);
    for (const std::vector<float> &described : referenceDescriptors_) {
        pass.person.emplace_back(static_cast<long>(described.size()));
        std::copy(described.begin(), described.end(), pass.person.back().begin());
    }
    openIndex(inputs, modelPath, pass, observer);
    return true;
}

void SearchSession::warmUp(FaceRoad &road, const QString &dataFolder, FaceDescriber &describer) {
    try {
        describer.loadUnlessCurrent(localPath(dataFile(dataFolder, modelFileName)));
    } catch (const std::exception &) {
        // Reported by the pass that needs it.
    }
    road.loadDetector(dataFolder);
}

// Described once per search: its later passes compare with the same faces.
bool SearchSession::describeReference(const ReferenceFace &reference, FaceDescriber &describer) {
    if (!referenceDescriptors_.empty()) return true;
    if (!reference.valid()) return false;
    std::vector<const ReferenceFace *> faces{&reference};
    for (const ReferenceFace &further : reference.furtherFaces) faces.push_back(&further);
    try {
        for (const ReferenceFace *face : faces) {
            if (!face->valid()) throw std::invalid_argument("unreadable reference face");
            const FaceDescriptor described = describer.describe(face->chip);
            referenceDescriptors_.emplace_back(described.begin(), described.end());
        }
        return true;
    } catch (const std::exception &) {
        referenceDescriptors_.clear();
        return false;
    }
}

SearchSession::PassEnd SearchSession::runPass(const SearchInputs &inputs, FaceDescriber &describer,
                                              SearchObserver &observer,
                                              const std::function<void()> &betweenPhotos) {
    phase_ = Phase::Running;
    pauseRequested_ = false;
    entryFailure_ = EntryFailure::None;
    entryFailureDetail_.clear();
    keepOpenCvOnOneThread();

    PassContext pass;
    pass.describer = &describer;
    if (!prepare(inputs, observer, pass)) {
        phase_ = Phase::Paused;
        return pass.listingStopped ? PassEnd::Paused : PassEnd::Failed;
    }

    // More workers than cores only hold more photos in memory at once.
    const int workers =
        inputs.workers > 0 ? std::min(inputs.workers, defaultWorkerCount()) : defaultWorkerCount();
    const bool decodeKnown = inputs.decodeIndexedPhotos;
    const QSize shownSize = inputs.shownSize;
    // Workers only read the pass's lists, which stay as they are until they stop.
    LookAhead lookAhead(
        static_cast<int>(pass.positions.size()), workers, *pass.road, describer,
        [&pass, decodeKnown, shownSize](int job, RoadWorker &worker, FaceDescriber &network) {
            const size_t at = static_cast<size_t>(job);
            const QString path = pass.photos.at(pass.positions[at]).filePath();
            // The index answered at entry: a photo changed since
            // then is analysed afresh.
            const bool known = pass.known[at] && pass.stamps[at] == fileStamp(path);
            ExaminedPhoto photo;
            photo.analysis =
                known ? analyseKnownPhoto(path, *pass.known[at], decodeKnown, shownSize, worker)
                      : worker.analyse(path);
            compareFaces(photo, pass, at, worker, network);
            return photo;
        });

    for (size_t job = 0; job < pass.positions.size(); ++job) {
        const int position = pass.positions[job];
        const QFileInfo &entry = pass.photos.at(position);
        observer.logLine(
            text(messages::analysingLine).arg(QString::number(position), entry.filePath()));
        ExaminedPhoto photo = lookAhead.take(static_cast<int>(job));
        // A photo that went away after it was read ahead is gone as for a
        // search without look-ahead.
        if (!QFileInfo::exists(entry.filePath())) photo = ExaminedPhoto();
        examine(entry, photo, pass, job, observer);
        examined_.insert(entry.filePath());
        --photosLeft_;
        if (betweenPhotos) betweenPhotos();
        if (pauseRequested_) {
            phase_ = Phase::Paused;
            return PassEnd::Paused;
        }
    }

    phase_ = Phase::Completed;
    photoFolderGone_ = !QFileInfo(inputs.photoFolder).isDir();
    if (pass.index && !photoFolderGone_) {
        QStringList listed;
        for (const QFileInfo &photo : pass.photos) listed << photo.absoluteFilePath();
        pass.index->forgetMissing(inputs.photoFolder, listed);
        for (const QString &notice : pass.index->takeNotices()) observer.logLine(notice);
    }
    if (recordedCopies_ > 0)
        observer.logLine(text(messages::copyRecordLine)
                             .arg(QDir(inputs.outputFolder).filePath(copyRecordFileName)));
    observer.logLine(summary());
    return PassEnd::Completed;
}

void SearchSession::examine(const QFileInfo &entry, ExaminedPhoto &photo, PassContext &pass,
                            size_t job, SearchObserver &observer) {
    const QString photoPath = entry.filePath();
    const PhotoAnalysis &analysis = photo.analysis;
    if (analysis.fromIndex) ++indexHits_;
    if (analysis.verdict != PhotoVerdict::Examined) {
        // A photo that cannot be read now may be readable later (it may be
        // copied in only partly yet): only what is sure is remembered.
        if (!analysis.fromIndex && analysis.verdict == PhotoVerdict::TooThin)
            remember(entry, analysis, {}, pass, job);
        if (analysis.verdict != PhotoVerdict::TooThin) ++skippedPhotos_;
        return observer.logLine(text(skipMessage(analysis.verdict)) + photoPath);
    }
    if (photo.comparisonFailed) {
        ++skippedPhotos_;
        return observer.logLine(text(messages::skippedUnreadable) + photoPath);
    }
    reportDistances(photo.match);
    if (photo.toRemember) {
        try {
            remember(entry, analysis, *photo.toRemember, pass, job);
        } catch (const std::exception &) {
            // Not remembered: the next search analyses it again.
        }
    }
    if (photo.match.matched) {
        ++matchCount_;
        observer.matchingFace(photo.match.chipImage);
        copyMatch(entry, pass, photo.match.distances.at(size_t(photo.match.faceIndex)), observer);
    }
    observer.photoDone(analysis.reduced);
}

// Stores what the search found of a photo, with `descriptors` for its faces.
void SearchSession::remember(const QFileInfo &entry, const PhotoAnalysis &analysis,
                             const std::vector<FaceDescriptor> &descriptors, PassContext &pass,
                             size_t job) {
    if (!pass.index) return;
    IndexedPhoto stored;
    stored.verdict = analysis.verdict;
    if (analysis.verdict == PhotoVerdict::Examined) {
        stored.faces = analysis.faces;
        stored.descriptors = descriptors;
    }
    // Under the stamp taken before the photo was read: a change made since
    // leaves a key that no longer holds, a later miss, never a wrong entry.
    pass.index->store(entry.absoluteFilePath(), pass.stamps[job], stored);
}

void SearchSession::copyMatch(const QFileInfo &entry, const PassContext &pass, float distance,
                              SearchObserver &observer) {
    const OutputCopy copy =
        copyIntoOutputFolder(entry.filePath(), pass.outputFolder, entry.fileName());
    const QString number = QString::number(matchCount_);
    if (copy.alreadyThere) {
        observer.logLine(text(messages::foundAlreadyThereLine).arg(number, copy.destination));
    } else if (copy.placed) {
        observer.logLine(text(messages::foundCopiedLine).arg(number, copy.destination));
    } else {
        ++copyFailures_;
        return observer.logLine(
            text(messages::foundNotCopiedLine).arg(number, copy.destination, copy.errorText));
    }
    CopyRecordLine line;
    line.when = QDateTime::currentDateTime();
    line.road = pass.road->recordName();
    line.person = pass.personName;
    line.copyName = QFileInfo(copy.destination).fileName();
    line.sourcePath = entry.absoluteFilePath();
    line.distance = distance;
    line.alreadyThere = copy.alreadyThere;
    if (appendCopyRecord(pass.outputFolder, line))
        ++recordedCopies_;
    else
        observer.logLine(text(messages::copyRecordNotWritten) +
                         QDir(pass.outputFolder.path()).filePath(copyRecordFileName));
}

}  // namespace sortivo
