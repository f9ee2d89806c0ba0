#include "run/searchsession.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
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
    // A search for several people: the others after the first (`person`),
    // and each one's folder; none for a search for one person.
    std::vector<ReferenceSet> otherPeople;
    std::vector<OutputFolder> personFolders;
    FaceDescriber *describer = nullptr;
    std::unique_ptr<FaceIndex> index;
    // What the index knows of each photo of the pass; the workers settle what
    // depends on a photo's fingerprint. Asked just before a look-ahead worker
    // may take the photo up and forgotten once the photo is done, so that the
    // faces and descriptors held stay as few as the photos in the workers'
    // reach, however large the library.
    std::vector<IndexAnswer> answers;
    size_t askedUpTo = 0;  // photos of the pass below this one have been asked about
    // Each photo's stamp when the index was asked: a known photo is used as
    // known only while it holds, and a new analysis is stored under it.
    std::vector<FileStamp> stamps;
    // The index was usable at entry: only then is it asked about each photo.
    // Set before the workers start and never changed while they run.
    bool indexAnswered = false;
};

namespace {

// The index is opened at entry, and its notices logged; any later trouble with
// it becomes notices for the log and misses.
void openIndex(const SearchInputs &inputs, const QString &modelPath, PassContext &pass,
               SearchObserver &observer) {
    pass.answers.assign(pass.positions.size(), IndexAnswer());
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
    pass.indexAnswered = pass.index->usable();
}

// Asks the index about the photos of the pass below job `end` not asked about
// yet. A worker reads a photo's answer and stamp only after this, on the
// thread that runs the pass, has made them.
void askIndexUpTo(PassContext &pass, size_t end) {
    end = std::min(end, pass.positions.size());
    for (; pass.askedUpTo < end; ++pass.askedUpTo) {
        if (!pass.indexAnswered) continue;
        const size_t job = pass.askedUpTo;
        const QString path = pass.photos.at(pass.positions[job]).absoluteFilePath();
        pass.stamps[job] = fileStamp(path);
        pass.answers[job] = pass.index->ask(path, pass.stamps[job]);
    }
}

// On a worker, before the photo is read: the index's entry that stands for the
// photo, if any. Its fingerprint is taken first where the answer depends on it
// or the index is to learn it, then its stamp must still be the one the index
// was asked with: a photo changed since then is analysed afresh.
void settleIndexAnswer(const PassContext &pass, size_t job, const QString &path,
                       ExaminedPhoto &photo) {
    if (!pass.indexAnswered) return;
    const IndexAnswer &answer = pass.answers[job];
    if (answer.wantsFingerprint()) photo.fingerprint = contentFingerprint(path);
    if (!answer.known && answer.byContent.empty()) return;
    if (pass.stamps[job] != fileStamp(path)) return;
    if (answer.known) {
        photo.indexEntry = &*answer.known;
        photo.storeEntryAgain = !answer.knownHasFingerprint && !photo.fingerprint.isEmpty();
    } else if (const IndexCandidate *candidate = answer.match(photo.fingerprint)) {
        photo.indexEntry = &candidate->analysis;
        photo.storeEntryAgain = !candidate->current;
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
void compareFaces(ExaminedPhoto &photo, const PassContext &pass, RoadWorker &worker,
                  FaceDescriber &describer) {
    PhotoAnalysis &analysis = photo.analysis;
    if (analysis.verdict != PhotoVerdict::Examined) return;
    const IndexedPhoto *known = analysis.fromIndex ? photo.indexEntry : nullptr;
    try {
        photo.match =
            worker.compare(analysis, pass.person, describer, known ? &known->descriptors : nullptr,
                           DistanceReport::Deferred);
        // Every face's descriptor once, then each further person compared
        // with them as a search for that person alone would describe them.
        std::optional<std::vector<FaceDescriptor>> described;
        if (!pass.otherPeople.empty() && !known)
            described = worker.descriptorsToKeep(analysis, photo.match, describer);
        const std::vector<FaceDescriptor> *descriptors =
            known ? &known->descriptors : (described ? &*described : nullptr);
        for (const ReferenceSet &person : pass.otherPeople)
            photo.otherMatches.push_back(
                worker.compare(analysis, person, describer, descriptors, DistanceReport::Deferred));
        if (pass.index && !known)
            photo.toRemember =
                described ? described : worker.descriptorsToKeep(analysis, photo.match, describer);
    } catch (const std::exception &) {
        // cv::Exception, dlib::error and std::bad_alloc alike: this photo only.
        photo.comparisonFailed = true;
        photo.toRemember.reset();
        return;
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
    personMatches_.clear();
    personNames_.clear();
    copyFailures_ = 0;
    recordedCopies_ = 0;
    photosLeft_ = 0;
    referenceDescriptors_.clear();
    undecodableNames_.clear();
    skippedPhotos_ = 0;
    leftOutByFormat_ = 0;
    photoFolderGone_ = false;
}

QString SearchSession::personCountClauses() const {
    QString clauses;
    for (size_t k = 0; k < personMatches_.size(); ++k)
        clauses +=
            text(messages::summaryPersonClause, personMatches_[k]).arg(personNames_.at(int(k)));
    return clauses;
}

QString SearchSession::summary() const {
    QString line = text(messages::summaryLine, matchCount_) + personCountClauses();
    if (copyFailures_ > 0) line += text(messages::summaryCopyFailuresClause, copyFailures_);
    if (!unreadableFolders_.isEmpty())
        line += text(messages::summaryFoldersSkippedClause, unreadableFolders_.size());
    if (skippedPhotos_ > 0) line += text(messages::summaryUnreadableClause, skippedPhotos_);
    if (!undecodableNames_.isEmpty())
        line += text(messages::summaryNamesSkippedClause, undecodableNames_.size());
    if (photoFolderGone_) line += text(messages::summaryPhotoFolderGone);
    if (leftOutByFormat_ > 0) line += text(messages::summaryFormatLeftOutClause, leftOutByFormat_);
    return line;
}

QString SearchSession::interruptedSummary() const {
    return text(messages::interruptedSummaryLine, matchCount_).arg(photosLeft_) +
           personCountClauses();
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

    const bool severalPeople = !inputs.people.empty();
    pass.road =
        severalPeople ? inputs.people.front().faces.road.get() : inputs.reference.road.get();
    pass.personName = severalPeople ? inputs.people.front().name : inputs.personName;
    // Named before the listing, so that a search stopped while listing still
    // gives each person's count.
    if (severalPeople && personNames_.isEmpty()) {
        for (const SearchPerson &person : inputs.people) personNames_ << person.name;
        personMatches_.assign(inputs.people.size(), 0);
    }
    if (!pass.road) {
        modelLoad.wait();
        entryFailure_ = EntryFailure::ReferenceUnreadable;
        return false;
    }
    const PhotoListing listing =
        listPhotoTree(inputs.photoFolder, inputs.outputFolder, inputs.stopRequested,
                      pass.road->photoNameFilters(), pass.road->leftOutNameFilters());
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
    leftOutByFormat_ = listing.leftOutByFormat;
    if (leftOutByFormat_ > 0) observer.logLine(text(messages::formatLeftOutLine, leftOutByFormat_));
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

    if (!describeReference(inputs, *pass.describer)) {
        entryFailure_ = EntryFailure::ReferenceUnreadable;
        return false;
    }
    observer.referenceFace(severalPeople ? inputs.people.front().faces.image
                                         : inputs.reference.image);
    for (size_t k = 0; k < referenceDescriptors_.size(); ++k) {
        ReferenceSet &person = k == 0 ? pass.person : pass.otherPeople.emplace_back();
        for (const std::vector<float> &described : referenceDescriptors_[k]) {
            person.emplace_back(static_cast<long>(described.size()));
            std::copy(described.begin(), described.end(), person.back().begin());
        }
    }
    if (severalPeople) {
        // Each person's folder is made when missing, as the output folder is.
        for (const QString &name : personNames_) {
            const QString folder = QDir(inputs.outputFolder).filePath(name);
            QDir().mkpath(folder);
            pass.personFolders.emplace_back(folder);
        }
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
bool SearchSession::describeReference(const SearchInputs &inputs, FaceDescriber &describer) {
    if (!referenceDescriptors_.empty()) return true;
    std::vector<const ReferenceFace *> people{&inputs.reference};
    if (!inputs.people.empty()) {
        people.clear();
        for (const SearchPerson &person : inputs.people) people.push_back(&person.faces);
    }
    try {
        for (const ReferenceFace *person : people) {
            if (!person->valid()) throw std::invalid_argument("unreadable reference face");
            std::vector<const ReferenceFace *> faces{person};
            for (const ReferenceFace &further : person->furtherFaces) faces.push_back(&further);
            std::vector<std::vector<float>> &descriptors = referenceDescriptors_.emplace_back();
            for (const ReferenceFace *face : faces) {
                if (!face->valid()) throw std::invalid_argument("unreadable reference face");
                const FaceDescriptor described = describer.describe(face->chip);
                descriptors.emplace_back(described.begin(), described.end());
            }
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
    // Workers only read the pass's lists. The index's answer for a photo is
    // made before any worker may take the photo up (a worker takes up photos
    // at most `reach` ahead of the one in hand) and cleared once it is done.
    const size_t reach =
        static_cast<size_t>(LookAhead::photosAheadPerWorker * std::max(1, workers));
    askIndexUpTo(pass, reach);
    LookAhead lookAhead(
        static_cast<int>(pass.positions.size()), workers, *pass.road, describer,
        [&pass, decodeKnown, shownSize](int job, RoadWorker &worker, FaceDescriber &network) {
            const size_t at = static_cast<size_t>(job);
            const QString path = pass.photos.at(pass.positions[at]).filePath();
            ExaminedPhoto photo;
            settleIndexAnswer(pass, at, path, photo);
            photo.analysis = photo.indexEntry ? analyseKnownPhoto(path, *photo.indexEntry,
                                                                  decodeKnown, shownSize, worker)
                                              : worker.analyse(path);
            compareFaces(photo, pass, worker, network);
            return photo;
        });

    for (size_t job = 0; job < pass.positions.size(); ++job) {
        const int position = pass.positions[job];
        const QFileInfo &entry = pass.photos.at(position);
        observer.logLine(
            text(messages::analysingLine).arg(QString::number(position), entry.filePath()));
        // Taking this photo lets the workers reach one photo further.
        askIndexUpTo(pass, job + 1 + reach);
        ExaminedPhoto photo = lookAhead.take(static_cast<int>(job));
        // A photo that went away after it was read ahead is gone as for a
        // search without look-ahead.
        if (!QFileInfo::exists(entry.filePath())) photo = ExaminedPhoto();
        examine(entry, photo, pass, job, observer);
        pass.answers[job] = IndexAnswer();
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
        pass.index->forgetGoneFolders();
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
    // A moved photo's entry is kept under its new path too: the next search
    // finds it on its key; the entry under the old path goes with its folder.
    if (analysis.fromIndex && photo.storeEntryAgain)
        pass.index->store(entry.absoluteFilePath(), pass.stamps[job], photo.fingerprint,
                          *photo.indexEntry);
    if (analysis.verdict != PhotoVerdict::Examined) {
        // A photo that cannot be read now may be readable later (it may be
        // copied in only partly yet): only what is sure is remembered.
        if (!analysis.fromIndex && analysis.verdict == PhotoVerdict::TooThin)
            remember(entry, photo, {}, pass, job);
        if (analysis.verdict != PhotoVerdict::TooThin) ++skippedPhotos_;
        return observer.logLine(text(skipMessage(analysis.verdict)) + photoPath);
    }
    if (photo.comparisonFailed) {
        ++skippedPhotos_;
        return observer.logLine(text(messages::skippedUnreadable) + photoPath);
    }
    reportDistances(photo.match);
    for (const PhotoMatch &other : photo.otherMatches) reportDistances(other);
    if (photo.toRemember) {
        try {
            remember(entry, photo, *photo.toRemember, pass, job);
        } catch (const std::exception &) {
            // Not remembered: the next search analyses it again.
        }
    }
    if (pass.personFolders.empty()) {
        if (photo.match.matched) {
            ++matchCount_;
            observer.matchingFace(photo.match.chipImage);
            copyMatch(entry, pass, photo.match.distances.at(size_t(photo.match.faceIndex)),
                      observer);
        }
    } else {
        copyForEachPerson(entry, photo, pass, observer);
    }
    observer.photoDone(analysis.reduced);
}

// Stores what the search found of a photo, with `descriptors` for its faces.
void SearchSession::remember(const QFileInfo &entry, const ExaminedPhoto &photo,
                             const std::vector<FaceDescriptor> &descriptors, PassContext &pass,
                             size_t job) {
    if (!pass.index) return;
    const PhotoAnalysis &analysis = photo.analysis;
    IndexedPhoto stored;
    stored.verdict = analysis.verdict;
    if (analysis.verdict == PhotoVerdict::Examined) {
        stored.faces = analysis.faces;
        stored.descriptors = descriptors;
    }
    // Under the stamp and fingerprint taken before the photo was read: a change
    // made since leaves a key that no longer holds, a later miss, never a wrong
    // entry.
    pass.index->store(entry.absoluteFilePath(), pass.stamps[job], photo.fingerprint, stored);
}

// A search for several people: the photo goes into the folder of each person
// found on it, in the people's order, after a line that names them.
void SearchSession::copyForEachPerson(const QFileInfo &entry, const ExaminedPhoto &photo,
                                      const PassContext &pass, SearchObserver &observer) {
    std::vector<size_t> found;
    QStringList names;
    for (size_t k = 0; k < pass.personFolders.size(); ++k) {
        const PhotoMatch &match = k == 0 ? photo.match : photo.otherMatches.at(k - 1);
        if (!match.matched) continue;
        found.push_back(k);
        names << personNames_.at(int(k));
    }
    if (found.empty()) return;
    ++matchCount_;
    observer.logLine(
        text(messages::peopleFoundLine).arg(names.join(text(messages::nameSeparator))));
    for (size_t k : found) {
        const PhotoMatch &match = k == 0 ? photo.match : photo.otherMatches.at(k - 1);
        ++personMatches_[k];
        observer.matchingFace(match.chipImage);
        copyMatch(entry, pass, match.distances.at(size_t(match.faceIndex)), observer, int(k));
    }
}

void SearchSession::copyMatch(const QFileInfo &entry, const PassContext &pass, float distance,
                              SearchObserver &observer, int person) {
    const bool ofSeveral = person >= 0;
    const OutputFolder &folder =
        ofSeveral ? pass.personFolders.at(size_t(person)) : pass.outputFolder;
    const OutputCopy copy = copyIntoOutputFolder(entry.filePath(), folder, entry.fileName());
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
    line.person = ofSeveral ? personNames_.at(person) : pass.personName;
    // The record lies in the output folder; a person's copies in their folder below it.
    line.copyName = QFileInfo(copy.destination).fileName();
    if (ofSeveral) line.copyName = personNames_.at(person) + QLatin1Char('/') + line.copyName;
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
