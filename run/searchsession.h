// A search from its start to its completion, across pauses: the photo list,
// the position, the counts and the pause switch, and the steps of one pass.
// The window and the command line drive it and show what it reports.
#pragma once

#include <QFileInfoList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "faces/facedescriptor.h"
#include "faces/filestamp.h"
#include "faces/searchroad.h"
#include "run/photoanalysis.h"

namespace sortivo {

struct ExaminedPhoto;
class OutputFolder;

// What one pass reads when it is entered (a start or a resume).
struct SearchInputs {
    QString photoFolder;
    QString outputFolder;
    // The reference face, a 150 x 150 picture. Read once when a search starts
    // (after reset()); its later passes keep the face they started with.
    QString storedFace;
    QString dataFolder;  // where the cascade and the model file lie; empty: the current folder
    int workers = 0;     // look-ahead workers; 0: one per core
    // Where the face index lives; empty: every photo is analysed afresh.
    QString indexFolder;
    // The window shows every photo, so it decodes even those the index knows;
    // the command line shows none and skips decoding them.
    bool decodeIndexedPhotos = true;
    // Where the window shows each photo: a photo the index knows is then
    // decoded only as large as showing it there needs, and framed to match.
    // Empty: at the reduced photo's size, as a photo analysed afresh.
    QSize shownSize;
    // How faces are found and compared; the stored face must have been made
    // for the same road.
    SearchRoad road = SearchRoad::Standard;
    // Asked now and then while the photos are listed; true ends the listing at
    // once and the pass with it, as a pause would (nothing examined).
    std::function<bool()> stopRequested;
};

// What a pass reports, in the order it happens.
class SearchObserver {
public:
    virtual ~SearchObserver() = default;
    // One line of the search log.
    virtual void logLine(const QString &line) = 0;
    // The reference face of the search, shown at every entry.
    virtual void referenceFace(const cv::Mat & /*face*/) {}
    // The chip of the face that matched, before the photo's copy is logged.
    virtual void matchingFace(const cv::Mat & /*chip*/) {}
    // The photo in hand is done: `framed` is the reduced photo with the frames
    // of its examined faces (empty when the photo was skipped). The pass no
    // longer uses it, so an observer may keep it and change its pixels.
    virtual void photoDone(const cv::Mat & /*framed*/) {}
};

// Why a pass ended before its first photo.
enum class EntryFailure {
    None,
    ModelMissing,         // no model file
    ModelBroken,          // a model file that dlib cannot load
    CascadeMissing,       // the cascade cannot be loaded
    ReferenceUnreadable,  // the stored face is missing, undecodable or of the wrong size
    LandmarksMissing,     // the accurate road's landmark model is missing or broken
};

// Keeps OpenCV on the calling thread. Detection gives the same faces on every
// machine only on one OpenCV thread; a pass uses its cores across photos
// instead. The count belongs to the whole process, and changing it while
// another thread runs OpenCV crashes, so it is set once and never back:
// before other threads use OpenCV where they may (the window's engine does),
// else by the first pass.
void keepOpenCvOnOneThread();

class SearchSession {
public:
    enum class Phase { NotStarted, Running, Paused, Completed };
    enum class PassEnd { Completed, Paused, Failed };

    // Forgets the previous search: nothing examined, nothing found.
    void reset();
    // The user chose a new reference face while the search is paused: the next
    // pass reads the stored face again. Nothing else makes a search change
    // its face (a face stored meanwhile by another program is not read).
    void takeNewReference();

    // One entry: lists the photos, writes the entry line, loads the model file
    // into `describer` (unless it holds that file unchanged), the detector and
    // the reference face, then examines every photo not yet examined in list
    // order. After each photo `betweenPhotos` runs (the window catches up with
    // the reports there), then a requested pause ends the pass. The describer
    // is the caller's; the pass loads it on a second thread and describes the
    // reference face with it, and each look-ahead worker describes faces with
    // a copy of it. OpenCV is kept on one thread (keepOpenCvOnOneThread).
    PassEnd runPass(const SearchInputs &inputs, FaceDescriber &describer, SearchObserver &observer,
                    const std::function<void()> &betweenPhotos = {});

    // Does ahead what the next pass on `road` would do first: loads the model
    // file into `describer` and checks the detector (or loads the landmark
    // model). That pass then keeps what is unchanged since. Any failure is
    // left for the pass to report.
    void warmUp(SearchRoad road, const QString &dataFolder, FaceDescriber &describer);

    Phase phase() const { return phase_; }
    bool running() const { return phase_ == Phase::Running; }
    // Read after the photo in hand; clearing it before then withdraws it. Any
    // thread may set it while a pass runs on another.
    void setPauseRequested(bool requested) { pauseRequested_ = requested; }
    bool pauseRequested() const { return pauseRequested_; }

    EntryFailure entryFailure() const { return entryFailure_; }
    // dlib's words when the model file could not be loaded.
    QString entryFailureDetail() const { return entryFailureDetail_; }

    int matchCount() const { return matchCount_; }
    int copyFailures() const { return copyFailures_; }
    int photosExamined() const { return examined_.size(); }
    // Photos of the current pass still to examine, and the pass's total.
    int photosLeft() const { return photosLeft_; }
    // The summary of a completed search: the log's last line and the box's text.
    // Photos that could not be read, names that could not be told and a photo
    // folder gone meanwhile are named in it.
    QString summary() const;
    // The last line of a search stopped before its end: never the completion text.
    QString interruptedSummary() const;

    // Photos of the last pass whose analysis came from the face index.
    int indexHits() const { return indexHits_; }

private:
    // The detector's self-check of an earlier pass, kept while the cascade
    // and its check image stay as they were.
    struct DetectorCheck {
        QString cascadePath;
        FileStamp cascade;
        FileStamp checkImage;
        bool ownDetector = false;
    };

    // Loads the cascade and checks the own detector against it, unless an
    // earlier pass did with the same files. False when the cascade cannot be loaded.
    bool checkDetector(const QString &cascadePath, bool &ownDetector);
    bool loadReference(const QString &storedFace, FaceDescriber &describer);
    bool prepare(const SearchInputs &inputs, SearchObserver &observer, struct PassContext &pass);
    void examine(const QFileInfo &entry, struct ExaminedPhoto &photo, struct PassContext &pass,
                 size_t job, SearchObserver &observer);
    void remember(const QFileInfo &entry, const PhotoAnalysis &analysis,
                  const std::vector<FaceDescriptor> &descriptors, struct PassContext &pass,
                  size_t job);
    void copyMatch(const QFileInfo &entry, const OutputFolder &outputFolder,
                   SearchObserver &observer);

    Phase phase_ = Phase::NotStarted;
    std::atomic<bool> pauseRequested_{false};
    EntryFailure entryFailure_ = EntryFailure::None;
    QString entryFailureDetail_;
    // The face the search looks for, read and described when it started.
    cv::Mat referenceImage_;
    std::vector<float> referenceDescriptor_;
    QSet<QString> examined_;  // file paths, so a changed tree never repeats or skips a photo
    QStringList unreadableFolders_;
    QSet<QString> undecodableNames_;  // as shown in the log
    int skippedPhotos_ = 0;           // unreadable, not a file, or too large
    bool photoFolderGone_ = false;
    int matchCount_ = 0;
    int copyFailures_ = 0;
    int photosLeft_ = 0;
    int indexHits_ = 0;
    std::optional<DetectorCheck> detectorCheck_;
};

}  // namespace sortivo
