// The face index: which photos hit, that entries come back bit for bit, and
// that no damaged, foreign, locked, read-only, full or shared file makes a
// lookup lie or the program fail.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QtTest>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <random>

#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "faces/matchrule.h"
#include "index/faceindex.h"
#include "testfiles.h"
#include "texts/messages.h"

using namespace sortivo;

namespace {

// main compares the first argument with this, and runWriters passes it when it starts the test's
// own executable again, so parent and child agree on one spelling.
const QString writerSwitch = QStringLiteral("--index-writer");
// Passed to FaceIndex by the locked-file case, where a store has to wait out a lock that is not
// released; the wait is paid in full there, so it is kept to a fifth of a second.
constexpr int shortBusyTimeoutMs = 200;

// Hashes two short strings where real use would hash files, so a case can change one part of the
// identity by changing one word. The road is left at its default, which roadsKeepEntriesOfTheirOwn
// expects to find in the table as 0.
AnalysisIdentity identityOf(const char *cascade, const char *model, int version = 1) {
    return {QCryptographicHash::hash(cascade, QCryptographicHash::Sha256),
            QCryptographicHash::hash(model, QCryptographicHash::Sha256), version};
}

// The child process builds its index with this same value. Were the two to differ, the parent's
// lookups would miss all that the writers stored.
const AnalysisIdentity usualIdentity = identityOf("cascade", "model");

// An analysis worked out from `seed` alone, so that another process can make
// the same one: 0 to 10 faces, descriptors for the first eight.
IndexedPhoto syntheticAnalysis(unsigned seed) {
    // A fixed seed gives the same generator sequence in each process. The float distribution below
    // is not fixed by the C++ standard, but both processes run the same executable, so the values
    // still agree.
    std::mt19937 random(seed);
    // The verdict stays at its default; only faces and descriptors are filled in.
    IndexedPhoto analysis;
    // Seed 3 gives three faces, seed 10 gives ten, and seed 11 wraps round to none, so a run of
    // consecutive seeds also covers photos without faces.
    const int faceCount = static_cast<int>(seed % 11);
    for (int i = 0; i < faceCount; ++i) {
        // The draws happen in this order, x before y, then the side. Reordering them changes every
        // analysis after the first draw, though equally for both processes.
        const int x = static_cast<int>(random() % 1400), y = static_cast<int>(random() % 900);
        // Squares with a side of 20 to 319; width and height are the same number.
        const int side = 20 + static_cast<int>(random() % 300);
        analysis.faces.emplace_back(x, y, side, side);
    }
    std::uniform_real_distribution<float> value(-0.3f, 0.3f);
    // One descriptor per face up to the limit is the shape the index accepts: seed 9 gives nine
    // faces and eight descriptors. Any other count is refused by store, see
    // inconsistentAnalysisIsNotStored.
    for (int i = 0; i < std::min(faceCount, maxFacesPerPhoto); ++i) {
        FaceDescriptor descriptor(128);
        for (long k = 0; k < descriptor.size(); ++k) descriptor(k) = value(random);
        analysis.descriptors.push_back(descriptor);
    }
    return analysis;
}

// Equal down to the bits of every float, NaN payloads and signed zeros included.
bool identical(const IndexedPhoto &a, const IndexedPhoto &b) {
    // Vector comparison, so the order of the faces counts as well as their rectangles.
    if (a.verdict != b.verdict || a.faces != b.faces) return false;
    if (a.descriptors.size() != b.descriptors.size()) return false;
    for (size_t i = 0; i < a.descriptors.size(); ++i) {
        const FaceDescriptor &x = a.descriptors[i], &y = b.descriptors[i];
        // Must come before the byte comparison, which reads as many floats from y as x has.
        if (x.size() != y.size()) return false;
        // Comparing floats with == would call a NaN different from itself and -0.0 equal to 0.0,
        // wrong both ways for a bit-for-bit check. Taking the address of element 0 requires a
        // descriptor that is not empty.
        if (std::memcmp(&x(0), &y(0), sizeof(float) * static_cast<size_t>(x.size())) != 0)
            return false;
    }
    return true;
}

// Text for the failure message of QVERIFY2. It takes the optional itself, so a miss can be
// described without touching a missing value.
QString describe(const std::optional<IndexedPhoto> &entry) {
    if (!entry) return QStringLiteral("miss");
    return QStringLiteral("hit: verdict %1, %2 faces, %3 descriptors")
        .arg(static_cast<int>(entry->verdict))
        .arg(entry->faces.size())
        .arg(entry->descriptors.size());
}

// Eleven bytes of the path's own: no two stand-ins share a fingerprint.
QByteArray standInContent(const QString &path) {
    return QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(11);
}

// Writes a small stand-in photo; the index reads nothing of it but its
// fingerprint. Without `content`, one of its own.
QFileInfo makePhoto(const QString &path, const QByteArray &content = QByteArray()) {
    // Empty content means "none given", so an empty photo can't be made this way. A failed write
    // returns a default QFileInfo, whose exists() is false; that is what callers check. Callers
    // also pass paths in subfolders they have not made, and leave those to writeFile.
    if (!writeFile(path, content.isEmpty() ? standInContent(path) : content)) return QFileInfo();
    return QFileInfo(path);
}

// Opening for reading and writing keeps the content, where WriteOnly would truncate it, and
// setFileTime needs an open file. Setting the modification time also moves the inode's change
// time, which this can't set back.
bool setModified(const QString &path, const QDateTime &time) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(time, QFileDevice::FileModificationTime);
}

QString indexPath(const QString &folder) {
    return folder + QLatin1Char('/') + QLatin1String(faceIndexFileName);
}

// Sorted by name, so that callers who look at the first entry get the same one each time.
QStringList setAsideFiles(const QString &folder) {
    return QDir(folder).entryList({QLatin1String(faceIndexFileName) + QStringLiteral(".broken-*")},
                                  QDir::Files, QDir::Name);
}

// Demands exactly one notice, which also keeps first() from being called on an empty list. Only
// the beginning is compared, because the notices go on with a path that differs from case to case.
bool startsWithMessage(const QStringList &notices, const char *message) {
    return notices.size() == 1 && notices.first().startsWith(messages::text(message));
}

// A connection of the test's own to the index file, beside the one under test.
class RawConnection {
public:
    // Qt keeps connections in a registry by name, and adding a second one under a used name would
    // replace the first. The running number lets several of these live side by side.
    explicit RawConnection(const QString &file, const QString &options = QString())
        : name(QStringLiteral("raw-%1").arg(++count)) {
        // This handle ends with the constructor. One kept as a member would still be in use when
        // the destructor removes the connection, and Qt warns about that. The other methods fetch
        // a handle by name for the same reason.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(options);
        opened = db.open();
    }
    ~RawConnection() {
        // The temporary handle is gone by the end of this statement, so removeDatabase finds the
        // connection unused. The false keeps Qt from opening a closed connection just to fetch it.
        // An open transaction is rolled back by the close.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    bool isOpen() const { return opened; }
    // Runs every statement; false at the first failure.
    bool run(const QStringList &statements) {
        // Statements run one by one on the same connection, so a BEGIN in the list holds until a
        // COMMIT or until this object goes away. Without a BEGIN each is committed on its own.
        QSqlQuery query(QSqlDatabase::database(name, false));
        for (const QString &statement : statements) {
            if (!query.exec(statement)) {
                // The caller's QVERIFY only shows that run() was false; this line tells which
                // statement failed and why.
                qWarning() << statement << query.lastError().text();
                return false;
            }
        }
        return true;
    }
    // First column of the first row. A failed statement, an empty result and a NULL all come back
    // as an empty string, so a comparison with a value that isn't empty catches them too.
    QString firstValue(const QString &statement) {
        QSqlQuery query(QSqlDatabase::database(name, false));
        return query.exec(statement) && query.next() ? query.value(0).toString() : QString();
    }

private:
    // Counts up and is not lowered when a connection closes, so a name is not used twice within
    // the process.
    static inline int count = 0;
    QString name;
    bool opened = false;
};

// SQLite answers "ok" for a sound file and otherwise lists what it found; the caller gets the
// first line of that. The connection is closed again before the function returns.
QString integrityOf(const QString &file) {
    RawConnection raw(file);
    return raw.firstValue(QStringLiteral("PRAGMA integrity_check"));
}

// QFile::permissions also reports what the current user may do, as separate ReadUser, WriteUser
// and ExeUser flags. They are masked out so that exact comparison sees nothing but the nine mode
// bits.
QFileDevice::Permissions permissionBits(const QString &path) {
    constexpr QFileDevice::Permissions visible =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return QFile::permissions(path) & visible;
}

// Mode 0600, what the index file and its journals are expected to have.
constexpr QFileDevice::Permissions ownerReadWrite =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions everyoneRead =
    QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
// Mode 0666: used to check that rights which are too wide get narrowed, and to rule out the file's
// own rights as the cause when a folder is read-only.
constexpr QFileDevice::Permissions everyoneReadWrite =
    everyoneRead | QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
// Mode 0555: a folder that can be listed and entered but takes no new files.
constexpr QFileDevice::Permissions everyoneReadEnter =
    everyoneRead | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
constexpr QFileDevice::Permissions everyoneAll = everyoneReadWrite | everyoneReadEnter;

// Root passes every permission check, so a read-only file is only read-only to
// another user: for as long as this lives, root acts as "nobody".
class ActingAsOtherUser {
public:
    // Only the effective user changes. The real user stays root, and that is what allows the way
    // back. Run by an ordinary user this does nothing, since the owner of the files is already
    // bound by their missing write bit.
    ActingAsOtherUser() : switched(geteuid() == 0 && seteuid(nobody) == 0) {}
    ~ActingAsOtherUser() {
        // The tests after this one would go on as the other user and fail for no visible reason,
        // so the whole run ends here.
        if (switched && seteuid(0) != 0) qFatal("cannot become root again");
    }

private:
    static constexpr uid_t nobody = 65534;
    bool switched;
};

// Takes an index back to the previous format: no fingerprint, no file system,
// no index by size.
bool makePreviousFormat(const QString &file) {
    RawConnection raw(file);
    // The order matters: SQLite refuses to drop a column that an index uses, so the index goes
    // first. The version number comes last because run() stops at the first failure, so the file
    // only claims format 2 once the columns are gone.
    return raw.run({QStringLiteral("DROP INDEX photos_by_size"),
                    QStringLiteral("ALTER TABLE photos DROP COLUMN fingerprint"),
                    QStringLiteral("ALTER TABLE photos DROP COLUMN device"),
                    QStringLiteral("PRAGMA user_version=2")});
}

// While it lives, stamps look as sshfs reports them (see setFuseLikeStampsForTesting).
class FuseLikeStamps {
public:
    // The switch is global to the process and also affects FaceIndex objects that already exist.
    // Passing false lets a data-driven case declare the guard in every row and turn it on in some.
    explicit FuseLikeStamps(bool on = true) : on(on) { setFuseLikeStampsForTesting(on); }
    ~FuseLikeStamps() {
        // Turns the switch off and does not restore an earlier state, so two of these that are
        // both on must not be nested: the inner one would end the outer one's effect.
        if (on) setFuseLikeStampsForTesting(false);
    }

private:
    bool on;
};

// The photos of the two-writer and full-disk cases: photo-<n>.jpg, analysis from n.
QString writerPhotoName(int n) { return QStringLiteral("photo-%1.jpg").arg(n); }

}  // namespace

