#include "index/faceindex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtEndian>
#include <algorithm>
#include <utility>

#include "faces/matchrule.h"
#include "texts/messages.h"

namespace sortivo {

namespace {

// "Srtv": tells our file from any other SQLite database.
constexpr qint64 applicationId = 0x53727476;
// The layout of the file; the analysis has its own version per entry.
// Format 1 keyed entries by size and modification time only; its entries
// cannot be trusted and are dropped. Format 2 had no content fingerprint and
// no file system per entry: both columns are added, its entries kept.
constexpr int schemaVersion = 3;
constexpr int previousSchemaVersion = 2;
// Entries of one size and modification time looked at for one photo: copies
// of one library kept side by side, or burst photos of one second on FAT.
constexpr int mostCandidates = 16;
constexpr int descriptorLength = 128;
constexpr int rectBytes = 4 * sizeof(qint32);
constexpr int descriptorBytes = descriptorLength * sizeof(float);

// SQLite's primary result codes, as the Qt driver reports them.
constexpr int sqliteError = 1;
constexpr int sqliteCorrupt = 11;
constexpr int sqliteNotADatabase = 26;

int sqliteCode(const QSqlError &error) { return error.nativeErrorCode().toInt() & 0xff; }

bool isDamage(const QSqlError &error) {
    const int code = sqliteCode(error);
    return code == sqliteCorrupt || code == sqliteNotADatabase;
}

// One short line for the log, whatever SQLite said.
QString oneLine(const QString &text) {
    constexpr int longest = 200;
    const QString line = text.simplified();
    return line.size() <= longest ? line : line.left(longest) + QStringLiteral("...");
}

QString reasonOf(const QSqlError &error) {
    const QString text = error.databaseText();
    return oneLine(text.isEmpty() ? error.text() : text);
}

QByteArray encodeFaces(const std::vector<cv::Rect> &faces) {
    std::vector<qint32> values;
    values.reserve(faces.size() * 4);
    for (const cv::Rect &face : faces)
        values.insert(values.end(), {face.x, face.y, face.width, face.height});
    QByteArray blob(static_cast<int>(values.size() * sizeof(qint32)), Qt::Uninitialized);
    // No faces: an empty vector has no data pointer to copy from, even nothing.
    if (!values.empty())
        qToLittleEndian<qint32>(values.data(), static_cast<qsizetype>(values.size()), blob.data());
    return blob;
}

std::optional<std::vector<cv::Rect>> decodeFaces(const QByteArray &blob) {
    if (blob.size() % rectBytes != 0) return std::nullopt;
    std::vector<qint32> values(static_cast<size_t>(blob.size()) / sizeof(qint32));
    if (!values.empty())
        qFromLittleEndian<qint32>(blob.constData(), static_cast<qsizetype>(values.size()),
                                  values.data());
    std::vector<cv::Rect> faces;
    for (size_t i = 0; i < values.size(); i += 4)
        faces.emplace_back(values[i], values[i + 1], values[i + 2], values[i + 3]);
    return faces;
}

QByteArray encodeDescriptors(const std::vector<FaceDescriptor> &descriptors) {
    QByteArray blob(static_cast<int>(descriptors.size()) * descriptorBytes, Qt::Uninitialized);
    char *out = blob.data();
    for (const FaceDescriptor &descriptor : descriptors) {
        qToLittleEndian<float>(&descriptor(0), descriptorLength, out);
        out += descriptorBytes;
    }
    return blob;
}

std::optional<std::vector<FaceDescriptor>> decodeDescriptors(const QByteArray &blob,
                                                             size_t expectedCount) {
    if (static_cast<size_t>(blob.size()) != expectedCount * descriptorBytes) return std::nullopt;
    std::vector<FaceDescriptor> descriptors(expectedCount, FaceDescriptor(descriptorLength));
    const char *in = blob.constData();
    for (FaceDescriptor &descriptor : descriptors) {
        qFromLittleEndian<float>(in, descriptorLength, &descriptor(0));
        in += descriptorBytes;
    }
    return descriptors;
}

size_t describedFaceCount(size_t faceCount) {
    return std::min(faceCount, static_cast<size_t>(maxFacesPerPhoto));
}

bool isConsistent(const IndexedPhoto &analysis) {
    if (analysis.verdict != PhotoVerdict::Examined)
        return analysis.faces.empty() && analysis.descriptors.empty();
    if (analysis.descriptors.size() != describedFaceCount(analysis.faces.size())) return false;
    return std::all_of(analysis.descriptors.begin(), analysis.descriptors.end(),
                       [](const FaceDescriptor &d) { return d.size() == descriptorLength; });
}

PhotoVerdict storedVerdict(PhotoVerdict verdict) {
    switch (verdict) {
        case PhotoVerdict::TooLarge:
        case PhotoVerdict::NotAFile:
            return PhotoVerdict::Unreadable;
        case PhotoVerdict::Examined:
        case PhotoVerdict::Unreadable:
        case PhotoVerdict::TooThin:
            break;
    }
    return verdict;
}

std::optional<PhotoVerdict> verdictFrom(int stored) {
    switch (stored) {
        case static_cast<int>(PhotoVerdict::Examined):
            return PhotoVerdict::Examined;
        case static_cast<int>(PhotoVerdict::Unreadable):
            return PhotoVerdict::Unreadable;
        case static_cast<int>(PhotoVerdict::TooThin):
            return PhotoVerdict::TooThin;
        default:
            return std::nullopt;
    }
}

// Descriptors are personal data: nobody but the owner reads the file.
constexpr mode_t ownerReadWrite = S_IRUSR | S_IWUSR;

enum class Entry { Missing, RegularFile, Link, Other };

Entry entryAt(const QByteArray &name, struct stat *status) {
    if (::lstat(name.constData(), status) != 0) return Entry::Missing;
    if (S_ISLNK(status->st_mode)) return Entry::Link;
    return S_ISREG(status->st_mode) ? Entry::RegularFile : Entry::Other;
}

// Takes away group and other rights from a regular file, never through a
// link; never adds a right the owner removed.
void restrictToOwner(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (entryAt(name, &status) != Entry::RegularFile) return;
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::chmod(name.constData(), status.st_mode & S_IRWXU);
}

// A stale journal applied to a fresh file would corrupt it, so the journal files
// travel with the main file.
const QStringList journalSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm")};

QAtomicInteger<quint64> connectionCounter;

// Binds what an entry's analysis depends on besides the photo: road, cascade
// hash, model hash, analysis version, in this order.
void bindIdentity(QSqlQuery &query, const AnalysisIdentity &identity) {
    query.addBindValue(identity.road);
    query.addBindValue(identity.cascadeHash);
    query.addBindValue(identity.modelHash);
    query.addBindValue(identity.version);
}

// SQLite's integers are signed 64-bit: inode and device keep their bits as they are.
qint64 asStored(quint64 value) { return static_cast<qint64>(value); }

std::optional<IndexedPhoto> entryFrom(const QVariant &storedVerdict, const QVariant &storedFaces,
                                      const QVariant &storedDescriptors) {
    bool numeric = false;
    const std::optional<PhotoVerdict> verdict = verdictFrom(storedVerdict.toInt(&numeric));
    if (!numeric || !verdict) return std::nullopt;
    const std::optional<std::vector<cv::Rect>> faces = decodeFaces(storedFaces.toByteArray());
    if (!faces) return std::nullopt;
    const std::optional<std::vector<FaceDescriptor>> descriptors =
        decodeDescriptors(storedDescriptors.toByteArray(), describedFaceCount(faces->size()));
    if (!descriptors) return std::nullopt;
    IndexedPhoto entry;
    entry.verdict = *verdict;
    entry.faces = *faces;
    entry.descriptors = *descriptors;
    if (!isConsistent(entry)) return std::nullopt;
    return entry;
}

// Whether the folder is missing and so are its parents up to the nearest one
// that exists, which lies on `device`: the folder went away from the file
// system that held it. A folder that cannot be looked at, or whose nearest
// parent is on another file system (a mount point left behind, the folder a
// medium is mounted on), may come back.
bool goneFromItsFileSystem(const QString &folder, quint64 device) {
    QString at = folder;
    for (bool first = true;; first = false) {
        struct stat status;
        if (::stat(QFile::encodeName(at).constData(), &status) == 0)
            return !first && static_cast<quint64>(status.st_dev) == device;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        const int slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || at == QLatin1String("/")) return false;
        at = slash == 0 ? QStringLiteral("/") : at.left(slash);
    }
}

}  // namespace

