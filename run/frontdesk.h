// What the window and the command line share around a search: the process
// set-up, the working folder, where the data files and pictures are found,
// the start checks and the texts of every refusal. Each front end decides
// only how to show an answer: a box in the window, a message and an exit
// code on the command line.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "faces/faceroad.h"
#include "faces/referenceface.h"
#include "reference/referencephoto.h"
#include "run/searchsession.h"

namespace sortivo {

// ---- the process ----------------------------------------------------------------

// First thing in main(), before any thread or Qt application object exists:
// fills HOME when it is unset, keeps large image buffers between photos,
// keeps the descriptor network to one BLAS thread per search worker and
// OpenCV to one thread.
void prepareProcess();

// ---- the working folder -----------------------------------------------------------

// Documents/Sortivo (the home folder when there is no Documents folder), where
// the reference face and the face index are stored. Not created here.
QString workFolder();

// Where the reference face of a road is stored in the working folder.
QString storedFacePath(const FaceRoad &road);

// The reference faces stored by the last reference photos chosen on `road`
// (by either program), made private to their owner; invalid when there is
// none or the first cannot be read.
ReferenceFace lastStoredReferenceFace(std::shared_ptr<FaceRoad> road);

// ---- data files and pictures ------------------------------------------------------

struct DataFolderLookup {
    QString folder;      // the first place holding both files; empty when none does
    QStringList places;  // every place looked at, in order
};

// The places a search looks for the face cascade and the model file when none
// is named: the current folder, the program's folder, then the installed data
// folder. Each place once, absolute and clean.
QStringList defaultDataPlaces();

// The first of `places` that holds both data files as regular files (or links
// to them). Whether the files can be loaded is left to the search.
DataFolderLookup findDataFolder(const QStringList &places);

// Names every place looked at and the data files missing there.
QString missingDataFilesText(const DataFolderLookup &lookup);

// The face cascade in `dataFolder`, as the detectors open it.
std::string cascadeFilePath(const QString &dataFolder);

// A file the program ships beside itself (its pictures, its help page):
// beside the program, else in the installed data folder. When neither holds
// it, the path beside the program, for a message to name.
QString programFilePath(const QString &name);

// ---- start checks -----------------------------------------------------------------

// Why a search may not start, in the order the checks are made.
enum class StartRefusal {
    None,
    NoPhotoFolder,            // no photo folder named
    PhotoFolderMissing,       // nothing there
    PhotoFolderNotAFolder,    // a file, not a folder
    NoOutputFolder,           // no output folder named
    SameFolders,              // the output folder is the photo folder
    OutputFolderNotWritable,  // it exists, but takes no new file
    NoReferenceFace,          // the reference photo has no usable face
    TooManyReferenceFaces,    // ... or more than one
    OutputFolderNotCreated,   // it was missing and cannot be made
};

// Checks the start of a search with these (absolute) folders and this many
// usable faces in the reference photo. When every check passes, a missing
// output folder is made, so a refused start leaves nothing behind.
StartRefusal admitStart(const QString &photoFolder, const QString &outputFolder,
                        int referenceFaceCount);

// The refusal's text; `shownPhotoFolder` and `shownOutputFolder` are the
// folders as the front end shows paths.
QString startRefusalText(StartRefusal refusal, const QString &shownPhotoFolder,
                         const QString &shownOutputFolder);

// ---- the reference photo and the search's entry -----------------------------------

// A reference photo analysed by a road's rule.
class ReferenceDetector {
public:
    explicit ReferenceDetector(std::shared_ptr<FaceRoad> road) : road_(std::move(road)) {}
    // False when the road's detector is missing or broken in `dataFolder`.
    bool load(const QString &dataFolder);
    // The photo at full size, its usable faces counted; the face is stored at
    // `storedFacePath` unless it is empty. DetectorMissing when not loaded.
    ReferencePhoto choose(const QString &photo, const QString &storedFacePath);
    // The accepted photo's face as the value a search is given.
    ReferenceFace faceOf(const ReferencePhoto &accepted) const;

private:
    std::shared_ptr<FaceRoad> road_;
    bool loaded_ = false;
};

// The two log lines every analysed reference photo writes.
QStringList referenceLogLines(const QString &photo, int usableFaceCount);
// The same for `analysed`: a photo that could not be decoded has no face
// count, only its first line.
QStringList referenceLogLines(const QString &photo, const ReferencePhoto &analysed);

// Why a reference photo cannot be used; empty when it was accepted. `shownPhoto`
// and `shownStoredFace` are the paths as the front end shows them.
QString referenceRefusalText(ReferencePhoto::Outcome outcome, const FaceRoad &road,
                             const QString &shownPhoto, const QString &shownStoredFace);
// The same for `analysed`, naming its format when another road reads it, and
// followed by `tryOtherRoad` (how the front end switches roads) on its own
// line when another road reads the photo or would accept its face.
QString referenceRefusalText(const ReferencePhoto &analysed, const FaceRoad &road,
                             const QString &shownPhoto, const QString &shownStoredFace,
                             const QString &tryOtherRoad);

// Why a pass ended before its first photo; empty for EntryFailure::None.
QString entryFailureText(EntryFailure failure, const QString &detail);

}  // namespace sortivo