// ---- the child process ------------------------------------------------------

// `--index-writer INDEX_FOLDER PHOTO_FOLDER COUNT forward|backward [FILE_SIZE_LIMIT]`
// stores every photo's analysis, checking each by a lookup, and prints one line
// per photo it stored ("stored NAME") and per notice ("notice TEXT"). Exits 1
// when a lookup after a successful store misses or differs.
int runIndexWriter(const QStringList &arguments) {
    // Element 0 is the switch itself, so four more are required. Exit code 2 means the writer
    // could not start its work, as opposed to 1 for a wrong lookup; runWriters counts both as
    // failures.
    if (arguments.size() < 5) return 2;
    const QString indexFolder = arguments.at(1), photoFolder = arguments.at(2);
    const int count = arguments.at(3).toInt();
    // Any word other than "backward" means forward.
    const bool backward = arguments.at(4) == QLatin1String("backward");
    if (arguments.size() > 5) {
        // Writes past the limit fail with EFBIG, as on a full disk, instead of
        // ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit holds for each file on its own, so the database and its write-ahead log may
        // each grow to that many bytes. Standard output is a pipe here and is not limited.
        const rlim_t limit = arguments.at(5).toULongLong();
        const rlimit fileSize{limit, limit};
        // Has to happen before the index is opened, so that all of its writes fall under the
        // limit. Lowering the hard limit too means the process can't raise it again unless
        // privileged.
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 2;
    }
    QTextStream out(stdout);
    FaceIndex index(indexFolder, usualIdentity);
    int failures = 0;
    // Turns false with the first notice. From then on stores are still attempted, but they are no
    // longer expected to be found afterwards.
    bool writing = true;
    for (int i = 0; i < count; ++i) {
        // With 600 photos the backward writer begins at photo 599 and ends at 0, so two writers
        // meet around the middle and each then comes to photos the other has already stored.
        const int n = backward ? count - 1 - i : i;
        const QFileInfo photo(photoFolder + QLatin1Char('/') + writerPhotoName(n));
        const IndexedPhoto analysis = syntheticAnalysis(static_cast<unsigned>(n));
        // A hit here means the other process got to this photo first. Its entry must equal our
        // own, since the analysis depends on n alone. This check goes on even after writing has
        // stopped.
        const std::optional<IndexedPhoto> before = index.lookup(photo);
        if (before && !identical(*before, analysis)) ++failures;
        // Called even when writing has already failed: a second notice would be printed as a
        // second line, and fullDiskStopsWritingAndKeepsTheFileWhole insists on one.
        index.store(photo, analysis);
        for (const QString &notice : index.takeNotices()) {
            out << "notice " << notice << '\n';
            writing = false;
        }
        if (!writing) continue;
        // The line is printed only for an entry that was read back and found equal, so the parent
        // may hold the file to each "stored" line.
        const std::optional<IndexedPhoto> after = index.lookup(photo);
        if (after && identical(*after, analysis))
            out << "stored " << photo.fileName() << '\n';
        else
            ++failures;
    }
    // A write that failed with a notice is not counted as a failure, so the full-disk writer is
    // expected to exit with 0.
    return failures == 0 ? 0 : 1;
}

// ---- the tests ----------------------------------------------------------------

class TestFaceIndex : public QObject {
    Q_OBJECT

private:
    // Removes its folder when the test object is destroyed, which needs the rights on the folders
    // inside it to be intact; see cleanup.
    QTemporaryDir sandbox;
    QString folder;  // the working folder the index lives in
    QString photos;  // a photo tree
    // Analyses of real photos by fixture name, kept because detection and description are slow. A
    // std::map leaves its elements in place on insertion, so the references realAnalysis returns
    // stay valid.
    std::map<QString, IndexedPhoto> realAnalyses;
    // Loaded by realAnalysis on first use, so a run of cases without real photos does not load the
    // model.
    FaceDescriber describer;

    QString photoPath(const QString &name) const { return photos + QLatin1Char('/') + name; }
    const IndexedPhoto &realAnalysis(const QString &fixture);
    QStringList runWriters(int count, const QStringList &orders, const QString &fileSizeLimit,
                           bool *allPassed);

private slots:
    // QtTest calls this once before all cases, and init and cleanup around each data row rather
    // than around each function. A slot ending in _data supplies the rows of the slot it is named
    // after.
    void initTestCase();
    void init();
    void cleanup();

    void lookupHitsOnlyWhenEveryKeyPartAgrees_data();
    void lookupHitsOnlyWhenEveryKeyPartAgrees();
    void entriesComeBackBitForBit_data();
    void entriesComeBackBitForBit();
    void inconsistentAnalysisIsNotStored_data();
    void inconsistentAnalysisIsNotStored();
    void failedReadingIsKeptAsUnreadable_data();
    void failedReadingIsKeptAsUnreadable();
    void malformedEntryIsAMiss_data();
    void malformedEntryIsAMiss();

    void damagedOrForeignFileIsSetAside_data();
    void damagedOrForeignFileIsSetAside();
    void newerFormatIsLeftAloneAndNotUsed();
    void olderFormatIsMadeAnew();
    void previousFormatKeepsItsEntries();
    void roadsKeepEntriesOfTheirOwn();
    void linkAtIndexIsNeverFollowed_data();
    void linkAtIndexIsNeverFollowed();
    void fileIsOwnerOnly_data();
    void fileIsOwnerOnly();
    void readOnlyIndex_data();
    void readOnlyIndex();
    void lockedIndex_data();
    void lockedIndex();
    void twoProcessesWriteAtOnce();
    void fullDiskStopsWritingAndKeepsTheFileWhole();

    void untrustedStampIsBackedByTheContent_data();
    void untrustedStampIsBackedByTheContent();
    void movedPhotoIsServedByItsContent_data();
    void movedPhotoIsServedByItsContent();

    void forgetMissingRemovesOnlyVanishedPhotosOfTheTree();
    void forgetGoneFoldersSparesAbsentMedia_data();
    void forgetGoneFoldersSparesAbsentMedia();
    void fileContentHash_data();
    void fileContentHash();
    void fileContentHashFollowsEveryChange();
};

void TestFaceIndex::initTestCase() {
    QVERIFY(sandbox.isValid());
    // Nothing here may touch the real Documents folder.
    qputenv("HOME", QFile::encodeName(sandbox.path()));
    // Checked once up front: without the SQLite driver nearly every case would fail, each with a
    // message that points elsewhere.
    QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")));
}

void TestFaceIndex::init() {
    static int round = 0;
    // A new number for each row gives every row its own empty folders, so no index or photo is
    // carried over from one row to the next.
    const QString base = sandbox.path() + QStringLiteral("/case-%1").arg(++round);
    folder = base + QStringLiteral("/Documents/Sortivo");
    photos = base + QStringLiteral("/photos");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(photos));
}

// QtTest runs this also after a case that failed and returned early, so a folder left read-only in
// the middle of a case is opened again.
void TestFaceIndex::cleanup() {
    // Cases that take rights away give them back, so the sandbox can be removed.
    QFile::setPermissions(folder, everyoneAll);
}

// Returns the analysis of a fixture photo, computed with the program's own detector and describer
// on the first request and taken from the map afterwards.
const IndexedPhoto &TestFaceIndex::realAnalysis(const QString &fixture) {
    auto known = realAnalyses.find(fixture);
    if (known != realAnalyses.end()) return known->second;
    if (!describer.loaded()) describer.load();
    cv::CascadeClassifier cascade;
    // QVERIFY can't be used here: it returns without a value, and this function has to return a
    // reference. Without the cascade there is nothing to return, so the run ends.
    if (!loadFaceCascade(cascade)) qFatal("the cascade is missing from the run folder");
    const cv::Mat reduced =
        reducePhoto(cv::imread(localPath(QStringLiteral(SORTIVO_TEST_DATA "/faces/") + fixture)));
    IndexedPhoto analysis;
    // The rectangles are in the coordinates of the reduced photo, so the face chips below must be
    // cut from that same image and not from the full one.
    analysis.faces = detectFaces(cascade, reduced);
    // More faces than the limit are kept as rectangles, but only the first eight are described.
    // The type is given explicitly because size() and the limit have different integer types.
    for (size_t i = 0; i < std::min<size_t>(analysis.faces.size(), maxFacesPerPhoto); ++i)
        analysis.descriptors.push_back(
            describer.describe(makeFaceChip(reduced, analysis.faces[i]).chip));
    // The assignment yields the map's own element, so what is returned outlives the local
    // analysis.
    return realAnalyses[fixture] = analysis;
}

// ---- keys ---------------------------------------------------------------------

enum class Change {
    // What happens to the photo or to the identity between the store and the lookup. Each value
    // has its own branch in the test below, apart from the two size changes, which share one.
    None,
    OtherPhoto,
    SizeGrows,
    SizeGrowsAfterListing,
    TimeOneMsLater,
    TimeEarlier,
    Renamed,
    Deleted,
    CascadeHash,
    ModelHash,
    AnalysisVersion,
    OtherRoad,
    RewrittenTimesKept,
    ReplacedTimesKept,
    StoredAgain
};
// Lets QtTest keep the enum in a data column and hand it back through QFETCH.
Q_DECLARE_METATYPE(Change)

void TestFaceIndex::lookupHitsOnlyWhenEveryKeyPartAgrees_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("hit");
    QTest::newRow("unchanged, in a later search") << Change::None << true;
    QTest::newRow("changed and analysed again") << Change::StoredAgain << true;
    QTest::newRow("a photo never stored") << Change::OtherPhoto << false;
    QTest::newRow("size") << Change::SizeGrows << false;
    // The search lists its photos long before it reaches the last one.
    QTest::newRow("size, changed after the photo was listed")
        << Change::SizeGrowsAfterListing << false;
    // A single millisecond must count, so an index that kept its times in whole seconds would fail
    // this row.
    QTest::newRow("modification time, 1 ms later") << Change::TimeOneMsLater << false;
    QTest::newRow("modification time, earlier") << Change::TimeEarlier << false;
    // The entry follows the photo by its fingerprint.
    QTest::newRow("path: renamed, same size and time") << Change::Renamed << true;
    QTest::newRow("photo deleted") << Change::Deleted << false;
    QTest::newRow("cascade file") << Change::CascadeHash << false;
    QTest::newRow("model file") << Change::ModelHash << false;
    QTest::newRow("analysis version") << Change::AnalysisVersion << false;
    QTest::newRow("the other road") << Change::OtherRoad << false;
    // What `touch -r`, `cp -p` and `exiftool -P` leave: only the inode's own
    // change time, or the inode itself, tells the new content.
    QTest::newRow("rewritten in place, same size, time set back")
        << Change::RewrittenTimesKept << false;
    QTest::newRow("replaced by a file of the same size and time")
        << Change::ReplacedTimesKept << false;
}