const IndexCandidate *IndexAnswer::match(const QByteArray &fingerprint) const {
    if (fingerprint.isEmpty()) return nullptr;
    for (const IndexCandidate &candidate : byContent)
        if (candidate.fingerprint == fingerprint) return &candidate;
    return nullptr;
}

FaceIndex::FaceIndex(const QString &folder, const AnalysisIdentity &identity, int busyTimeoutMs)
    : path(QDir(folder).absoluteFilePath(QString::fromLatin1(faceIndexFileName))),
      identity(identity),
      busyTimeoutMs(busyTimeoutMs),
      connectionName(QStringLiteral("sortivo-faceindex-%1").arg(++connectionCounter)) {
    QString obstacle;
    if (identity.cascadeHash.isEmpty() || identity.modelHash.isEmpty())
        obstacle = QStringLiteral("the cascade or model file could not be read");
    else if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        obstacle = QStringLiteral("Qt's SQLite driver is not installed");
    else if (!QDir().mkpath(folder))
        obstacle = QStringLiteral("the folder cannot be created");
    if (!obstacle.isEmpty()) {
        bypass(messages::faceIndexUnavailable, obstacle);
        return;
    }
    // A file set aside is replaced once; a second bad file in a row is left alone.
    if (!open(true)) open(false);
}

