// The face index: what the analysis of each photo found, kept in an SQLite file
// in the working folder so that a later search of the same photos skips
// detection and description. Nothing about it may make a search fail or differ:
// every fault ends in a miss, never in a wrong hit or an error.
#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "faces/facedescriptor.h"
#include "faces/filestamp.h"
#include "faces/photoverdict.h"

class QSqlQuery;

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

// An entry that stands for a photo only if the photo's content fingerprint
// (contentFingerprint()) is `fingerprint`.
struct IndexCandidate {
    QByteArray fingerprint;
    IndexedPhoto analysis;
    // Stored for this very path under this very stamp: nothing to store again.
    bool current = false;
};

// What the index knows of one photo, asked before the photo is read.
struct IndexAnswer {
    // Served on its key alone: the photo's path and whole stamp agree, on a
    // file system whose stamps reveal a replacement.
    std::optional<IndexedPhoto> known;
    // Whether `known` has the photo's fingerprint (entries of the previous
    // format have none until stored again).
    bool knownHasFingerprint = false;
    // Entries of the same size and modification time, at this path or at
    // another one (the photo moved or renamed), each served only when the
    // photo's fingerprint equals the entry's.
    std::vector<IndexCandidate> byContent;

    // Whether the answer depends on the photo's fingerprint, or the index
    // should learn it.
    bool wantsFingerprint() const { return !known || !knownHasFingerprint; }
    // The first candidate of this fingerprint; none for an empty one.
    const IndexCandidate *match(const QByteArray &fingerprint) const;
};

class FaceIndex {
public:
    static constexpr int defaultBusyTimeoutMs = 2000;

    // Opens `<folder>/faceindex.sqlite`, creating folder and file (owner-only
    // permissions, its journal files too) when missing. A symbolic link in the
    // file's place is never followed: the index is not used, with a notice.
    // A file of the previous format is brought to this one in place, its
    // entries kept (they get their fingerprint when next served); a file of an
    // older format is emptied and made anew in place. A damaged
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

    // What the index knows of the photo with this stamp at this absolute path,
    // under this identity (road included). An entry is served on its key alone
    // when path and whole stamp agree and the photo's file system keeps honest
    // stamps (stampRevealsReplacement(), asked once per file system and
    // object). Otherwise an entry of the same size and modification time,
    // at this path or another, is served only when the photo's content
    // fingerprint equals the entry's: on sshfs, FUSE, network shares and FAT a
    // photo replaced by another of the same size with its time set back is not
    // served, and a moved or renamed photo is.
    IndexAnswer ask(const QString &absolutePath, const FileStamp &stamp);
    // ask() settled at once: the photo's fingerprint is taken when the answer
    // depends on it.
    std::optional<IndexedPhoto> lookup(const QString &absolutePath, const FileStamp &stamp);
    // The same for the photo as it is now on disk (`photo` is stat'd again).
    std::optional<IndexedPhoto> lookup(const QFileInfo &photo);

    // Records the analysis under `stamp` and `fingerprint`: take both before
    // the photo is read, so that a change made while it was analysed leaves a
    // stale key (a later miss), never a wrong entry. An entry without a
    // fingerprint is served only on its key and never to a moved photo.
    // Replaces only this road's entry.
    // An analysis whose descriptor count or length is off is not stored. The first
    // failed write (full disk, lock held too long, read-only file) stops writing
    // for the rest of this object's life, with a notice; lookups go on.
    void store(const QString &absolutePath, const FileStamp &stamp, const QByteArray &fingerprint,
               const IndexedPhoto &analysis);
    // The same under the photo's stamp and fingerprint at the time of this call.
    void store(const QFileInfo &photo, const IndexedPhoto &analysis);

    // After a completed search of `treeRoot`: removes this road's entries below
    // it whose photo was not listed this time and no longer exists.
    void forgetMissing(const QString &treeRoot, const QStringList &listedPaths);
    // Removes every road's entries whose folder is gone from the file system
    // that held it: the folder is missing, and so are its parents up to one
    // on that same file system. A folder on a medium that is unmounted or
    // unreachable (its nearest parent lies on another file system, or cannot
    // be read) keeps its entries, as do entries stored without their file
    // system (previous format). One query and a few stat(2) calls per folder.
    void forgetGoneFolders();

private:
    enum class State { Usable, ReadOnly, Bypassed };
    enum class Inspection { Ours, Empty, Older, Foreign, Damaged, Newer, Unavailable };

    bool open(bool maySetAside);
    Inspection inspect(QString *reason);
    bool createSchema(QString *reason, bool *damaged, bool replaceOlder = false);
    bool setAside(const QString &reason);
    void bypass(const char *message, const QString &reason);
    void stopWriting(const QString &reason);
    // Runs `statement` for each of `paths` (then `road`, when given) in one
    // transaction; any failure rolls all of it back and stops writing.
    void deleteInOneStep(QSqlQuery &query, const QString &statement, const QStringList &paths,
                         const QVariant &road = QVariant());
    void closeConnection();

    bool honestStamps(const QString &absolutePath, const FileStamp &stamp);

    QString path;
    AnalysisIdentity identity;
    QHash<quint64, bool> honestDevices;  // stampRevealsReplacement() per st_dev
    int busyTimeoutMs;
    QString connectionName;
    State state = State::Bypassed;
    QStringList notices;
};

}  // namespace sortivo