void TestFaceIndex::lookupHitsOnlyWhenEveryKeyPartAgrees() {
    QFETCH(Change, change);
    QFETCH(bool, hit);

    const QString original = photoPath(QStringLiteral("2019/beach.jpg"));
    // The odd 123 ms at the end make a loss of precision visible, both here and after the rename,
    // where the same time is read back.
    const QDateTime taken = QDateTime::fromMSecsSinceEpoch(1561000000123);
    QVERIFY(makePhoto(original).exists());
    QVERIFY(setModified(original, taken));
    const IndexedPhoto analysis = syntheticAnalysis(3);
    {
        // The block closes the index before anything changes, so the lookup further down is
        // answered from the file and not from something this object remembers.
        FaceIndex index(folder, usualIdentity);
        QVERIFY(index.usable());
        index.store(QFileInfo(original), analysis);
        QVERIFY(index.takeNotices().isEmpty());
    }

    QString looked = original;
    QFileInfo listed(original);
    // Must stand before the switch: QFileInfo keeps what it has read once, so this object goes on
    // saying 11 bytes after the file has grown. The row for a listed photo hands over just this
    // outdated object.
    QCOMPARE(listed.size(), qint64(11));  // now held in the QFileInfo
    AnalysisIdentity identity = usualIdentity;
    IndexedPhoto expected = analysis;
    switch (change) {
        case Change::None:
            break;
        case Change::OtherPhoto:
            looked = photoPath(QStringLiteral("2019/forest.jpg"));
            // Again 11 bytes, and given the same time, but with other content: were the content
            // the same too, the index would take it for the stored photo under a new path.
            QVERIFY(makePhoto(looked, "forest pic.").exists());
            QVERIFY(setModified(looked, taken));
            break;
        case Change::SizeGrows:
        case Change::SizeGrowsAfterListing:
            // Twelve bytes instead of eleven, with the time set back so that the modification time
            // does not give the change away.
            QVERIFY(writeFile(original, "photo bytes!"));
            QVERIFY(setModified(original, taken));
            break;
        case Change::TimeOneMsLater:
            QVERIFY(setModified(original, taken.addMSecs(1)));
            break;
        case Change::TimeEarlier:
            QVERIFY(setModified(original, taken.addDays(-1)));
            break;
        case Change::Renamed:
            looked = photoPath(QStringLiteral("2019/beach-copy.jpg"));
            // A rename keeps inode, size and modification time, so the entry can be found again
            // although its path no longer fits.
            QVERIFY(QFile::rename(original, looked));
            QCOMPARE(QFileInfo(looked).lastModified(), taken);
            break;
        case Change::Deleted:
            // The entry is still in the file; the lookup has to miss because there is no photo any
            // more to compare it with.
            QVERIFY(QFile::remove(original));
            break;
        case Change::CascadeHash:
            identity.cascadeHash = identityOf("another cascade", "model").cascadeHash;
            break;
        case Change::ModelHash:
            identity.modelHash = identityOf("cascade", "another model").modelHash;
            break;
        case Change::AnalysisVersion:
            // identityOf gave version 1, so the stored entry belongs to another version of the
            // analysis.
            identity.version = 2;
            break;
        case Change::OtherRoad:
            identity.road = 1;
            break;
        case Change::RewrittenTimesKept: {
            // The change time moves in clock ticks of a few milliseconds.
            QThread::msleep(30);
            // Opened without truncation and overwritten from the start: same inode, same 11 bytes
            // in length, other content.
            QFile file(original);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write("PHOTO BYTES"), qint64(11));
            // Closed before the time is set back. Data still in the buffer would otherwise be
            // written afterwards and give the file a new modification time.
            file.close();
            QVERIFY(setModified(original, taken));
            QCOMPARE(QFileInfo(original).size(), qint64(11));
            break;
        }
        case Change::ReplacedTimesKept: {
            const QString other = photoPath(QStringLiteral("2019/other.jpg"));
            QVERIFY(makePhoto(other, "other photo").exists());
            QVERIFY(setModified(other, taken));
            // The POSIX call replaces an existing target in one step, whereas QFile::rename
            // refuses when the target exists. The path then leads to a different inode.
            QVERIFY(::rename(QFile::encodeName(other).constData(),
                             QFile::encodeName(original).constData()) == 0);
            QCOMPARE(QFileInfo(original).size(), qint64(11));
            QCOMPARE(QFileInfo(original).lastModified(), taken);
            break;
        }
        case Change::StoredAgain: {
            // Eighteen bytes and a fresh time, so the old entry must miss first. The store then
            // has to replace it: the last lookup expects the nine faces of seed 9, not the three
            // of seed 3.
            QVERIFY(writeFile(original, "edited photo bytes"));
            expected = syntheticAnalysis(9);
            FaceIndex index(folder, usualIdentity);
            QVERIFY(!index.lookup(QFileInfo(original)));
            index.store(QFileInfo(original), expected);
            break;
        }
    }

    FaceIndex index(folder, identity);
    // Checked in every row: a different cascade, model, version or road makes entries miss, but
    // does not make the file unusable.
    QVERIFY(index.usable());
    // A new object on the same file, as a later search would have, with the identity as the switch
    // left it.
    const std::optional<IndexedPhoto> entry =
        index.lookup(change == Change::SizeGrowsAfterListing ? listed : QFileInfo(looked));
    QVERIFY2(entry.has_value() == hit, qPrintable(describe(entry)));
    if (hit) QVERIFY(identical(*entry, expected));
    // A miss is an ordinary answer and leaves no notice.
    QVERIFY(index.takeNotices().isEmpty());
}

// ---- content ------------------------------------------------------------------

void TestFaceIndex::entriesComeBackBitForBit_data() {
    QTest::addColumn<QString>("fixture");  // a real photo, analysed here
    QTest::addColumn<int>("verdict");
    QTest::addColumn<bool>("edgeValues");

    // The verdicts travel through the table as plain int, which QtTest can store without
    // registering the enum.
    const int examined = static_cast<int>(PhotoVerdict::Examined);
    QTest::newRow("real group photo, more than 8 faces")
        << QStringLiteral("_multi/visp__Solvay_conference_1927_Version2_1024x705.jpg") << examined
        << false;
    QTest::newRow("real portrait") << QStringLiteral("obama/fr__obama.jpg") << examined << false;
    // Empty lists must come back as a hit with nothing in it; a miss would have the photo analysed
    // again in every search.
    QTest::newRow("no faces") << QString() << examined << false;
    QTest::newRow("float and rectangle extremes") << QString() << examined << true;
    QTest::newRow("unreadable") << QString() << static_cast<int>(PhotoVerdict::Unreadable) << false;
    QTest::newRow("too thin") << QString() << static_cast<int>(PhotoVerdict::TooThin) << false;
}

void TestFaceIndex::entriesComeBackBitForBit() {
    QFETCH(QString, fixture);
    QFETCH(int, verdict);
    QFETCH(bool, edgeValues);

    IndexedPhoto analysis;
    analysis.verdict = static_cast<PhotoVerdict>(verdict);
    if (!fixture.isEmpty()) {
        // Replaces the whole analysis, including the verdict set above; both rows with a fixture
        // expect the same Examined.
        analysis = realAnalysis(fixture);
        QVERIFY(!analysis.faces.empty());
        // Makes sure the photo really has more faces than are described. With eight or fewer the
        // row would pass without testing that case.
        if (fixture.startsWith(QLatin1String("_multi")))
            QVERIFY(analysis.faces.size() > static_cast<size_t>(maxFacesPerPhoto));
    }
    if (edgeValues) {
        // Negative positions, a width of zero and both ends of the int range, which an unsigned or
        // narrower column format would not return unchanged.
        analysis.faces = {{-5, -1, 1, 1}, {INT_MAX, INT_MIN, 0, INT_MAX}};
        FaceDescriptor first(128), second(128);
        using limits = std::numeric_limits<float>;
        const float specials[] = {-0.0f,
                                  0.0f,
                                  limits::infinity(),
                                  -limits::infinity(),
                                  limits::denorm_min(),
                                  limits::max(),
                                  limits::lowest(),
                                  limits::quiet_NaN(),
                                  -limits::quiet_NaN()};
        // Nine special values are repeated over the 128 places: element 9 is -0.0 again and
        // element 127 is the second value, 0.0.
        for (long k = 0; k < 128; ++k) {
            first(k) = specials[k % 9];
            // The next float above 1/(k+1): for k = 0 that is about 1.0000001 instead of 1.
            // Differences this small are lost when a float goes through text with too few digits.
            second(k) = std::nextafter(1.0f / static_cast<float>(k + 1), 2.0f);
        }
        uint32_t payloadNaN = 0x7fa5a5a5;  // a signalling NaN with a payload
        // Copied as bytes, because converting or computing with a signalling NaN may turn it into
        // a quiet one before it is even stored.
        std::memcpy(&second(7), &payloadNaN, sizeof payloadNaN);
        // Two descriptors for the two faces above, so that the analysis is consistent and store
        // accepts it.
        analysis.descriptors = {first, second};
    }

    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("photo.jpg")));
    {
        FaceIndex index(folder, usualIdentity);
        index.store(photo, analysis);
        // First asked of the object that stored it, then of one opened afresh, so an entry that is
        // right only in one of the two would show.
        const std::optional<IndexedPhoto> sameObject = index.lookup(photo);
        QVERIFY2(sameObject, qPrintable(describe(sameObject)));
        QVERIFY(identical(*sameObject, analysis));
    }
    FaceIndex reopened(folder, usualIdentity);
    const std::optional<IndexedPhoto> entry = reopened.lookup(photo);
    QVERIFY2(entry, qPrintable(describe(entry)));
    QVERIFY(identical(*entry, analysis));
    QVERIFY(reopened.takeNotices().isEmpty());
}

void TestFaceIndex::inconsistentAnalysisIsNotStored_data() {
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("faces");
    QTest::addColumn<int>("descriptors");
    QTest::addColumn<int>("descriptorLength");

    const int examined = static_cast<int>(PhotoVerdict::Examined);
    // Each row breaks one rule between the numbers: an examined photo needs min(faces, 8)
    // descriptors of 128 floats, and any other verdict has neither faces nor descriptors. Here
    // three faces come with two descriptors.
    QTest::newRow("fewer descriptors than examined faces") << examined << 3 << 2 << 128;
    QTest::newRow("descriptors of more than 8 faces") << examined << 10 << 9 << 128;
    QTest::newRow("a descriptor for no face") << examined << 0 << 1 << 128;
    // Two faces and two descriptors agree, so the only thing wrong is the length of 127.
    QTest::newRow("a short descriptor") << examined << 2 << 2 << 127;
    QTest::newRow("unreadable photo with faces")
        << static_cast<int>(PhotoVerdict::Unreadable) << 1 << 1 << 128;
}

void TestFaceIndex::inconsistentAnalysisIsNotStored() {
    QFETCH(int, verdict);
    QFETCH(int, faces);
    QFETCH(int, descriptors);
    QFETCH(int, descriptorLength);

    IndexedPhoto analysis;
    analysis.verdict = static_cast<PhotoVerdict>(verdict);
    analysis.faces.assign(static_cast<size_t>(faces), cv::Rect(1, 2, 30, 30));
    // Given a named type so that the dlib expression is worked out into a matrix here, of whatever
    // length the row asks for.
    const FaceDescriptor zeros = dlib::zeros_matrix<float>(descriptorLength, 1);
    analysis.descriptors.assign(static_cast<size_t>(descriptors), zeros);

    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("odd.jpg")));
    const QFileInfo other = makePhoto(photoPath(QStringLiteral("fine.jpg")));
    FaceIndex index(folder, usualIdentity);
    // Store returns nothing, so the refusal can only be seen from the lookup that follows.
    index.store(photo, analysis);
    QVERIFY(!index.lookup(photo));
    // Refusing it is no fault of the file: writing goes on, silently.
    index.store(other, syntheticAnalysis(4));
    QVERIFY(index.lookup(other));
    QVERIFY(index.takeNotices().isEmpty());
}