FaceIndex::~FaceIndex() { closeConnection(); }

QStringList FaceIndex::takeNotices() { return std::exchange(notices, {}); }

void FaceIndex::closeConnection() {
    if (!QSqlDatabase::contains(connectionName)) return;
    QSqlDatabase::database(connectionName, false).close();
    QSqlDatabase::removeDatabase(connectionName);
}

void FaceIndex::bypass(const char *message, const QString &reason) {
    state = State::Bypassed;
    closeConnection();
    notices << messages::text(message) + path + messages::text(messages::faceIndexReason) + reason;
}

void FaceIndex::stopWriting(const QString &reason) {
    state = State::ReadOnly;
    notices << messages::text(messages::faceIndexWriteFailed) + path +
                   messages::text(messages::faceIndexReason) + reason;
}

// True when finished, usable or bypassed; false when the file was set aside and
// a fresh one should be tried.
bool FaceIndex::open(bool maySetAside) {
    // SQLite follows a link at the file or its journals: the index would be
    // written into another file of the user's, or made where the link points.
    for (const QString &suffix : QStringList{QString()} + journalSuffixes) {
        struct stat status;
        const Entry entry = entryAt(QFile::encodeName(path + suffix), &status);
        if (entry == Entry::Link) {
            bypass(messages::faceIndexLink, QStringLiteral("a symbolic link: ") + path + suffix);
            return true;
        }
        if (entry == Entry::Other) {
            bypass(messages::faceIndexUnavailable,
                   QStringLiteral("not a regular file: ") + path + suffix);
            return true;
        }
    }
    // Made here, not by SQLite, so that it never exists with wider rights than
    // the owner's; SQLite gives its journal files the rights of the file. An
    // empty file is an empty database.
    const int made = ::open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerReadWrite);
    if (made >= 0) ::close(made);
    for (const QString &suffix : QStringList{QString()} + journalSuffixes)
        restrictToOwner(path + suffix);

    QString openFailure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        if (!db.open()) openFailure = reasonOf(db.lastError());
    }
    if (!openFailure.isEmpty()) {
        bypass(messages::faceIndexUnavailable, openFailure);
        return true;
    }

    QString reason;
    Inspection inspection = inspect(&reason);
    if (inspection == Inspection::Empty || inspection == Inspection::Older) {
        bool damaged = false;
        if (createSchema(&reason, &damaged, inspection == Inspection::Older))
            inspection = inspect(&reason);
        else if (damaged)
            inspection = Inspection::Damaged;
        else
            inspection = Inspection::Unavailable;
    }
    switch (inspection) {
        case Inspection::Ours: {
            QSqlQuery pragmas(QSqlDatabase::database(connectionName, false));
            // WAL lets readers and one writer work at once; NORMAL syncs at
            // checkpoints only, which WAL keeps safe against crashes. A file that
            // cannot switch (read-only) still serves lookups in its own mode.
            pragmas.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            pragmas.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            state = State::Usable;
            return true;
        }
        case Inspection::Newer:
            bypass(messages::faceIndexNewer, reason);
            return true;
        case Inspection::Foreign:
        case Inspection::Damaged:
            closeConnection();
            if (maySetAside && setAside(reason)) return false;
            break;
        case Inspection::Empty:
        case Inspection::Older:
        case Inspection::Unavailable:
            break;
    }
    bypass(messages::faceIndexUnavailable, reason);
    return true;
}

