#include "run/searchsession.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <future>
#include <memory>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>

#include "faces/accurateroad.h"
#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facefinder.h"
#include "faces/matchrule.h"
#include "index/faceindex.h"
#include "reference/referencephoto.h"
#include "run/copyphoto.h"
#include "run/folders.h"
#include "run/lookahead.h"
#include "run/photolist.h"
#include "texts/messages.h"

namespace sortivo {

using messages::text;

namespace {

// Raised whenever a road's reduction, detection, chip cutting or description
// changes, so that the face index forgets what the old analysis stored.
constexpr int standardAnalysisVersion = 1;
constexpr int accurateAnalysisVersion = 2;  // 2: grey HOG scan, enlarged 1.75 times

QString dataFile(const QString &folder, const char *name) {
    return folder.isEmpty() ? QString::fromLocal8Bit(name) : QDir(folder).filePath(name);
}

}  // namespace

struct PassContext {
    QFileInfoList photos;
    std::vector<int> positions;  // the photos of this pass, in list order
    OutputFolder outputFolder;   // opened once for the pass: every copy goes there
    SearchRoad road = SearchRoad::Standard;
    QString cascadePath;
    bool ownDetector = false;     // the self-check of this pass vouched for it
    bool listingStopped = false;  // a stop request ended the listing
    QString landmarkPath;         // the accurate road's landmark model
    SharedLandmarkModel landmarks;
    FaceDescriptor reference;
    FaceDescriber *describer = nullptr;
    std::unique_ptr<FaceIndex> index;
    // What the index knows of each photo of the pass, looked up at entry.
    std::vector<std::optional<IndexedPhoto>> known;
    // Each photo's stamp when the index was asked: a known photo is used as
    // known only while it holds, and a new analysis is stored under it.
    std::vector<FileStamp> stamps;
};

namespace {

// Every log line passes here: a file name's control characters never make a
// line of their own or reach a terminal raw.
class PrintableLog : public SearchObserver {
public:
    explicit PrintableLog(SearchObserver &shown) : shown_(shown) {}
    void logLine(const QString &line) override { shown_.logLine(printableText(line)); }
    void referenceFace(const cv::Mat &face) override { shown_.referenceFace(face); }
    void matchingFace(const cv::Mat &chip) override { shown_.matchingFace(chip); }
    void photoDone(const cv::Mat &framed) override { shown_.photoDone(framed); }

private:
    SearchObserver &shown_;
};

// The index is consulted for the whole pass at entry; any trouble with it has
// been turned into notices for the log and misses.
void openIndex(const SearchInputs &inputs, const QString &modelPath, PassContext &pass,
               SearchObserver &observer) {
    pass.known.assign(pass.positions.size(), std::nullopt);
    pass.stamps.assign(pass.positions.size(), FileStamp());
    if (inputs.indexFolder.isEmpty()) return;
    AnalysisIdentity identity;
    // On the accurate road the landmark model takes the cascade's place: it
    // decides where the chips are cut.
    identity.road = pass.road == SearchRoad::Accurate ? 1 : 0;
    identity.version =
        pass.road == SearchRoad::Accurate ? accurateAnalysisVersion : standardAnalysisVersion;
    identity.cascadeHash =
        fileContentHash(pass.road == SearchRoad::Accurate ? pass.landmarkPath : pass.cascadePath);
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

// The faces on a photo decoded smaller only to be shown.
FaceList shownFaces(const FaceList &faces, double scale) {
    if (scale == 1.0) return faces;
    FaceList shown;
    for (const cv::Rect &face : faces) {
        const cv::Point topLeft(cvRound(face.x * scale), cvRound(face.y * scale));
        const cv::Point bottomRight(cvRound(face.br().x * scale), cvRound(face.br().y * scale));
        shown.emplace_back(topLeft, bottomRight);
    }
    return shown;
}

// A photo the index knows needs no detection; the window still decodes it to
// show it, the command line does not.
PhotoAnalysis analyseKnownPhoto(const QString &path, const IndexedPhoto &known, bool decode,
                                const QSize &shownSize) {
    PhotoAnalysis result;
    if (known.verdict == PhotoVerdict::Examined && decode) {
        result = decodePhotoToShow(path, shownSize);
        if (result.verdict != PhotoVerdict::Examined) return result;
    }
    result.verdict = known.verdict;
    result.faces = known.faces;
    result.fromIndex = true;
    return result;
}

// The same on the accurate road; a decoded photo also gets its faces' chips,
// so that the matching one can be shown.
PhotoAnalysis analyseKnownPhotoAccurately(const QString &path, const IndexedPhoto &known,
                                          bool decode, const LandmarkModel &landmarks) {
    PhotoAnalysis result;
    if (known.verdict == PhotoVerdict::Examined && decode) {
        result = analysePhotoAccurately(path, landmarks, &known.faces);
        if (result.verdict != PhotoVerdict::Examined) return result;
    }
    result.verdict = known.verdict;
    result.faces = known.faces;
    result.fromIndex = true;
    return result;
}

// What the index keeps of a photo analysed afresh: the descriptors of every
// face a search for another person would examine, each face's chip cut with
// the frames of the faces before it drawn, as such a search would cut it.
// None for a group larger than the index holds on the accurate road, which
// examines every face: such a photo is analysed afresh by every search.
std::optional<std::vector<FaceDescriptor>> descriptorsToRemember(const PhotoAnalysis &analysis,
                                                                 const PhotoMatch &match,
                                                                 SearchRoad road,
                                                                 FaceDescriber &describer) {
    std::vector<FaceDescriptor> descriptors = match.descriptors;
    if (road == SearchRoad::Accurate) {
        if (analysis.faces.size() > static_cast<size_t>(maxFacesPerPhoto)) return std::nullopt;
        for (size_t k = descriptors.size(); k < analysis.faces.size(); ++k)
            descriptors.push_back(describer.describe(analysis.alignedChips.at(k).chip));
        return descriptors;
    }
    const size_t wanted = std::min<size_t>(analysis.faces.size(), maxFacesPerPhoto);
    if (descriptors.size() < wanted) {
        // The examination stopped at a match with the frames of the faces up
        // to it drawn: the next chips are cut as a search that went on would.
        cv::Mat framed = analysis.reduced.clone();
        for (size_t k = descriptors.size(); k < wanted; ++k) {
            descriptors.push_back(describer.describe(makeFaceChip(framed, analysis.faces[k]).chip));
            drawFaceFrame(framed, analysis.faces[k]);
        }
    }
    return descriptors;
}

// Compares a photo's faces with the reference face, on a worker, as the
// search does in list order; their distances are written when the photo is
// taken up.
void compareFaces(ExaminedPhoto &photo, const PassContext &pass, size_t job,
                  FaceDescriber &describer) {
    PhotoAnalysis &analysis = photo.analysis;
    if (analysis.verdict != PhotoVerdict::Examined) return;
    const IndexedPhoto *known = analysis.fromIndex ? &*pass.known[job] : nullptr;
    const DescribeChip describe = std::ref(describer);
    const DistanceReport later = DistanceReport::Deferred;
    try {
        if (pass.road == SearchRoad::Accurate)
            photo.match =
                known ? examineKnownAlignedFaces(analysis.reduced, analysis.faces,
                                                 analysis.alignedChips, known->descriptors,
                                                 pass.reference, later)
                      : examineAlignedFaces(analysis.reduced, analysis.faces, analysis.alignedChips,
                                            pass.reference, describe, later);
        else
            photo.match = known ? examineKnownFaces(analysis.reduced,
                                                    shownFaces(analysis.faces, analysis.shownScale),
                                                    known->descriptors, pass.reference, later)
                                : examinePhoto(analysis.reduced, analysis.faces, pass.reference,
                                               describe, later);
    } catch (const std::exception &) {
        // cv::Exception, dlib::error and std::bad_alloc alike: this photo only.
        photo.comparisonFailed = true;
        return;
    }
    if (!pass.index || known) return;
    try {
        photo.toRemember = descriptorsToRemember(analysis, photo.match, pass.road, describer);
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
    photosLeft_ = 0;
    referenceImage_.release();
    referenceDescriptor_.clear();
    undecodableNames_.clear();
    skippedPhotos_ = 0;
    photoFolderGone_ = false;
}

void SearchSession::takeNewReference() {
    referenceImage_.release();
    referenceDescriptor_.clear();
}

QString SearchSession::summary() const {
    QString line =
        text(messages::summary) + QString::number(matchCount_) + text(messages::summaryUnit);
    if (copyFailures_ > 0)
        line += text(messages::summaryCopyFailures) + QString::number(copyFailures_) +
                text(messages::summaryCopyFailuresUnit);
    if (!unreadableFolders_.isEmpty())
        line += text(messages::summaryFoldersSkipped) + QString::number(unreadableFolders_.size()) +
                text(messages::summaryFoldersSkippedUnit);
    if (skippedPhotos_ > 0)
        line += text(messages::summaryUnreadable) + QString::number(skippedPhotos_) +
                text(messages::summaryUnreadableUnit);
    if (!undecodableNames_.isEmpty())
        line += text(messages::summaryNamesSkipped) + QString::number(undecodableNames_.size()) +
                text(messages::summaryNamesSkippedUnit);
    if (photoFolderGone_) line += text(messages::summaryPhotoFolderGone);
    return line;
}

QString SearchSession::interruptedSummary() const {
    return text(messages::interruptedSummary) + QString::number(photosLeft_) +
           text(messages::interruptedSummaryLeft) + QString::number(matchCount_) +
           text(messages::summaryUnit);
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

    const PhotoListing listing = listPhotoTree(inputs.photoFolder, inputs.outputFolder,
                                               inputs.stopRequested, photoNameFilters(inputs.road));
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
    pass.road = inputs.road;
    observer.logLine(text(pass.road == SearchRoad::Accurate ? messages::searchEntryAccurate
                                                            : messages::searchEntry) +
                     QString::number(photosLeft_) + text(messages::searchEntryUnit));
    for (const QString &folder : listing.unreadableFolders) {
        if (!unreadableFolders_.contains(folder)) unreadableFolders_ << folder;
        observer.logLine(text(messages::folderSkipped) + folder);
    }
    for (const QString &name : listing.undecodableNames) {
        undecodableNames_.insert(name);
        observer.logLine(text(messages::skippedUndecodableName) + name);
    }
    pass.outputFolder = OutputFolder(inputs.outputFolder);

    bool detectorReady = false;
    if (pass.road == SearchRoad::Accurate) {
        pass.landmarkPath = findLandmarkModel(inputs.dataFolder);
        try {
            if (!pass.landmarkPath.isEmpty())
                pass.landmarks = sharedLandmarkModel(pass.landmarkPath);
        } catch (const std::exception &) {
        }
        detectorReady = pass.landmarks != nullptr;
    } else {
        pass.cascadePath = dataFile(inputs.dataFolder, cascadeFileName);
        detectorReady = checkDetector(pass.cascadePath, pass.ownDetector);
    }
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
        entryFailure_ = pass.road == SearchRoad::Accurate ? EntryFailure::LandmarksMissing
                                                          : EntryFailure::CascadeMissing;
        return false;
    }

    if (!loadReference(inputs.storedFace, *pass.describer)) {
        entryFailure_ = EntryFailure::ReferenceUnreadable;
        return false;
    }
    observer.referenceFace(referenceImage_);
    pass.reference = FaceDescriptor(static_cast<long>(referenceDescriptor_.size()));
    std::copy(referenceDescriptor_.begin(), referenceDescriptor_.end(), pass.reference.begin());
    openIndex(inputs, modelPath, pass, observer);
    return true;
}

bool SearchSession::checkDetector(const QString &cascadePath, bool &ownDetector) {
    const std::string cascade = localPath(cascadePath);
    const std::string checkImage = checkImageBeside(cascade);
    DetectorCheck now{cascadePath, fileStamp(cascadePath),
                      fileStamp(QFile::decodeName(checkImage.c_str())), false};
    if (detectorCheck_ && now.cascade.valid() && detectorCheck_->cascadePath == cascadePath &&
        detectorCheck_->cascade == now.cascade && detectorCheck_->checkImage == now.checkImage) {
        ownDetector = detectorCheck_->ownDetector;
        return true;
    }
    detectorCheck_.reset();
    FaceFinder probe;
    if (!probe.load(cascade)) return false;
    now.ownDetector = ownDetector = probe.checkOwnDetector(checkImage);
    detectorCheck_ = now;
    return true;
}

void SearchSession::warmUp(SearchRoad road, const QString &dataFolder, FaceDescriber &describer) {
    try {
        describer.loadUnlessCurrent(localPath(dataFile(dataFolder, modelFileName)));
    } catch (const std::exception &) {
        // Reported by the pass that needs it.
    }
    if (road == SearchRoad::Accurate) {
        const QString landmarks = findLandmarkModel(dataFolder);
        try {
            if (!landmarks.isEmpty()) sharedLandmarkModel(landmarks);
        } catch (const std::exception &) {
        }
    } else {
        bool ownDetector = false;
        checkDetector(dataFile(dataFolder, cascadeFileName), ownDetector);
    }
}

// The stored file is the chip itself: it is shown and described whole. Read
// once per search, so that a face stored meanwhile (by another search, or the
// command line) never changes whom a paused search looks for.
bool SearchSession::loadReference(const QString &storedFace, FaceDescriber &describer) {
    if (!referenceDescriptor_.empty()) return true;
    try {
        keepStoredFacePrivate(storedFace);
        const cv::Mat shown = cv::imread(localPath(storedFace), cv::IMREAD_COLOR);
        if (shown.empty()) return false;
        const FaceChip chip = loadReferenceChip(localPath(storedFace));
        // dlib ends the process on a second fatal error, so a chip of the
        // wrong size never reaches the network.
        if (chip.nr() != faceChipSize || chip.nc() != faceChipSize) return false;
        const FaceDescriptor described = describer.describe(chip);
        referenceImage_ = shown;
        referenceDescriptor_.assign(described.begin(), described.end());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

SearchSession::PassEnd SearchSession::runPass(const SearchInputs &inputs, FaceDescriber &describer,
                                              SearchObserver &shownObserver,
                                              const std::function<void()> &betweenPhotos) {
    PrintableLog observer(shownObserver);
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
        static_cast<int>(pass.positions.size()), workers, localPath(pass.cascadePath),
        pass.ownDetector, describer,
        [&pass, decodeKnown, shownSize](int job, FaceFinder &finder, FaceDescriber &network) {
            const size_t at = static_cast<size_t>(job);
            const QString path = pass.photos.at(pass.positions[at]).filePath();
            // The index answered at entry: a photo changed since
            // then is analysed afresh.
            const bool known = pass.known[at] && pass.stamps[at] == fileStamp(path);
            ExaminedPhoto photo;
            if (pass.road == SearchRoad::Accurate)
                photo.analysis = known ? analyseKnownPhotoAccurately(path, *pass.known[at],
                                                                     decodeKnown, *pass.landmarks)
                                       : analysePhotoAccurately(path, *pass.landmarks);
            else if (known)
                photo.analysis = analyseKnownPhoto(path, *pass.known[at], decodeKnown, shownSize);
            else
                photo.analysis = analysePhoto(path, &finder);
            compareFaces(photo, pass, at, network);
            return photo;
        });

    for (size_t job = 0; job < pass.positions.size(); ++job) {
        const int position = pass.positions[job];
        const QFileInfo &entry = pass.photos.at(position);
        observer.logLine(text(messages::analysing) + QString::number(position) +
                         text(messages::analysingUnit) + entry.filePath());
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
        copyMatch(entry, pass.outputFolder, observer);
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

void SearchSession::copyMatch(const QFileInfo &entry, const OutputFolder &outputFolder,
                              SearchObserver &observer) {
    const OutputCopy copy = copyIntoOutputFolder(entry.filePath(), outputFolder, entry.fileName());
    const QString number = QString::number(matchCount_);
    if (copy.alreadyThere) {
        observer.logLine(text(messages::found) + number + text(messages::foundAlreadyThere) +
                         copy.destination);
    } else if (copy.placed) {
        observer.logLine(text(messages::found) + number + text(messages::foundCopied) +
                         copy.destination);
    } else {
        ++copyFailures_;
        observer.logLine(text(messages::found) + number + text(messages::foundNotCopied) +
                         copy.destination + text(messages::copyFailureReason) + copy.errorText);
    }
}

}  // namespace sortivo