// However reading a photo failed, the index keeps it as unreadable.
void TestFaceIndex::failedReadingIsKeptAsUnreadable_data() {
    QTest::addColumn<int>("verdict");
    QTest::newRow("unreadable") << static_cast<int>(PhotoVerdict::Unreadable);
    QTest::newRow("too large") << static_cast<int>(PhotoVerdict::TooLarge);
    QTest::newRow("not a file") << static_cast<int>(PhotoVerdict::NotAFile);
}

void TestFaceIndex::failedReadingIsKeptAsUnreadable() {
    QFETCH(int, verdict);

    IndexedPhoto analysis;
    analysis.verdict = static_cast<PhotoVerdict>(verdict);
    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("photo.jpg")));
    FaceIndex index(folder, usualIdentity);
    index.store(photo, analysis);
    const std::optional<IndexedPhoto> entry = index.lookup(photo);
    QVERIFY2(entry, qPrintable(describe(entry)));
    // The three kinds of failure are not told apart after storing: an entry stored as TooLarge is
    // read back as Unreadable.
    QCOMPARE(static_cast<int>(entry->verdict), static_cast<int>(PhotoVerdict::Unreadable));
    QVERIFY(entry->faces.empty());
}

void TestFaceIndex::malformedEntryIsAMiss_data() {
    QTest::addColumn<QString>("damage");  // run on the entry of a photo with 3 described faces
    // Three rectangles of four 32-bit numbers are 48 bytes, so 47 leaves the last one incomplete.
    QTest::newRow("faces blob not whole rectangles")
        << QStringLiteral("UPDATE photos SET faces = substr(faces, 1, 47)");
    // Three descriptors of 128 floats are 3 x 512 = 1536 bytes. 1535 is not a whole number of
    // floats, while the 1024 of the next row is exactly two descriptors and can only be caught by
    // counting the faces.
    QTest::newRow("descriptors one byte short")
        << QStringLiteral("UPDATE photos SET descriptors = substr(descriptors, 1, 1535)");
    QTest::newRow("descriptors of two faces for three")
        << QStringLiteral("UPDATE photos SET descriptors = substr(descriptors, 1, 1024)");
    QTest::newRow("no descriptors") << QStringLiteral("UPDATE photos SET descriptors = NULL");
    // SQLite lets a text value stand in a blob or integer column, so the reader can't rely on the
    // declared type. The row with the verdict as text tests the same for a number.
    QTest::newRow("descriptors as text") << QStringLiteral("UPDATE photos SET descriptors = 'x'");
    QTest::newRow("unknown verdict") << QStringLiteral("UPDATE photos SET verdict = 9");
    QTest::newRow("verdict as text") << QStringLiteral("UPDATE photos SET verdict = 'examined'");
    QTest::newRow("unreadable verdict with faces")
        << QStringLiteral("UPDATE photos SET verdict = 1");
}

void TestFaceIndex::malformedEntryIsAMiss() {
    QFETCH(QString, damage);
    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("three.jpg")));
    const IndexedPhoto analysis = syntheticAnalysis(3);
    // The byte counts in the rows hold for three descriptors; another seed would make them test
    // something else.
    QCOMPARE(analysis.descriptors.size(), size_t(3));
    {
        FaceIndex index(folder, usualIdentity);
        index.store(photo, analysis);
        QVERIFY(index.lookup(photo));
    }
    {
        RawConnection raw(indexPath(folder));
        // The statements have no WHERE because the table holds this one entry. The index is closed
        // by now, and the connection closes again before the next one opens.
        QVERIFY(raw.run({damage}));
    }
    FaceIndex index(folder, usualIdentity);
    QVERIFY(!index.lookup(photo));
    // A bad entry is treated as a miss and not as a bad file: the index stays in use and nothing
    // is set aside.
    QVERIFY(index.usable());
    // The next analysis of the photo replaces the bad entry.
    index.store(photo, analysis);
    const std::optional<IndexedPhoto> entry = index.lookup(photo);
    QVERIFY(entry && identical(*entry, analysis));
}

// ---- the file -------------------------------------------------------------------

enum class BadFile {
    // The ways in which the file at the index's place can be wrong: not a database at all, a
    // damaged index, another program's database, or one with our mark and the wrong contents.
    Text,
    Garbage,
    DamagedPages,
    PreviousFormatDamaged,
    Truncated,
    GarbageWithStaleJournal,
    ForeignDatabase,
    OtherApplication,
    OlderFormat,
    MarkWithoutTable
};
Q_DECLARE_METATYPE(BadFile)

void TestFaceIndex::damagedOrForeignFileIsSetAside_data() {
    QTest::addColumn<BadFile>("bad");
    QTest::newRow("a text file") << BadFile::Text;
    QTest::newRow("random bytes") << BadFile::Garbage;
    QTest::newRow("index with overwritten pages") << BadFile::DamagedPages;
    QTest::newRow("index of the previous format with overwritten pages")
        << BadFile::PreviousFormatDamaged;
    QTest::newRow("index cut in half") << BadFile::Truncated;
    QTest::newRow("random bytes beside a journal of an earlier index")
        << BadFile::GarbageWithStaleJournal;
    QTest::newRow("another program's database") << BadFile::ForeignDatabase;
    QTest::newRow("another program's application id") << BadFile::OtherApplication;
    QTest::newRow("our mark, format 0") << BadFile::OlderFormat;
    QTest::newRow("our mark, photos table missing") << BadFile::MarkWithoutTable;
}

void TestFaceIndex::damagedOrForeignFileIsSetAside() {
    QFETCH(BadFile, bad);
    const QString file = indexPath(folder);
    // An earlier index knew this photo; whatever is set aside, it must not come back.
    const QFileInfo known = makePhoto(photoPath(QStringLiteral("known.jpg")));

    // Makes an index large enough to be damaged in the middle. It is closed when the lambda
    // returns, and SQLite then moves the write-ahead log into the main file, so the file alone
    // holds all 201 entries.
    auto fillIndex = [&]() {
        FaceIndex index(folder, usualIdentity);
        for (int i = 0; i < 200; ++i) {
            const QFileInfo photo = makePhoto(photoPath(QStringLiteral("p%1.jpg").arg(i)));
            index.store(photo, syntheticAnalysis(static_cast<unsigned>(i)));
        }
        index.store(known, syntheticAnalysis(5));
    };
    // A fixed seed, so the "random" bytes are the same in every run and a failure can be repeated.
    std::mt19937 random(11);
    QByteArray garbage(20000, Qt::Uninitialized);
    for (char &byte : garbage) byte = static_cast<char>(random());

    switch (bad) {
        case BadFile::Text:
            QVERIFY(writeFile(file, "These are my notes, not a database.\n"));
            break;
        case BadFile::Garbage:
            QVERIFY(writeFile(file, garbage));
            break;
        case BadFile::DamagedPages:
        case BadFile::PreviousFormatDamaged: {
            fillIndex();
            // The entries are taken back to the older format while the file is still whole; after
            // the damage the statements could fail.
            if (bad == BadFile::PreviousFormatDamaged) QVERIFY(makePreviousFormat(file));
            QByteArray content = readFile(file);
            // The garbage covers bytes 8192 to 28191, so a file above 40000 bytes keeps a sound
            // beginning and a sound end around it.
            QVERIFY(content.size() > 40000);
            // As many bytes go in as come out, so the length does not change. The header is
            // untouched, and the file still looks like an index until its inner pages are read.
            content.replace(8192, garbage.size(), garbage);
            QVERIFY(writeFile(file, content));
            break;
        }
        case BadFile::Truncated: {
            fillIndex();
            const QByteArray content = readFile(file);
            // The header survives and still describes the full database, but the second half of
            // the pages is gone.
            QVERIFY(writeFile(file, content.left(content.size() / 2)));
            break;
        }
        case BadFile::GarbageWithStaleJournal: {
            QByteArray journal;
            {
                FaceIndex index(folder, usualIdentity);
                index.store(known, syntheticAnalysis(5));
                // Read while the index is open: the log is removed when the last connection
                // closes.
                journal = readFile(file + QStringLiteral("-wal"));
            }
            QVERIFY(!journal.isEmpty());
            QVERIFY(writeFile(file, garbage));
            // Put back only after the index has closed. What lies there now is a log that belongs
            // to an earlier database, beside a main file that is no database at all.
            QVERIFY(writeFile(file + QStringLiteral("-wal"), journal));
            break;
        }
        case BadFile::ForeignDatabase: {
            RawConnection raw(file);
            // The table bears the same name as ours, so finding a "photos" table can't be enough
            // to accept a file.
            QVERIFY(raw.run({QStringLiteral("CREATE TABLE photos (id INTEGER, title TEXT)"),
                             QStringLiteral("INSERT INTO photos VALUES (1, 'holiday')")}));
            break;
        }
        case BadFile::OtherApplication: {
            RawConnection raw(file);
            QVERIFY(raw.run({QStringLiteral("PRAGMA application_id=1234"),
                             QStringLiteral("CREATE TABLE t (x)")}));
            break;
        }
        case BadFile::OlderFormat:
        case BadFile::MarkWithoutTable: {
            fillIndex();
            RawConnection raw(file);
            // In both cases the application id stays ours; only the format number or the table is
            // wrong. The connection closes at the end of this block, which brings the change into
            // the main file before it is read below.
            QVERIFY(raw.run({bad == BadFile::OlderFormat ? QStringLiteral("PRAGMA user_version=0")
                                                         : QStringLiteral("DROP TABLE photos")}));
            break;
        }
    }
    // The content as the index will find it, kept to check that setting a file aside preserves it
    // byte by byte.
    const QByteArray badContent = readFile(file);
    QVERIFY(!badContent.isEmpty());

    FaceIndex index(folder, usualIdentity);
    const QStringList notices = index.takeNotices();
    QVERIFY2(startsWithMessage(notices, messages::faceIndexSetAside),
             qPrintable(notices.join('\n')));
    const QStringList setAside = setAsideFiles(folder);
    // At least one: how many files are set aside is left open, but the first by name must be the
    // one the notice mentions and, outside the journal case, hold the old content.
    QVERIFY2(setAside.size() >= 1, qPrintable(setAside.join(' ')));
    QVERIFY(notices.first().contains(folder + QLatin1Char('/') + setAside.first()));
    // SQLite writes a journal it finds into its file before the file is set aside.
    if (bad != BadFile::GarbageWithStaleJournal)
        QCOMPARE(readFile(folder + QLatin1Char('/') + setAside.first()), badContent);

    QVERIFY(index.usable());
    // Several cases stored this photo before the damage. A hit would mean that entries from the
    // rejected file had found their way into the new one.
    QVERIFY(!index.lookup(known));
    const QFileInfo fresh = makePhoto(photoPath(QStringLiteral("fresh.jpg")));
    index.store(fresh, syntheticAnalysis(2));
    QVERIFY(index.lookup(fresh));
    QCOMPARE(permissionBits(file), ownerReadWrite);
    QVERIFY(index.takeNotices().isEmpty());
}