FaceIndex::Inspection FaceIndex::inspect(QString *reason) {
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    auto failure = [&]() {
        *reason = reasonOf(query.lastError());
        return isDamage(query.lastError()) ? Inspection::Damaged : Inspection::Unavailable;
    };

    // One statement, so one snapshot: another program creating the file at this
    // moment is seen either before or after, never half done.
    if (!query.exec(QStringLiteral("SELECT (SELECT application_id FROM pragma_application_id), "
                                   "(SELECT user_version FROM pragma_user_version), "
                                   "(SELECT count(*) FROM sqlite_master)")) ||
        !query.next())
        return failure();
    const qint64 appId = query.value(0).toLongLong(), version = query.value(1).toLongLong(),
                 objects = query.value(2).toLongLong();
    if (appId == 0 && version == 0 && objects == 0) return Inspection::Empty;
    if (appId != applicationId) {
        *reason = QStringLiteral("not a face index");
        return Inspection::Foreign;
    }
    if (version > schemaVersion) {
        *reason = QStringLiteral("format %1, this program reads format %2")
                      .arg(version)
                      .arg(schemaVersion);
        return Inspection::Newer;
    }
    if (version < schemaVersion) {
        *reason = QStringLiteral("format %1 is no longer read").arg(version);
        return version >= 1 && objects > 0 ? Inspection::Older : Inspection::Foreign;
    }
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) return failure();
    if (query.value(0).toString() != QLatin1String("ok")) {
        *reason = oneLine(query.value(0).toString());
        return Inspection::Damaged;
    }
    // Our mark on a file without our table, or with other columns, is damage too.
    if (!query.exec(QStringLiteral("SELECT path, road, size, mtime, inode, ctime, cascade_hash, "
                                   "model_hash, analysis_version, verdict, faces, descriptors, "
                                   "fingerprint, device FROM photos LIMIT 0"))) {
        if (sqliteCode(query.lastError()) != sqliteError) return failure();
        *reason = reasonOf(query.lastError());
        return Inspection::Damaged;
    }
    return Inspection::Ours;
}

bool FaceIndex::createSchema(QString *reason, bool *damaged, bool replaceOlder) {
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    auto fail = [&]() {
        *reason = reasonOf(query.lastError());
        *damaged = isDamage(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // IMMEDIATE takes the write lock first, so two programs creating the file at
    // once wait for each other instead of failing.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) return fail();
    if (replaceOlder) {
        // Another program may have made the file anew while this one waited.
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) return fail();
        const qint64 version = query.value(0).toLongLong();
        query.finish();
        if (version > schemaVersion) {
            query.exec(QStringLiteral("ROLLBACK"));
            return true;  // inspected again, and left alone
        }
        if (version == previousSchemaVersion) {
            // Adding a column rewrites nothing: the entries stay as they are.
            if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                           "'table' AND name = 'photos'")) ||
                !query.next())
                return fail();
            const bool hasTable = query.value(0).toLongLong() > 0;
            query.finish();
            if (hasTable &&
                (!query.exec(QStringLiteral("ALTER TABLE photos ADD COLUMN fingerprint BLOB")) ||
                 !query.exec(QStringLiteral("ALTER TABLE photos ADD COLUMN device INTEGER"))))
                return fail();
        } else if (version < schemaVersion &&
                   !query.exec(QStringLiteral("DROP TABLE IF EXISTS photos"))) {
            return fail();
        }
    }
    const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS photos ("
                       "path TEXT NOT NULL, road INTEGER NOT NULL, size INTEGER NOT NULL, "
                       "mtime INTEGER NOT NULL, inode INTEGER NOT NULL, ctime INTEGER NOT NULL, "
                       "cascade_hash BLOB NOT NULL, model_hash BLOB NOT NULL, "
                       "analysis_version INTEGER NOT NULL, verdict INTEGER NOT NULL, "
                       "faces BLOB, descriptors BLOB, fingerprint BLOB, device INTEGER, "
                       "PRIMARY KEY (path, road))"),
        // A moved photo is found by its size and modification time first.
        QStringLiteral("CREATE INDEX IF NOT EXISTS photos_by_size ON photos (size, mtime)"),
        QStringLiteral("PRAGMA application_id=%1").arg(applicationId),
        QStringLiteral("PRAGMA user_version=%1").arg(schemaVersion),
        QStringLiteral("COMMIT"),
    };
    for (const QString &statement : statements)
        if (!query.exec(statement)) return fail();
    return true;
}

