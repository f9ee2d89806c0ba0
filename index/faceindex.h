// The face index: what the analysis of each photo found, kept in an SQLite file
// in the working folder so that a later search of the same photos skips
// detection and description. Nothing about it may make a search fail or differ:
// every fault ends in a miss, never in a wrong hit or an error.
#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "faces/facedescriptor.h"
#include "faces/filestamp.h"
#include "faces/photoverdict.h"

namespace sortivo {

inline constexpr char faceIndexFileName[] = "faceindex.sqlite";

// What the search concluded about one photo.
struct IndexedPhoto {
    // The index keeps Examined, Unreadable and TooThin: a photo that could not
    // be read is kept as Unreadable, however its reading failed.
    PhotoVerdict verdict = PhotoVerdict::Examined;
    // Every face of the reduced photo, in the detector's order. Empty unless Examined.
    std::vector<cv::Rect> faces;
    // Of the first min(maxFacesPerPhoto, faces.size()) faces, in order, 128 floats each.
    std::vector<FaceDescriptor> descriptors;
};

// The analysis an entry stands for. An entry made under another identity is a miss.
struct AnalysisIdentity {
    QByteArray cascadeHash;  // fileContentHash of the cascade file in use
    QByteArray modelHash;    // fileContentHash of the model file in use
    // Raise whenever reduction, detection, chip cutting or description change.
    int version = 1;
    // Which way faces are found and described: 0 the standard road, 1 the
    // accurate road. Each road has entries of its own for the same photo.
    int road = 0;
};

class FaceIndex {
public:
    static constexpr int defaultBusyTimeoutMs = 2000;

    // Opens `<folder>/faceindex.sqlite`, creating folder and file (owner-only
    // permissions, its journal files too) when missing. A symbolic link in the
    // file's place is never followed: the index is not used, with a notice.
    // A file of an older format is emptied and made anew in place. A damaged
    // or foreign file is renamed
    // to `faceindex.sqlite.broken-<yyyyMMdd-hhmmss>` and a fresh one made; a file
    // of a newer format, or one that cannot be opened or stays locked longer than
    // `busyTimeoutMs`, is left alone and the index not used. Each such event
    // leaves one line for the search log in takeNotices().
    FaceIndex(const QString &folder, const AnalysisIdentity &identity,
              int busyTimeoutMs = defaultBusyTimeoutMs);
    ~FaceIndex();
    FaceIndex(const FaceIndex &) = delete;
    FaceIndex &operator=(const FaceIndex &) = delete;

    QString filePath() const { return path; }
    // Whether lookups are answered; false means every lookup is a miss.
    bool usable() const { return state != State::Bypassed; }
    QStringList takeNotices();

    // The entry for the photo with this stamp at this absolute path, when the
    // path, the whole stamp and the identity (road included) all agree.
    std::optional<IndexedPhoto> lookup(const QString &absolutePath, const FileStamp &stamp);
    // The same for the photo as it is now on disk (`photo` is stat'd again).
    std::optional<IndexedPhoto> lookup(const QFileInfo &photo);

    // Records the analysis under `stamp`: take it before the photo is read, so
    // that a change made while it was analysed leaves a stale key (a later
    // miss), never a wrong entry. Replaces only this road's entry.
    // An analysis whose descriptor count or length is off is not stored. The first
    // failed write (full disk, lock held too long, read-only file) stops writing
    // for the rest of this object's life, with a notice; lookups go on.
    void store(const QString &absolutePath, const FileStamp &stamp, const IndexedPhoto &analysis);
    // The same under the photo's stamp at the time of this call.
    void store(const QFileInfo &photo, const IndexedPhoto &analysis);

    // After a completed search of `treeRoot`: removes this road's entries below
    // it whose photo was not listed this time and no longer exists.
    void forgetMissing(const QString &treeRoot, const QStringList &listedPaths);

private:
    enum class State { Usable, ReadOnly, Bypassed };
    enum class Inspection { Ours, Empty, Older, Foreign, Damaged, Newer, Unavailable };

    bool open(bool maySetAside);
    Inspection inspect(QString *reason);
    bool createSchema(QString *reason, bool replaceOlder = false);
    bool setAside(const QString &reason);
    void bypass(const char *message, const QString &reason);
    void stopWriting(const QString &reason);
    void closeConnection();

    QString path;
    AnalysisIdentity identity;
    int busyTimeoutMs;
    QString connectionName;
    State state = State::Bypassed;
    QStringList notices;
};

}  // namespace sortivo