void TestFaceIndex::newerFormatIsLeftAloneAndNotUsed() {
    const QString file = indexPath(folder);
    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("a.jpg")));
    {
        FaceIndex index(folder, usualIdentity);
        index.store(photo, syntheticAnalysis(1));
    }
    {
        RawConnection raw(file);
        // One above the 3 that the current program writes, see olderFormatIsMadeAnew.
        QVERIFY(raw.run({QStringLiteral("PRAGMA user_version=4")}));
    }
    const QByteArray before = readFile(file);
    {
        FaceIndex index(folder, usualIdentity);
        const QStringList notices = index.takeNotices();
        QVERIFY2(startsWithMessage(notices, messages::faceIndexNewer),
                 qPrintable(notices.join('\n')));
        QVERIFY(notices.first().contains(file));
        // Unlike a damaged file this one is not replaced: the index switches itself off for this
        // program and leaves the entries to the newer one.
        QVERIFY(!index.usable());
        // The newer program's entry is not read: its meaning may have changed.
        QVERIFY(!index.lookup(photo));
        index.store(makePhoto(photoPath(QStringLiteral("b.jpg"))), syntheticAnalysis(2));
        // The notice was given on opening; a store into an index that is not in use says nothing
        // more.
        QVERIFY(index.takeNotices().isEmpty());
    }
    // Byte for byte the same, so neither opening nor the attempted store has written to the file.
    QCOMPARE(readFile(file), before);
    QVERIFY(setAsideFiles(folder).isEmpty());
}

// What lies at the index's place before it is opened.
enum class Existing { Nothing, EmptyFileOpenToAll, IndexOpenToAll };
Q_DECLARE_METATYPE(Existing)

void TestFaceIndex::fileIsOwnerOnly_data() {
    QTest::addColumn<Existing>("existing");
    QTest::newRow("made by the index") << Existing::Nothing;
    // An empty file is an empty database: it becomes the index, nothing set aside.
    QTest::newRow("empty file readable by all") << Existing::EmptyFileOpenToAll;
    QTest::newRow("index readable by all") << Existing::IndexOpenToAll;
}

void TestFaceIndex::fileIsOwnerOnly() {
    QFETCH(Existing, existing);
    const QString file = indexPath(folder);
    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("a.jpg")));
    if (existing == Existing::EmptyFileOpenToAll) QVERIFY(writeFile(file, QByteArray()));
    if (existing == Existing::IndexOpenToAll) {
        // Opened and closed at once, which is enough to create the file with its table.
        const FaceIndex made(folder, usualIdentity);
    }
    if (existing != Existing::Nothing) {
        // Set after the file was made, so that it is the next opening that must narrow the rights.
        QVERIFY(QFile::setPermissions(file, everyoneReadWrite));
        QCOMPARE(permissionBits(file), everyoneReadWrite);
    }

    FaceIndex index(folder, usualIdentity);
    QVERIFY(index.usable());
    // A store makes SQLite write its log, so the journal files checked below exist. They must be
    // looked at while this index is still open, because closing it removes them.
    index.store(photo, syntheticAnalysis(6));
    QVERIFY(index.lookup(photo));
    QVERIFY(index.takeNotices().isEmpty());
    QVERIFY(setAsideFiles(folder).isEmpty());
    QCOMPARE(permissionBits(file), ownerReadWrite);
    // SQLite gives its journal files the main file's rights.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString journal = file + QLatin1String(suffix);
        QVERIFY2(QFile::exists(journal), suffix);
        QCOMPARE(permissionBits(journal), ownerReadWrite);
    }
}

// The first format keyed entries by size and modification time alone: its
// entries are dropped, without a file set aside or a word in the log.
void TestFaceIndex::olderFormatIsMadeAnew() {
    const QString file = indexPath(folder);
    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("a.jpg")));
    {
        RawConnection raw(file);
        // Written out by hand since the program no longer creates this layout. The row carries the
        // photo's real path, size and time, so the entry is one the first format would have had
        // for it. The application id marks the file as an index, and version 1 as an old one.
        QVERIFY(raw.run(
            {QStringLiteral("CREATE TABLE photos (path TEXT PRIMARY KEY NOT NULL, size INTEGER "
                            "NOT NULL, mtime INTEGER NOT NULL, cascade_hash BLOB NOT NULL, "
                            "model_hash BLOB NOT NULL, analysis_version INTEGER NOT NULL, "
                            "verdict INTEGER NOT NULL, faces BLOB, descriptors BLOB)"),
             QStringLiteral("INSERT INTO photos VALUES ('%1', %2, %3, x'00', x'00', 1, 0, x'', "
                            "x'')")
                 .arg(photo.absoluteFilePath())
                 .arg(photo.size())
                 .arg(photo.lastModified().toMSecsSinceEpoch()),
             QStringLiteral("PRAGMA application_id=1400009846"),
             QStringLiteral("PRAGMA user_version=1")}));
    }
    FaceIndex index(folder, usualIdentity);
    QVERIFY(index.usable());
    QVERIFY2(index.takeNotices().isEmpty(), "a file of the older format is no damage");
    QVERIFY(setAsideFiles(folder).isEmpty());
    QVERIFY(!index.lookup(photo));
    index.store(photo, syntheticAnalysis(3));
    QVERIFY(index.lookup(photo));
    // A second connection reads the number while the index is still open; the temporary object is
    // closed at the end of the statement.
    QCOMPARE(RawConnection(file).firstValue(QStringLiteral("PRAGMA user_version")),
             QStringLiteral("3"));
    QCOMPARE(permissionBits(file), ownerReadWrite);
}

// The previous format's entries are kept and served on their key; one that is
// stored again learns its fingerprint and then follows its photo.
void TestFaceIndex::previousFormatKeepsItsEntries() {
    const QString file = indexPath(folder);
    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("a.jpg")));
    const IndexedPhoto analysis = syntheticAnalysis(3);
    {
        FaceIndex index(folder, usualIdentity);
        index.store(photo, analysis);
    }
    // Runs after the index is closed and takes the fingerprint and the device away from the stored
    // entry, leaving its key parts as they were.
    QVERIFY(makePreviousFormat(file));

    FaceIndex index(folder, usualIdentity);
    QVERIFY(index.usable());
    QVERIFY2(index.takeNotices().isEmpty(), "a file of the previous format is no damage");
    QVERIFY(setAsideFiles(folder).isEmpty());
    // Opening alone has brought the file to format 3. The lookup below shows that the entries were
    // carried over and not dropped.
    QCOMPARE(RawConnection(file).firstValue(QStringLiteral("PRAGMA user_version")),
             QStringLiteral("3"));
    QCOMPARE(integrityOf(file), QStringLiteral("ok"));
    const std::optional<IndexedPhoto> entry = index.lookup(photo);
    QVERIFY2(entry && identical(*entry, analysis), qPrintable(describe(entry)));
    {
        // Without a fingerprint nothing vouches for it where stamps lie.
        const FuseLikeStamps fuseLike;
        QVERIFY(!index.lookup(photo));
    }

    const QString path = photo.absoluteFilePath();
    // Taken once and used for ask and store alike. The renames below may change the inode's change
    // time, and with a fresh stamp the ask after the store would not be about the same key.
    const FileStamp stamp = fileStamp(path);
    const IndexAnswer answer = index.ask(path, stamp);
    // The entry is known by its key but has no fingerprint yet, and so the answer asks the caller
    // to supply one.
    QVERIFY(answer.known && !answer.knownHasFingerprint && answer.wantsFingerprint());
    const QString moved = photoPath(QStringLiteral("moved/a.jpg"));
    QVERIFY(QDir().mkpath(QFileInfo(moved).path()));
    QVERIFY(QFile::rename(path, moved));
    QVERIFY2(!index.lookup(QFileInfo(moved)), "an entry without a fingerprint never follows");
    QVERIFY(QFile::rename(moved, path));
    // Stores the analysis the index gave out itself, this time with the fingerprint, so nothing is
    // analysed again. From here on the entry can be found by content.
    index.store(path, stamp, contentFingerprint(path), *answer.known);
    QVERIFY(!index.ask(path, stamp).wantsFingerprint());
    // The same move that missed before must now hit; the only difference is the fingerprint.
    QVERIFY(QFile::rename(path, moved));
    const std::optional<IndexedPhoto> followed = index.lookup(QFileInfo(moved));
    QVERIFY2(followed && identical(*followed, analysis), qPrintable(describe(followed)));
    QVERIFY(index.takeNotices().isEmpty());
}

void TestFaceIndex::roadsKeepEntriesOfTheirOwn() {
    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("a.jpg")));
    AnalysisIdentity accurate = usualIdentity;
    // The two identities differ in nothing but the road.
    accurate.road = 1;
    const IndexedPhoto standardAnalysis = syntheticAnalysis(3),
                       accurateAnalysis = syntheticAnalysis(5);
    {
        FaceIndex standardRoad(folder, usualIdentity);
        standardRoad.store(photo, standardAnalysis);
        FaceIndex accurateRoad(folder, accurate);
        // The photo is already stored through the other object. The miss shows that the road is
        // part of the key, and the store after it must add a second entry instead of replacing the
        // first.
        QVERIFY(!accurateRoad.lookup(photo));
        accurateRoad.store(photo, accurateAnalysis);
    }
    // Opened afresh, so both entries are read from the file; three faces on one road and five on
    // the other can't be confused.
    FaceIndex standardRoad(folder, usualIdentity);
    FaceIndex accurateRoad(folder, accurate);
    const std::optional<IndexedPhoto> standardEntry = standardRoad.lookup(photo);
    const std::optional<IndexedPhoto> accurateEntry = accurateRoad.lookup(photo);
    QVERIFY(standardEntry && identical(*standardEntry, standardAnalysis));
    QVERIFY(accurateEntry && identical(*accurateEntry, accurateAnalysis));

    // A completed search forgets its own road's entries of vanished photos only.
    QVERIFY(QFile::remove(photo.filePath()));
    // An empty list says that the search found no photo in the tree, and this one is really gone
    // from disk, so the accurate road's entry has to go.
    accurateRoad.forgetMissing(photos, {});
    QVERIFY(makePhoto(photo.filePath()).exists());
    RawConnection raw(indexPath(folder));
    // Joins the road numbers of all rows: "0" alone means that exactly one entry is left and that
    // it is the standard road's.
    QCOMPARE(raw.firstValue(QStringLiteral("SELECT group_concat(road) FROM photos")),
             QStringLiteral("0"));
}

// Where the link stands and what it leads to. Three of them stand in place of the index, the last
// one in place of its log.
enum class IndexLink { ToUserFile, ToEmptyFile, Dangling, AtJournal };
Q_DECLARE_METATYPE(IndexLink)

void TestFaceIndex::linkAtIndexIsNeverFollowed_data() {
    QTest::addColumn<IndexLink>("link");
    QTest::newRow("link to another file of the user") << IndexLink::ToUserFile;
    QTest::newRow("link to an empty file") << IndexLink::ToEmptyFile;
    QTest::newRow("dangling link") << IndexLink::Dangling;
    QTest::newRow("link at the write-ahead log") << IndexLink::AtJournal;
}