bool FaceIndex::setAside(const QString &reason) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString brokenPath = path + QStringLiteral(".broken-") + stamp;
    for (int n = 1; QFile::exists(brokenPath); ++n)
        brokenPath = path + QStringLiteral(".broken-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path, brokenPath)) return !QFile::exists(path);  // another program did it
    for (const QString &suffix : journalSuffixes) {
        if (QFile::exists(path + suffix) && !QFile::rename(path + suffix, brokenPath + suffix))
            QFile::remove(path + suffix);
    }
    notices << messages::text(messages::faceIndexSetAside) + brokenPath +
                   messages::text(messages::faceIndexReason) + reason;
    return true;
}

bool FaceIndex::honestStamps(const QString &absolutePath, const FileStamp &stamp) {
    const auto known = honestDevices.constFind(stamp.device);
    if (known != honestDevices.constEnd()) return *known;
    const bool honest = stampRevealsReplacement(absolutePath);
    honestDevices.insert(stamp.device, honest);
    return honest;
}

IndexAnswer FaceIndex::ask(const QString &absolutePath, const FileStamp &stamp) {
    IndexAnswer answer;
    if (state == State::Bypassed || !stamp.valid()) return answer;
    const bool honest = honestStamps(absolutePath, stamp);

    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    // The entry at this path first: on an honest file system its stamp settles it.
    query.prepare(QStringLiteral(
        "SELECT path, inode, ctime, fingerprint, verdict, faces, descriptors FROM photos "
        "WHERE size = ? AND mtime = ? AND road = ? AND cascade_hash = ? AND model_hash = ? AND "
        "analysis_version = ? AND (path = ? OR fingerprint IS NOT NULL) "
        "ORDER BY path = ? DESC LIMIT ?"));
    query.addBindValue(stamp.size);
    query.addBindValue(stamp.mtimeNs);
    bindIdentity(query, identity);
    query.addBindValue(absolutePath);
    query.addBindValue(absolutePath);
    query.addBindValue(mostCandidates + 1);
    if (!query.exec()) {
        bypass(messages::faceIndexReadFailed, reasonOf(query.lastError()));
        return answer;
    }
    while (query.next()) {
        const std::optional<IndexedPhoto> entry =
            entryFrom(query.value(4), query.value(5), query.value(6));
        if (!entry) continue;
        const bool sameStamp = query.value(0).toString() == absolutePath &&
                               query.value(1).toLongLong() == asStored(stamp.inode) &&
                               query.value(2).toLongLong() == stamp.ctimeNs;
        const QByteArray fingerprint = query.value(3).toByteArray();
        if (sameStamp && honest) {
            answer.known = *entry;
            answer.knownHasFingerprint = !fingerprint.isEmpty();
            answer.byContent.clear();
            break;
        }
        if (!fingerprint.isEmpty()) answer.byContent.push_back({fingerprint, *entry, sameStamp});
    }
    return answer;
}

std::optional<IndexedPhoto> FaceIndex::lookup(const QFileInfo &photo) {
    const QString absolutePath = photo.absoluteFilePath();
    return lookup(absolutePath, fileStamp(absolutePath));
}

std::optional<IndexedPhoto> FaceIndex::lookup(const QString &absolutePath, const FileStamp &stamp) {
    IndexAnswer answer = ask(absolutePath, stamp);
    if (answer.known || answer.byContent.empty()) return std::move(answer.known);
    const QByteArray fingerprint = contentFingerprint(absolutePath);
    // A photo changed while it was fingerprinted is no longer the one asked about.
    if (fileStamp(absolutePath) != stamp) return std::nullopt;
    const IndexCandidate *candidate = answer.match(fingerprint);
    if (!candidate) return std::nullopt;
    return candidate->analysis;
}

