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
#include "faces/photoanalysis.h"
#include "faces/referenceface.h"

namespace sortivo {

struct ExaminedPhoto;
class OutputFolder;

// One of several people looked for in one search: their name, which names
// their folder below the output folder, and their faces.
struct SearchPerson {
    QString name;
    ReferenceFace faces;
};

// What one pass reads when it is entered (a start or a resume).
struct SearchInputs {
    QString photoFolder;
    QString outputFolder;
    // The face to look for, and with it the road that finds and compares
    // faces. A search is given it at its start and keeps it: every pass of one
    // search must be given the same face.
    ReferenceFace reference;
    // Whom the search looks for, as the record of copies names them.
    QString personName;
    // Several people at once, instead of `reference` and `personName`: every
    // photo is analysed once, each face compared with every person, and a
    // photo copied into the output folder's subfolder of each person on it.
    // All on one road; empty for a search for one person.
    std::vector<SearchPerson> people;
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
    // Asked now and then while the photos are listed; true ends the listing at
    // once and the pass with it, as a pause would (nothing examined).
    std::function<bool()> stopRequested;
};

// What a pass reports, in the order it happens.
class SearchObserver {
public:
    virtual ~SearchObserver() = default;
    // One line of the search log, as made: a file name in it may hold control
    // characters. Whoever shows or writes it makes it printable (printableText)
    // once, so that none makes a line of its own or reaches a terminal raw.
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
    DetectorMissing,      // the road's detector data cannot be loaded (named in the detail)
    ReferenceUnreadable,  // the reference face is missing or cannot be described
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
    // file into `describer` and the road's detector. That pass then keeps what
    // is unchanged since. Any failure is left for the pass to report.
    static void warmUp(FaceRoad &road, const QString &dataFolder, FaceDescriber &describer);

    Phase phase() const { return phase_; }
    bool running() const { return phase_ == Phase::Running; }
    // Read after the photo in hand; clearing it before then withdraws it. Any
    // thread may set it while a pass runs on another.
    void setPauseRequested(bool requested) { pauseRequested_ = requested; }
    bool pauseRequested() const { return pauseRequested_; }

    EntryFailure entryFailure() const { return entryFailure_; }
    // dlib's words when the model file could not be loaded; the road's text
    // naming its data file when its detector could not be loaded.
    QString entryFailureDetail() const { return entryFailureDetail_; }

    int matchCount() const { return matchCount_; }
    // Photos found of each person of a search for several, in their order.
    const std::vector<int> &personMatchCounts() const { return personMatches_; }
    int copyFailures() const { return copyFailures_; }
    int photosExamined() const { return examined_.size(); }
    // Photos of the current pass still to examine, and the pass's total.
    int photosLeft() const { return photosLeft_; }
    // The summary of a completed search: the log's last line and the box's text.
    // Photos that could not be read, names that could not be told and a photo
    // folder gone meanwhile are named in it.
    QString summary() const;
    // The last line of a search stopped before its end: never the completion
    // text. A search for several people gives each one's count, as the summary does.
    QString interruptedSummary() const;

    // Photos of the last pass whose analysis came from the face index.
    int indexHits() const { return indexHits_; }

private:
    // Each person's count of a search for several, in their order; empty for one person.
    QString personCountClauses() const;
    bool describeReference(const SearchInputs &inputs, FaceDescriber &describer);
    bool prepare(const SearchInputs &inputs, SearchObserver &observer, struct PassContext &pass);
    void examine(const QFileInfo &entry, struct ExaminedPhoto &photo, struct PassContext &pass,
                 size_t job, SearchObserver &observer);
    void remember(const QFileInfo &entry, const struct ExaminedPhoto &photo,
                  const std::vector<FaceDescriptor> &descriptors, struct PassContext &pass,
                  size_t job);
    void copyForEachPerson(const QFileInfo &entry, const ExaminedPhoto &photo,
                           const struct PassContext &pass, SearchObserver &observer);
    // Copies into the output folder, or into the folder of person number
    // `person` of a search for several.
    void copyMatch(const QFileInfo &entry, const struct PassContext &pass, float distance,
                   SearchObserver &observer, int person = -1);

    Phase phase_ = Phase::NotStarted;
    std::atomic<bool> pauseRequested_{false};
    EntryFailure entryFailure_ = EntryFailure::None;
    QString entryFailureDetail_;
    // The descriptors of the faces of each person the search looks for, made
    // at its first pass, first face first.
    std::vector<std::vector<std::vector<float>>> referenceDescriptors_;
    QStringList personNames_;  // of a search for several people
    std::vector<int> personMatches_;
    QSet<QString> examined_;  // file paths, so a changed tree never repeats or skips a photo
    QStringList unreadableFolders_;
    QSet<QString> undecodableNames_;  // as shown in the log
    int leftOutByFormat_ = 0;         // photos in formats only another road reads
    int skippedPhotos_ = 0;           // unreadable, not a file, or too large
    bool photoFolderGone_ = false;
    int matchCount_ = 0;
    int copyFailures_ = 0;
    int recordedCopies_ = 0;  // lines this search added to the record of copies
    int photosLeft_ = 0;
    int indexHits_ = 0;
};

}  // namespace sortivo