void TestFaceIndex::linkAtIndexIsNeverFollowed() {
    QFETCH(IndexLink, link);
    const QString file = indexPath(folder);
    const QString target = QDir::cleanPath(photos + QStringLiteral("/../elsewhere/target"));
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    // An empty target is the tempting one: SQLite takes an empty file for an empty database, and
    // would have filled it through the link.
    const QByteArray content =
        link == IndexLink::ToUserFile ? QByteArray("my notes\n") : QByteArray();
    if (link != IndexLink::Dangling) {
        QVERIFY(writeFile(target, content));
        // Mode 0644 differs from the 0600 the index gives its own file, so rights narrowed through
        // the link would be noticed at the end.
        QVERIFY(QFile::setPermissions(target, everyoneRead | QFileDevice::WriteOwner));
    }
    QVERIFY(QDir().mkpath(folder));
    const QString linkPath = link == IndexLink::AtJournal ? file + QStringLiteral("-wal") : file;
    QVERIFY(QFile::link(target, linkPath));
    const QFileInfo photo = makePhoto(photoPath(QStringLiteral("a.jpg")));

    FaceIndex index(folder, usualIdentity);
    const QStringList notices = index.takeNotices();
    QVERIFY2(startsWithMessage(notices, messages::faceIndexLink), qPrintable(notices.join('\n')));
    // The notice has to name the link itself and not the file behind it.
    QVERIFY(notices.first().contains(linkPath));
    QVERIFY(!index.usable());
    index.store(photo, syntheticAnalysis(2));
    QVERIFY(!index.lookup(photo));

    QVERIFY(QFileInfo(linkPath).isSymLink());
    if (link == IndexLink::Dangling) {
        // Opening a database through a dangling link would have created the target.
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QCOMPARE(readFile(target), content);
        QCOMPARE(permissionBits(target), everyoneRead | QFileDevice::WriteOwner);
    }
    QVERIFY(setAsideFiles(folder).isEmpty());
}

// Which part is read-only: the file in a writable folder, or the folder, with or without an index
// in it.
enum class ReadOnly { File, FolderWithIndex, FolderWithoutIndex };
Q_DECLARE_METATYPE(ReadOnly)

void TestFaceIndex::readOnlyIndex_data() {
    QTest::addColumn<ReadOnly>("readOnly");
    QTest::addColumn<bool>("answersLookups");
    QTest::addColumn<QByteArray>("firstNotice");
    // The file can be read, so lookups work and the first failed store is what gets reported.
    QTest::newRow("read-only file")
        << ReadOnly::File << true << QByteArray(messages::faceIndexWriteFailed);
    // In WAL mode even reading needs the log and its shared-memory file beside the database. They
    // can't be created in this folder, so the index can't be opened at all.
    QTest::newRow("read-only folder holding the index")
        << ReadOnly::FolderWithIndex << false << QByteArray(messages::faceIndexUnavailable);
    QTest::newRow("read-only folder without an index")
        << ReadOnly::FolderWithoutIndex << false << QByteArray(messages::faceIndexUnavailable);
}

void TestFaceIndex::readOnlyIndex() {
    QFETCH(ReadOnly, readOnly);
    QFETCH(bool, answersLookups);
    QFETCH(QByteArray, firstNotice);

    const QString file = indexPath(folder);
    const QFileInfo known = makePhoto(photoPath(QStringLiteral("known.jpg")));
    const QFileInfo fresh = makePhoto(photoPath(QStringLiteral("fresh.jpg")));
    const IndexedPhoto analysis = syntheticAnalysis(7);
    // Before the entry is made: a change of rights changes the photo's stamp.
    for (const QFileInfo &photo : {known, fresh})
        QVERIFY(QFile::setPermissions(photo.filePath(), everyoneRead));
    if (readOnly != ReadOnly::FolderWithoutIndex) {
        FaceIndex index(folder, usualIdentity);
        index.store(known, analysis);
    }
    // Everything up to the folder is open to the other user; then the case's
    // own rights.
    for (QString up = folder; up.startsWith(sandbox.path()); up = QFileInfo(up).path())
        QVERIFY(QFile::setPermissions(up, everyoneAll));
    QVERIFY(QFile::setPermissions(photos, everyoneAll));
    if (readOnly == ReadOnly::File) {
        // The folder stays writable, so the journal files can be made and only the database itself
        // refuses writing.
        QVERIFY(QFile::setPermissions(file, everyoneRead));
    } else {
        // The file is writable for everyone, so that nothing but the folder's rights can be the
        // cause.
        if (readOnly == ReadOnly::FolderWithIndex)
            QVERIFY(QFile::setPermissions(file, everyoneReadWrite));
        QVERIFY(QFile::setPermissions(folder, everyoneReadEnter));
    }
    const QByteArray before = readFile(file);

    {
        // Declared before the index and so destroyed after it: the index is opened, used and
        // closed as the other user, and the checks below this block run as the original one.
        const ActingAsOtherUser otherUser;
        FaceIndex index(folder, usualIdentity);
        QCOMPARE(index.usable(), answersLookups);
        const std::optional<IndexedPhoto> entry = index.lookup(known);
        QCOMPARE(entry.has_value(), answersLookups);
        if (entry) QVERIFY(identical(*entry, analysis));
        index.store(fresh, syntheticAnalysis(8));
        QVERIFY(!index.lookup(fresh));
        // Taken after two lookups and a store, and still a single notice is expected, whether
        // opening or writing was what failed.
        const QStringList notices = index.takeNotices();
        QVERIFY2(startsWithMessage(notices, firstNotice.constData()),
                 qPrintable(notices.join('\n')));
        QVERIFY(notices.first().contains(file));
    }
    QCOMPARE(readFile(file), before);
    QVERIFY(setAsideFiles(folder).isEmpty());
}

void TestFaceIndex::lockedIndex_data() {
    QTest::addColumn<bool>("exclusive");
    // Readers go on beside a writer in WAL mode; only writing waits.
    QTest::newRow("another writer holds a transaction") << false;
    // Exclusive locking mode shuts out readers too.
    QTest::newRow("another connection locks the file exclusively") << true;
}

void TestFaceIndex::lockedIndex() {
    QFETCH(bool, exclusive);
    const QString file = indexPath(folder);
    const QFileInfo known = makePhoto(photoPath(QStringLiteral("known.jpg")));
    const QFileInfo fresh = makePhoto(photoPath(QStringLiteral("fresh.jpg")));
    const IndexedPhoto analysis = syntheticAnalysis(7);
    {
        FaceIndex index(folder, usualIdentity);
        // Stored while nothing is locked, so there is an entry that a lookup beside the lock can
        // find.
        index.store(known, analysis);
    }

    {
        RawConnection holder(file);
        QStringList hold;
        if (exclusive) hold << QStringLiteral("PRAGMA locking_mode=EXCLUSIVE");
        // BEGIN IMMEDIATE takes the write lock at once instead of at the first change. The UPDATE
        // matches no row and alters nothing, but it is a write; in exclusive mode it makes SQLite
        // take the lock that then stays.
        hold << QStringLiteral("BEGIN IMMEDIATE")
             << QStringLiteral("UPDATE photos SET size = size WHERE 0");
        if (exclusive) hold << QStringLiteral("COMMIT");  // the lock stays until closed
        QVERIFY(holder.run(hold));

        // Declared after the holder, so it is closed first and the lock is in place for its whole
        // life.
        FaceIndex index(folder, usualIdentity, shortBusyTimeoutMs);
        // With the file locked exclusively it can't even be read on opening, so the index is
        // unavailable from the start; beside an ordinary writer it opens normally.
        QCOMPARE(index.usable(), !exclusive);
        const std::optional<IndexedPhoto> entry = index.lookup(known);
        QCOMPARE(entry.has_value(), !exclusive);
        if (entry) QVERIFY(identical(*entry, analysis));
        index.store(fresh, syntheticAnalysis(8));
        QVERIFY(!index.lookup(fresh));
        const QStringList notices = index.takeNotices();
        QVERIFY2(startsWithMessage(notices, exclusive ? messages::faceIndexUnavailable
                                                      : messages::faceIndexWriteFailed),
                 qPrintable(notices.join('\n')));
        // After the first failure writing stops: no second wait, no second notice.
        index.store(fresh, syntheticAnalysis(8));
        QVERIFY(index.takeNotices().isEmpty());
    }

    // The holder is gone, and its open transaction with it. A new object must be able to write
    // again: stopping after a failure belongs to the object and not to the file.
    FaceIndex released(folder, usualIdentity, shortBusyTimeoutMs);
    released.store(fresh, syntheticAnalysis(8));
    QVERIFY(released.lookup(fresh));
    QVERIFY(released.lookup(known));
    QVERIFY(released.takeNotices().isEmpty());
    QCOMPARE(integrityOf(file), QStringLiteral("ok"));
}

QStringList TestFaceIndex::runWriters(int count, const QStringList &orders,
                                      const QString &fileSizeLimit, bool *allPassed) {
    // QProcess can be neither copied nor moved, so the vector holds pointers. All writers are
    // started in the first loop and waited for in the second; waiting inside the first would run
    // them one after another.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString &order : orders) {
        writers.push_back(std::make_unique<QProcess>());
        // The order is the one runIndexWriter reads: switch, index folder, photo folder, count,
        // direction and, if given, the file size limit.
        QStringList arguments = {writerSwitch, folder, photos, QString::number(count), order};
        if (!fileSizeLimit.isEmpty()) arguments << fileSizeLimit;
        writers.back()->start(QCoreApplication::applicationFilePath(), arguments);
    }
    QStringList output;
    *allPassed = true;
    for (const auto &writer : writers) {
        // Up to two minutes for each writer. One that still runs is killed when its QProcess is
        // destroyed at the end of this function.
        const bool finished = writer->waitForFinished(120000);
        const QString text = QString::fromUtf8(writer->readAllStandardOutput());
        // The output is joined writer by writer, not in the order of time. The empty piece after
        // the last newline is skipped, so the callers can count lines.
        output << text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A writer that hangs, one that crashes and one that exits with 1 or 2 all count as
        // failed.
        if (!finished || writer->exitStatus() != QProcess::NormalExit || writer->exitCode() != 0) {
            qWarning() << "writer failed:" << writer->exitCode() << writer->readAllStandardError();
            *allPassed = false;
        }
    }
    return output;
}

void TestFaceIndex::twoProcessesWriteAtOnce() {
    constexpr int count = 600;
    for (int n = 0; n < count; ++n) QVERIFY(makePhoto(photoPath(writerPhotoName(n))).exists());

    // Both start on a folder without an index: they create it at the same time,
    // then write the same photos from opposite ends.
    bool allPassed = false;
    const QStringList output =
        runWriters(count, {QStringLiteral("forward"), QStringLiteral("backward")}, {}, &allPassed);
    QVERIFY(allPassed);
    QVERIFY2(output.filter(QStringLiteral("notice ")).isEmpty(), qPrintable(output.join('\n')));
    // 1200 lines: each writer reports all 600 photos, including those the other had stored before
    // it.
    QCOMPARE(output.filter(QStringLiteral("stored ")).size(), 2 * count);

    QCOMPARE(integrityOf(indexPath(folder)), QStringLiteral("ok"));
    FaceIndex index(folder, usualIdentity);
    // It does not matter which writer's entry was kept in the end, since both stored the same
    // analysis for the same n.
    for (int n = 0; n < count; ++n) {
        const std::optional<IndexedPhoto> entry =
            index.lookup(QFileInfo(photoPath(writerPhotoName(n))));
        QVERIFY2(entry && identical(*entry, syntheticAnalysis(static_cast<unsigned>(n))),
                 qPrintable(writerPhotoName(n)));
    }
    // While both create the index, one may see it half made. Nothing set aside means that neither
    // took the other's file for a damaged or foreign one.
    QVERIFY(setAsideFiles(folder).isEmpty());
}