void FaceIndex::store(const QFileInfo &photo, const IndexedPhoto &analysis) {
    const QString absolutePath = photo.absoluteFilePath();
    const FileStamp stamp = fileStamp(absolutePath);
    store(absolutePath, stamp, contentFingerprint(absolutePath), analysis);
}

void FaceIndex::store(const QString &absolutePath, const FileStamp &stamp,
                      const QByteArray &fingerprint, const IndexedPhoto &analysis) {
    if (state != State::Usable || !isConsistent(analysis) || !stamp.valid()) return;

    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO photos (path, size, mtime, inode, ctime, road, cascade_hash, "
        "model_hash, analysis_version, verdict, faces, descriptors, fingerprint, device) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(absolutePath);
    query.addBindValue(stamp.size);
    query.addBindValue(stamp.mtimeNs);
    query.addBindValue(asStored(stamp.inode));
    query.addBindValue(stamp.ctimeNs);
    bindIdentity(query, identity);
    query.addBindValue(static_cast<int>(storedVerdict(analysis.verdict)));
    query.addBindValue(encodeFaces(analysis.faces));
    query.addBindValue(encodeDescriptors(analysis.descriptors));
    query.addBindValue(fingerprint.isEmpty() ? QVariant(QVariant::ByteArray)
                                             : QVariant(fingerprint));
    query.addBindValue(asStored(stamp.device));
    if (!query.exec()) stopWriting(reasonOf(query.lastError()));
}

void FaceIndex::forgetMissing(const QString &treeRoot, const QStringList &listedPaths) {
    if (state != State::Usable) return;
    QString prefix = QDir(treeRoot).absolutePath();
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    // Every path that starts with "<root>/" sorts between it and "<root>0".
    const QString prefixEnd = prefix.chopped(1) + QLatin1Char('0');

    QSet<QString> listed;
    for (const QString &listedPath : listedPaths)
        listed.insert(QFileInfo(listedPath).absoluteFilePath());

    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    query.prepare(
        QStringLiteral("SELECT path FROM photos WHERE path >= ? AND path < ? AND road = ?"));
    query.addBindValue(prefix);
    query.addBindValue(prefixEnd);
    query.addBindValue(identity.road);
    if (!query.exec()) return stopWriting(reasonOf(query.lastError()));
    QStringList gone;
    while (query.next()) {
        const QString indexed = query.value(0).toString();
        if (!listed.contains(indexed) && !QFileInfo::exists(indexed)) gone << indexed;
    }
    query.finish();
    deleteInOneStep(query, QStringLiteral("DELETE FROM photos WHERE path = ? AND road = ?"), gone,
                    identity.road);
}

void FaceIndex::forgetGoneFolders() {
    if (state != State::Usable) return;
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    if (!query.exec(QStringLiteral("SELECT path, device FROM photos WHERE device IS NOT NULL")))
        return stopWriting(reasonOf(query.lastError()));
    // Each folder and file system looked at once, however many photos it holds.
    QHash<std::pair<QString, quint64>, QStringList> folders;
    while (query.next()) {
        const QString photo = query.value(0).toString();
        const int slash = photo.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) continue;
        folders[{photo.left(slash), static_cast<quint64>(query.value(1).toLongLong())}] << photo;
    }
    query.finish();
    QStringList gone;
    for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder)
        if (goneFromItsFileSystem(folder.key().first, folder.key().second)) gone << folder.value();
    deleteInOneStep(query, QStringLiteral("DELETE FROM photos WHERE path = ?"), gone);
}

void FaceIndex::deleteInOneStep(QSqlQuery &query, const QString &statement,
                                const QStringList &paths, const QVariant &road) {
    if (paths.isEmpty()) return;
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return stopWriting(reasonOf(query.lastError()));
    query.prepare(statement);
    for (const QString &path : paths) {
        query.addBindValue(path);
        if (road.isValid()) query.addBindValue(road);
        if (!query.exec()) {
            const QString reason = reasonOf(query.lastError());
            query.exec(QStringLiteral("ROLLBACK"));
            return stopWriting(reason);
        }
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        const QString reason = reasonOf(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        stopWriting(reason);
    }
}

}  // namespace sortivo