void TestFaceIndex::fullDiskStopsWritingAndKeepsTheFileWhole() {
    constexpr int count = 400;
    for (int n = 0; n < count; ++n) QVERIFY(makePhoto(photoPath(writerPhotoName(n))).exists());
    {
        FaceIndex created(folder, usualIdentity);  // the file exists before the limit
        QVERIFY(created.usable());
    }

    bool allPassed = false;
    // The 400 analyses hold 1878 descriptors of 512 bytes, about 960,000 bytes, so a limit of
    // 400,000 is reached part of the way through.
    const QStringList output =
        runWriters(count, {QStringLiteral("forward")}, QStringLiteral("400000"), &allPassed);
    // A write that fails is no failed run: the writer ends with 0 as long as its lookups were
    // right.
    QVERIFY2(allPassed, qPrintable(output.join('\n')));
    const QStringList notices = output.filter(QRegularExpression(QStringLiteral("^notice ")));
    QCOMPARE(notices.size(), 1);
    // "notice " and "stored " are both seven characters long, so mid(7) leaves the text after
    // either.
    QVERIFY2(notices.first().mid(7).startsWith(messages::text(messages::faceIndexWriteFailed)),
             qPrintable(notices.first()));
    const QStringList stored = output.filter(QRegularExpression(QStringLiteral("^stored ")));
    // Some photos must have been stored and some not. If all 400 were in, the limit was not
    // reached and the case tested nothing.
    QVERIFY2(stored.size() > 10 && stored.size() < count,
             qPrintable(QString::number(stored.size())));

    QCOMPARE(integrityOf(indexPath(folder)), QStringLiteral("ok"));
    FaceIndex index(folder, usualIdentity);
    QVERIFY(index.usable());
    // Whatever was reported as stored before the disk filled up must still be there after
    // reopening.
    for (const QString &line : stored) {
        const QString name = line.mid(7);
        // "photo-12.jpg" has 12 characters: six are skipped, 12 - 10 = 2 are taken, which leaves
        // "12" without the ".jpg".
        const int n = name.mid(6, name.size() - 10).toInt();
        const std::optional<IndexedPhoto> entry = index.lookup(QFileInfo(photoPath(name)));
        QVERIFY2(entry && identical(*entry, syntheticAnalysis(static_cast<unsigned>(n))),
                 qPrintable(name));
    }
    QVERIFY(index.takeNotices().isEmpty());
}

// ---- growth -----------------------------------------------------------------------

// ---- content fingerprints ------------------------------------------------------

enum class Edit {
    // What is done to the stored photo before it is looked up again. Each edit is tried with
    // honest and with FUSE-like stamps, and the answer must be the same.
    None,
    SameBytesWritten,
    OtherBytesWritten,
    ReplacedByRename,
    FirstBytesChanged,
    LastBytesChanged,
    SizeChanged,
    TimeChanged
};
Q_DECLARE_METATYPE(Edit)

void TestFaceIndex::untrustedStampIsBackedByTheContent_data() {
    QTest::addColumn<bool>("fuseLike");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("hit");
    // Every edit but the size's and the time's ends with the modification
    // time set back, as `touch -r` does.
    for (const bool fuseLike : {false, true}) {
        const char *where = fuseLike ? "FUSE-like stamps" : "honest stamps";
        QTest::addRow("%s: unchanged", where) << fuseLike << Edit::None << true;
        // Writing moves the change time, so an honest stamp no longer fits. The entry is still
        // served because the content is the same.
        QTest::addRow("%s: the same bytes written again", where)
            << fuseLike << Edit::SameBytesWritten << true;
        QTest::addRow("%s: other bytes of the same size written in place", where)
            << fuseLike << Edit::OtherBytesWritten << false;
        QTest::addRow("%s: replaced by another photo of the same size", where)
            << fuseLike << Edit::ReplacedByRename << false;
        QTest::addRow("%s: one byte of its first 64 KiB changed", where)
            << fuseLike << Edit::FirstBytesChanged << false;
        QTest::addRow("%s: one byte of its last 64 KiB changed", where)
            << fuseLike << Edit::LastBytesChanged << false;
        QTest::addRow("%s: size", where) << fuseLike << Edit::SizeChanged << false;
        // The content is unchanged here, and still it is a miss: the modification time has to
        // agree as well as the fingerprint.
        QTest::addRow("%s: modification time", where) << fuseLike << Edit::TimeChanged << false;
    }
}

// Where inode and change time cannot be relied upon (sshfs, FUSE, network
// shares, FAT), a photo replaced by another of the same size with its time set
// back has the very stamp of the one stored: only its content tells them apart.
void TestFaceIndex::untrustedStampIsBackedByTheContent() {
    QFETCH(bool, fuseLike);
    QFETCH(Edit, edit);
    QFETCH(bool, hit);
    // Lives until the end of the case, so the store, both readings of the stamp and the last
    // lookup all see the same kind of stamps.
    const FuseLikeStamps stamps(fuseLike);

    // Larger than both ends of the fingerprint, so that its middle is read by neither.
    std::mt19937 random(5);
    // Of the 300 KiB the fingerprint reads 64 at each end, which leaves 172 in the middle.
    QByteArray bytes(300 * 1024, Qt::Uninitialized);
    for (char &byte : bytes) byte = static_cast<char>(random());
    const QString path = photoPath(QStringLiteral("card/IMG_0001.jpg"));
    const QDateTime taken = QDateTime::fromMSecsSinceEpoch(1561000000000);
    QVERIFY(makePhoto(path, bytes).exists());
    QVERIFY(setModified(path, taken));
    const IndexedPhoto analysis = syntheticAnalysis(4);
    {
        FaceIndex index(folder, usualIdentity);
        index.store(QFileInfo(path), analysis);
    }
    // Kept to show further down that, with FUSE-like stamps, the edited file can't be told from
    // the stored one by its stamp.
    const FileStamp stored = fileStamp(path);

    QByteArray edited = bytes;
    switch (edit) {
        case Edit::None:
        case Edit::SameBytesWritten:
        case Edit::TimeChanged:
            break;
        case Edit::OtherBytesWritten:
        case Edit::ReplacedByRename:
            // Reversing keeps the length and changes both ends of the photo.
            std::reverse(edited.begin(), edited.end());
            break;
        case Edit::FirstBytesChanged:
            // Flips a single bit at offset 100, well inside the first 64 KiB; the next case does
            // the same 100 bytes before the end.
            edited[100] = static_cast<char>(edited[100] ^ 1);
            break;
        case Edit::LastBytesChanged:
            edited[edited.size() - 100] = static_cast<char>(edited[edited.size() - 100] ^ 1);
            break;
        case Edit::SizeChanged:
            edited.append('x');
            break;
    }
    // The change time moves in clock ticks of a few milliseconds.
    QThread::msleep(30);
    // The edited bytes reach the path in one of two ways: as a new file renamed over it, with a
    // new inode, or written into the existing file, which keeps its inode.
    if (edit == Edit::ReplacedByRename) {
        const QString other = photoPath(QStringLiteral("card/other.jpg"));
        QVERIFY(makePhoto(other, edited).exists());
        QVERIFY(::rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(path).constData()) == 0);
    } else if (edit != Edit::None && edit != Edit::TimeChanged) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The new bytes are never fewer than the old ones, so overwriting without truncation
        // leaves no old rest behind. The file is closed at the end of this block, before its time
        // is set.
        QCOMPARE(file.write(edited), qint64(edited.size()));
    }
    // Applied in every row, the unchanged one included, so a modification time of now does not
    // decide any of them.
    QVERIFY(setModified(path, edit == Edit::TimeChanged ? taken.addSecs(2) : taken));
    // What sshfs shows: nothing in the stamp gives the new content away.
    if (fuseLike && edit != Edit::SizeChanged && edit != Edit::TimeChanged)
        QVERIFY(fileStamp(path) == stored);

    FaceIndex index(folder, usualIdentity);
    const std::optional<IndexedPhoto> entry = index.lookup(QFileInfo(path));
    QVERIFY2(entry.has_value() == hit, qPrintable(describe(entry)));
    if (hit) QVERIFY(identical(*entry, analysis));
    QVERIFY(index.takeNotices().isEmpty());
}

enum class Move {
    // Where the photo is when it is looked up, and what else happened to it on the way there.
    ToOtherFolder,
    Renamed,
    FolderRenamed,
    Copied,
    MovedWhereStampsLie,
    MovedThenTimeChanged,
    MovedThenReplaced
};
Q_DECLARE_METATYPE(Move)

void TestFaceIndex::movedPhotoIsServedByItsContent_data() {
    QTest::addColumn<Move>("move");
    QTest::addColumn<bool>("hit");
    QTest::newRow("moved to another folder") << Move::ToOtherFolder << true;
    QTest::newRow("renamed in its folder") << Move::Renamed << true;
    QTest::newRow("its folder renamed") << Move::FolderRenamed << true;
    QTest::newRow("copied, times kept") << Move::Copied << true;
    QTest::newRow("moved on a FUSE-like file system") << Move::MovedWhereStampsLie << true;
    // The bytes are the same, but the entry follows a photo only if size and time agree too.
    QTest::newRow("moved, then its time changed") << Move::MovedThenTimeChanged << false;
    QTest::newRow("moved, then replaced by another of the same size and time")
        << Move::MovedThenReplaced << false;
}

void TestFaceIndex::movedPhotoIsServedByItsContent() {
    QFETCH(Move, move);
    QFETCH(bool, hit);
    const FuseLikeStamps stamps(move == Move::MovedWhereStampsLie);

    // Two photos of one size and time: the moved one must get its own entry.
    const QString library = photoPath(QStringLiteral("2019"));
    const QString path = library + QStringLiteral("/beach.jpg");
    const QString twin = library + QStringLiteral("/forest.jpg");
    const QDateTime taken = QDateTime::fromMSecsSinceEpoch(1561000000123);
    // Both get 11 bytes and the same time, and content that differs. An index that followed by
    // size and time alone could hand out the entry of the wrong one.
    for (const QString &photo : {path, twin}) {
        QVERIFY(makePhoto(photo).exists());
        QVERIFY(setModified(photo, taken));
    }
    const IndexedPhoto analysis = syntheticAnalysis(3);
    {
        FaceIndex index(folder, usualIdentity);
        // Five faces for the twin against three for the photo that moves, so a mix-up shows in the
        // comparison.
        index.store(QFileInfo(twin), syntheticAnalysis(5));
        index.store(QFileInfo(path), analysis);
    }

    QString moved = photoPath(QStringLiteral("archive/2019/beach.jpg"));
    // Made beforehand, as neither QFile::rename nor QFile::copy creates the folder it writes to.
    QVERIFY(QDir().mkpath(photoPath(QStringLiteral("archive/2019"))));
    switch (move) {
        case Move::ToOtherFolder:
        case Move::MovedWhereStampsLie:
        case Move::MovedThenTimeChanged:
        case Move::MovedThenReplaced:
            QVERIFY(QFile::rename(path, moved));
            break;
        case Move::Renamed:
            moved = library + QStringLiteral("/beach-2019.jpg");
            QVERIFY(QFile::rename(path, moved));
            break;
        case Move::FolderRenamed:
            moved = photoPath(QStringLiteral("2019 beach/beach.jpg"));
            // The twin moves along with the folder, so two stored photos are missing from their
            // old paths at the same time.
            QVERIFY(QDir().rename(library, photoPath(QStringLiteral("2019 beach"))));
            break;
        case Move::Copied:
            QVERIFY(QFile::copy(path, moved));
            // QFile::copy gives the copy a new modification time, so it is set to the original's
            // here.
            QVERIFY(setModified(moved, taken));
            break;
    }
    if (move == Move::MovedThenTimeChanged) QVERIFY(setModified(moved, taken.addSecs(1)));
    if (move == Move::MovedThenReplaced) {
        // Content derived from another text: again 11 bytes, so after the time is set back only
        // the bytes differ.
        QVERIFY(writeFile(moved, standInContent(QStringLiteral("another photo"))));
        QVERIFY(setModified(moved, taken));
    }
    QCOMPARE(QFileInfo(moved).size(), qint64(11));

    FaceIndex index(folder, usualIdentity);
    const std::optional<IndexedPhoto> entry = index.lookup(QFileInfo(moved));
    QVERIFY2(entry.has_value() == hit, qPrintable(describe(entry)));
    if (hit) QVERIFY(identical(*entry, analysis));
    if (move == Move::Copied) {
        // Serving the copy must not take the entry away from the original, which is still in its
        // place.
        const std::optional<IndexedPhoto> original = index.lookup(QFileInfo(path));
        QVERIFY(original && identical(*original, analysis));
    }
    QVERIFY(index.takeNotices().isEmpty());
}

void TestFaceIndex::forgetMissingRemovesOnlyVanishedPhotosOfTheTree() {
    // The tree searched, a sibling whose name starts like it, and a photo
    // directly in the tree listed by a relative path.
    const QString tree = photos + QStringLiteral("/tree");
    const QString sibling = photos + QStringLiteral("/tree2");
    // The order matters: the numbers in the deletion loop and the kept table below refer to
    // positions in this list.
    const QStringList names = {
        tree + QStringLiteral("/kept.jpg"),       tree + QStringLiteral("/deep/deleted.jpg"),
        tree + QStringLiteral("/deleted.png"),    tree + QStringLiteral("/.hidden/unlisted.jpg"),
        sibling + QStringLiteral("/deleted.jpg"), photos + QStringLiteral("/deleted.jpg")};
    std::vector<QFileInfo> entries;
    {
        FaceIndex index(folder, usualIdentity);
        for (const QString &name : names) {
            entries.push_back(makePhoto(name));
            index.store(entries.back(), syntheticAnalysis(static_cast<unsigned>(entries.size())));
        }
    }
    // Position 3, the photo in the hidden folder, stays on disk although the search will not list
    // it.
    for (const int deleted : {1, 2, 4, 5}) QVERIFY(QFile::remove(names[deleted]));

    {
        FaceIndex index(folder, usualIdentity);
        // The folder and the list are given relative to the working folder, while the entries are
        // kept under absolute paths, so the index has to resolve them.
        QVERIFY(QDir::setCurrent(photos));
        index.forgetMissing(QStringLiteral("tree/"), {QStringLiteral("tree/kept.jpg")});
        // The working folder belongs to the whole process, so it is put back for the cases that
        // follow, which look for their files in the run folder.
        QVERIFY(QDir::setCurrent(QStringLiteral(SORTIVO_RUN_DIR)));
        QVERIFY(index.takeNotices().isEmpty());
    }

    // Positions 1 and 2 vanished from the tree and go. 0 was listed and 3 still exists, so both
    // stay; 4 and 5 are gone from disk as well, but lie outside the tree searched.
    const bool kept[] = {true, false, false, true, true, true};
    QStringList expected;
    for (size_t i = 0; i < entries.size(); ++i)
        if (kept[i]) expected << entries[i].absoluteFilePath();
    // group_concat promises no order, so both lists are sorted before they are compared.
    expected.sort();
    RawConnection raw(indexPath(folder));
    QStringList remaining =
        raw.firstValue(QStringLiteral("SELECT group_concat(path, '|') FROM photos"))
            .split(QLatin1Char('|'));
    remaining.sort();
    QCOMPARE(remaining, expected);
    FaceIndex index(folder, usualIdentity);
    QVERIFY(index.lookup(entries[0]));
}

enum class Gone { FolderDeleted, FolderMoved, ParentDeleted, PhotoDeleted, Unmounted, NoDevice };
Q_DECLARE_METATYPE(Gone)

void TestFaceIndex::forgetGoneFoldersSparesAbsentMedia_data() {
    // "kept" says what becomes of the entries of the photos in the library folder; the photo
    // outside it must keep its entries in every row.
    QTest::addColumn<Gone>("gone");
    QTest::addColumn<bool>("kept");
    QTest::newRow("folder deleted") << Gone::FolderDeleted << false;
    QTest::newRow("folder moved elsewhere") << Gone::FolderMoved << false;
    QTest::newRow("folder and its parent deleted") << Gone::ParentDeleted << false;
    // Photos that vanish from a folder that is still there are forgotten
    // only by a search of that folder.
    QTest::newRow("a photo deleted, its folder still there") << Gone::PhotoDeleted << true;
    // The nearest folder left lies on another file system than the photos
    // did: a card taken out, a share not mounted.
    QTest::newRow("folder on a medium no longer mounted") << Gone::Unmounted << true;
    // These have no file system recorded, so a deleted folder can't be told from a medium that is
    // absent, and the entries are kept.
    QTest::newRow("entries of the previous format") << Gone::NoDevice << true;
}

void TestFaceIndex::forgetGoneFoldersSparesAbsentMedia() {
    QFETCH(Gone, gone);
    QFETCH(bool, kept);

    const QString card = photoPath(QStringLiteral("card"));
    const QString library = card + QStringLiteral("/DCIM/100CANON");
    const QStringList inLibrary = {library + QStringLiteral("/IMG_0001.jpg"),
                                   library + QStringLiteral("/IMG_0002.jpg")};
    // A photo whose folder stays in place in every row. It also creates the "home" folder into
    // which one case moves the library.
    const QString elsewhere = photoPath(QStringLiteral("home/IMG_0003.jpg"));
    AnalysisIdentity accurate = usualIdentity;
    accurate.road = 1;
    {
        // Both roads' entries go with their folder.
        FaceIndex standardRoad(folder, usualIdentity);
        FaceIndex accurateRoad(folder, accurate);
        for (const QString &photo : inLibrary + QStringList{elsewhere}) {
            // The photo is written once, for the first road; the second store only looks at it
            // again. Writing it a second time would give it a stamp that no longer fits the first
            // entry.
            standardRoad.store(makePhoto(photo), syntheticAnalysis(2));
            accurateRoad.store(QFileInfo(photo), syntheticAnalysis(4));
        }
    }
    // Matches the rows of the library by their old path and is added both to the UPDATE below and
    // to the count at the end.
    const QString inLibraryRows = QStringLiteral(" WHERE path LIKE '%1/%'").arg(library);
    switch (gone) {
        case Gone::FolderDeleted:
            QVERIFY(QDir(library).removeRecursively());
            break;
        case Gone::FolderMoved:
            QVERIFY(QDir().rename(library, photoPath(QStringLiteral("home/100CANON"))));
            break;
        case Gone::ParentDeleted:
            QVERIFY(QDir(card).removeRecursively());
            break;
        case Gone::PhotoDeleted:
            // One of the two photos goes, the folder stays. Both photos' entries are expected to
            // remain.
            QVERIFY(QFile::remove(inLibrary.first()));
            break;
        case Gone::Unmounted:
        case Gone::NoDevice: {
            RawConnection raw(indexPath(folder));
            // A real unmounting can't be staged here. Changing the recorded device by one has the
            // same effect: the nearest folder left lies on another file system than the entry
            // says.
            const QString update = gone == Gone::Unmounted
                                       ? QStringLiteral("UPDATE photos SET device = device + 1")
                                       : QStringLiteral("UPDATE photos SET device = NULL");
            QVERIFY(raw.run({update + inLibraryRows}));
            // Without its folder the entry would be forgotten if the device agreed, so it is the
            // device alone that keeps it.
            QVERIFY(QDir(card).removeRecursively());
            break;
        }
    }

    FaceIndex index(folder, usualIdentity);
    index.forgetGoneFolders();
    QVERIFY(index.takeNotices().isEmpty());
    RawConnection raw(indexPath(folder));
    // Two photos on two roads make four rows. In the rows where they go, none may be left,
    // although the index was opened for the standard road only.
    QCOMPARE(raw.firstValue(QStringLiteral("SELECT count(*) FROM photos") + inLibraryRows),
             QString::number(kept ? 4 : 0));
    // One photo on two roads: both rows stay whatever happened to the library.
    QCOMPARE(raw.firstValue(
                 QStringLiteral("SELECT count(*) FROM photos WHERE path = '%1'").arg(elsewhere)),
             QStringLiteral("2"));
}

void TestFaceIndex::fileContentHash_data() {
    QTest::addColumn<QString>("file");  // below the case's photo folder; empty: no file
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    QTest::newRow("a file") << QStringLiteral("model.dat") << QByteArray("weights", 7) << true;
    // An empty file is readable and has the hash of no bytes, which is 20 bytes long. An empty
    // result means that the file could not be read.
    QTest::newRow("an empty file") << QStringLiteral("empty.dat") << QByteArray() << true;
    QTest::newRow("a missing file") << QString() << QByteArray() << false;
    // "." below the photo folder is that folder itself, which exists but can't be read as a file.
    QTest::newRow("a folder") << QStringLiteral(".") << QByteArray() << false;
}

void TestFaceIndex::fileContentHash() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QString path = photoPath(file.isEmpty() ? QStringLiteral("missing.dat") : file);
    if (readable) QVERIFY(writeFile(path, content));
    // The leading :: is needed because the test function of the same name hides the free function
    // inside this class.
    const QByteArray hash = ::fileContentHash(path);
    QCOMPARE(hash,
             readable ? QCryptographicHash::hash(content, QCryptographicHash::Sha1) : QByteArray());
}

// Hashes are remembered between passes; a model file changed behind the
// program's back, even with its size and time kept, is hashed anew.
void TestFaceIndex::fileContentHashFollowsEveryChange() {
    const QString path = photoPath(QStringLiteral("model.dat"));
    const auto sha1 = [](const char *bytes) {
        return QCryptographicHash::hash(QByteArray(bytes), QCryptographicHash::Sha1);
    };
    QVERIFY(writeFile(path, "weights A"));
    // The time of the first version, given to both later versions so that size and modification
    // time agree in all three.
    const QDateTime time = QFileInfo(path).lastModified();
    QCOMPARE(::fileContentHash(path), sha1("weights A"));
    // Asked twice without a change in between: a remembered hash has to equal the computed one.
    QCOMPARE(::fileContentHash(path), sha1("weights A"));

    QVERIFY(writeFile(path, "weights B"));
    // Nine bytes as before and the old time again, so neither size nor modification time shows
    // that the content is new.
    QVERIFY(setModified(path, time));
    QCOMPARE(::fileContentHash(path), sha1("weights B"));

    // Replaced by another file of the same size and time.
    const QString other = photoPath(QStringLiteral("other.dat"));
    QVERIFY(writeFile(other, "weights C"));
    QVERIFY(setModified(other, time));
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) ==
            0);
    QCOMPARE(::fileContentHash(path), sha1("weights C"));
}

int main(int argc, char **argv) {
    // Needed in both roles: Qt finds its SQL driver plugins through it, and runWriters asks it for
    // the path of this executable.
    QCoreApplication app(argc, argv);
    // Without the program's name, so element 0 is the switch, as runIndexWriter expects.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // Decided before the test object exists, so the child makes no sandbox of its own and QtTest
    // does not get to see a switch it doesn't know.
    if (!arguments.isEmpty() && arguments.first() == writerSwitch) return runIndexWriter(arguments);
    TestFaceIndex test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_faceindex.moc"
