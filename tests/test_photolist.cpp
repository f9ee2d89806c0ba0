#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <climits>
#include <functional>
#include <optional>

#include "faces/faceroad.h"
#include "run/copyphoto.h"
#include "run/copyrecord.h"
#include "run/photolist.h"

using namespace sortivo;

namespace {

// Builds a tree under `root` from entries written as
//   "a/b.jpg"        a file (with a few bytes in it)
//   "a/b/"           a folder
//   "a/l -> x/y"     a link to root + "/x/y" ("." is root itself)
//   "a/h.jpg => x"   a hard link to the file root + "/x"
// Links come last, so their targets exist when they are made.
bool buildTree(const QString &root, const QStringList &entries) {
    const QString arrow = QStringLiteral(" -> ");
    const QString hardArrow = QStringLiteral(" => ");
    if (!QDir().mkpath(root)) return false;
    for (const QString &entry : entries) {
        if (entry.contains(arrow) || entry.contains(hardArrow)) continue;
        const QString path = root + QLatin1Char('/') + entry;
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path)) return false;
            continue;
        }
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("photo") != 5) return false;
    }
    for (const QString &entry : entries) {
        const int at = entry.indexOf(arrow);
        if (at < 0) continue;
        const QString link = root + QLatin1Char('/') + entry.left(at);
        const QString target = root + QLatin1Char('/') + entry.mid(at + arrow.size());
        if (!QDir().mkpath(QFileInfo(link).absolutePath())) return false;
        if (!QFile::link(target, link)) return false;
    }
    for (const QString &entry : entries) {
        const int at = entry.indexOf(hardArrow);
        if (at < 0) continue;
        const QString link = root + QLatin1Char('/') + entry.left(at);
        const QString target = root + QLatin1Char('/') + entry.mid(at + hardArrow.size());
        if (!QDir().mkpath(QFileInfo(link).absolutePath())) return false;
        if (::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0)
            return false;
    }
    return true;
}

QString pathBelow(const QString &root, const QString &path) {
    return path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : path;
}

QStringList pathsBelow(const QString &root, const QFileInfoList &photos) {
    QStringList paths;
    for (const QFileInfo &photo : photos) paths << pathBelow(root, photo.filePath());
    return paths;
}

constexpr uid_t nobody = 65534;

// Runs `list` as an unprivileged user, as a user of the program is: in a child
// process that drops root's rights when the test runs as root. Empty when the
// rights cannot be dropped.
std::optional<PhotoListing> listAsUser(const std::function<PhotoListing()> &list) {
    if (::geteuid() != 0) return list();
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        // One line per entry: "P" for a photo, "U" for an unreadable folder.
        const PhotoListing listing = list();
        QByteArray report;
        for (const QFileInfo &photo : listing.photos)
            report += "P" + QFile::encodeName(photo.filePath()) + '\n';
        for (const QString &folder : listing.unreadableFolders)
            report += "U" + QFile::encodeName(folder) + '\n';
        for (qsizetype written = 0; written < report.size();) {
            const ssize_t n =
                ::write(channel[1], report.constData() + written, size_t(report.size() - written));
            if (n <= 0) ::_exit(4);
            written += n;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QFile reader;
    reader.open(channel[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    const QByteArray report = reader.readAll();
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    PhotoListing listing;
    for (const QByteArray &line : report.split('\n')) {
        if (line.startsWith('P')) listing.photos << QFileInfo(QFile::decodeName(line.mid(1)));
        if (line.startsWith('U')) listing.unreadableFolders << QFile::decodeName(line.mid(1));
    }
    return listing;
}

}  // namespace

class TestPhotoList : public QObject {
    Q_OBJECT

private slots:
    void listsTree_data();
    void listsTree();
    void recordOfCopiesIsNeverListed();
    void pathsKeepTheGivenFolderSpelling_data();
    void pathsKeepTheGivenFolderSpelling();
    void notAFolderGivesNothing_data();
    void notAFolderGivesNothing();

    void leavesOutExcludedFolder_data();
    void leavesOutExcludedFolder();
    void secondSearchDoesNotFindItsOwnCopies();
    void reportsUnreadableFolders_data();
    void reportsUnreadableFolders();
    void reportsFolderBeyondPathLimit();
    void linkFanIsWalkedOnce();
    void stopRequestEndsListing_data();
    void stopRequestEndsListing();
    void namesUndecodableInLocaleAreReported();
};

void TestPhotoList::listsTree_data() {
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty folder") << QStringList{} << QStringList{};
    QTest::newRow("only subfolders without photos")
        << QStringList{"a/", "a/b/", "a/notes.txt", "c/"} << QStringList{};
    QTest::newRow("name order ignores case, own photos before subfolders")
        << QStringList{"b.jpg", "A.png", "sub1/x.jpg", "Sub0/y.png"}
        << QStringList{"A.png", "b.jpg", "Sub0/y.png", "sub1/x.jpg"};
    QTest::newRow("depth first") << QStringList{"z.jpg", "a/b/c.jpg", "a/d.jpg", "b.jpg", "b/e.jpg"}
                                 << QStringList{"b.jpg", "z.jpg", "a/d.jpg", "a/b/c.jpg",
                                                "b/e.jpg"};
    QTest::newRow("extensions by case")
        << QStringList{"a.JPG", "b.Png", "c.jpeg", "d.bmp", "e.gif",  "f.tif",  "g.jpg.bak",
                       "hjpg",  "i.png", "j.pNG",  "k.JPE", "l.Jpeg", "m.heic", "n.webp"}
        << QStringList{"a.JPG", "b.Png", "c.jpeg", "i.png", "j.pNG", "k.JPE", "l.Jpeg"};
    QTest::newRow("same name in two subfolders")
        << QStringList{"p/same.jpg", "q/same.jpg"} << QStringList{"p/same.jpg", "q/same.jpg"};
    QTest::newRow("folder named like a photo is descended, not listed")
        << QStringList{"x.jpg/", "x.jpg/in.png", "y.png/"} << QStringList{"x.jpg/in.png"};
    QTest::newRow("Chinese names")
        << QStringList{"照片/合影.jpg", "照片/旅行/海边.PNG", "封面.png"}
        << QStringList{"封面.png", "照片/合影.jpg", "照片/旅行/海边.PNG"};
#ifdef Q_OS_UNIX
    QTest::newRow("hidden file listed, hidden folder skipped")
        << QStringList{".secret.jpg", ".private/z.jpg", "shown/.h.png"}
        << QStringList{".secret.jpg", "shown/.h.png"};
    // The folder and its link are one folder: walked once, by its first name.
    QTest::newRow("file link skipped, folder link walked once")
        << QStringList{"real.jpg", "link.jpg -> real.jpg", "store/s.png", "view -> store"}
        << QStringList{"real.jpg", "store/s.png"};
    QTest::newRow("links back to ancestors are not followed")
        << QStringList{"r.jpg",        "a/a.jpg",     "a/b/b.jpg", "a/b/up -> a",
                       "a/b/top -> .", "a/loop -> .", "self -> ."}
        << QStringList{"r.jpg", "a/a.jpg", "a/b/b.jpg"};
    // Each real folder is walked once, the first way the walk reaches it.
    QTest::newRow("two links to one folder: walked once")
        << QStringList{"real/s.jpg", "l1 -> real", "l2 -> real"} << QStringList{"l1/s.jpg"};
    QTest::newRow("cycle through a linked folder")
        << QStringList{"a/x.jpg", "b/y.jpg", "b/toA -> a", "a/toB -> b"}
        << QStringList{"a/x.jpg", "a/toB/y.jpg"};
    QTest::newRow("hard links to one photo: listed once")
        << QStringList{"a.jpg", "b/c.jpg", "b/same.jpg => a.jpg", "d.jpg => b/c.jpg"}
        << QStringList{"a.jpg", "d.jpg"};
    QTest::newRow("dangling folder link")
        << QStringList{"a.jpg", "gone -> missing"} << QStringList{"a.jpg"};
#endif
}

void TestPhotoList::listsTree() {
    QFETCH(QStringList, tree);
    QFETCH(QStringList, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + QStringLiteral("/root");
    QVERIFY(buildTree(root, tree));

    const QFileInfoList photos = listPhotos(root);
    QCOMPARE(pathsBelow(root, photos), expected);
    for (const QFileInfo &photo : photos) QCOMPARE(photo.filePath(), photo.absoluteFilePath());

    // A resumed run finds its position only if the order is repeatable.
    QCOMPARE(pathsBelow(root, listPhotos(root)), expected);
}

void TestPhotoList::pathsKeepTheGivenFolderSpelling_data() {
    // Paths are relative to the temporary folder, which is the current one
    // during the call; "@" in an expected path stands for its absolute path.
    QTest::addColumn<QString>("given");
    QTest::addColumn<QStringList>("expected");

    const QStringList fromRoot{"root/a.jpg", "@/root/sub/b.jpg", "@/root/sub/deeper/c.jpg"};
    QTest::newRow("relative") << "root" << fromRoot;
    QTest::newRow("trailing separator") << "root/" << fromRoot;
    QTest::newRow("relative subfolder")
        << "root/sub" << QStringList{"root/sub/b.jpg", "@/root/sub/deeper/c.jpg"};
    QTest::newRow("absolute") << "@/root"
                              << QStringList{"@/root/a.jpg", "@/root/sub/b.jpg",
                                             "@/root/sub/deeper/c.jpg"};
#ifdef Q_OS_WIN
    QTest::newRow("backslashes") << "root\\" << fromRoot;
#endif
}

void TestPhotoList::pathsKeepTheGivenFolderSpelling() {
    QFETCH(QString, given);
    QFETCH(QStringList, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(buildTree(tmp.path() + QStringLiteral("/root"),
                      {"a.jpg", "sub/b.jpg", "sub/deeper/c.jpg"}));
    given.replace(QLatin1Char('@'), tmp.path());
    expected.replaceInStrings(QStringLiteral("@"), tmp.path());

    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tmp.path()));
    const QFileInfoList photos = listPhotos(given);
    QVERIFY(QDir::setCurrent(before));

    QStringList paths;
    for (const QFileInfo &photo : photos) paths << photo.filePath();
    QCOMPARE(paths, expected);
}

void TestPhotoList::notAFolderGivesNothing_data() {
    QTest::addColumn<QString>("given");  // relative to the temporary folder
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("missing below a file") << "root/a.jpg/sub";
    QTest::newRow("photo file") << "root/a.jpg";
}

void TestPhotoList::notAFolderGivesNothing() {
    QFETCH(QString, given);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(buildTree(tmp.path() + QStringLiteral("/root"), {"a.jpg", "sub/b.jpg"}));

    QCOMPARE(listPhotos(tmp.path() + QLatin1Char('/') + given), QFileInfoList{});
}

void TestPhotoList::leavesOutExcludedFolder_data() {
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("excluded");  // relative to the tree's root
    QTest::addColumn<QStringList>("expected");

    const QStringList tree{"a.jpg", "out/copy.jpg", "out/deeper/d.jpg", "sub/b.jpg",
                           "sub/out/c.jpg"};
    QTest::newRow("nothing excluded")
        << tree << QString()
        << QStringList{"a.jpg", "out/copy.jpg", "out/deeper/d.jpg", "sub/b.jpg", "sub/out/c.jpg"};
    QTest::newRow("folder directly below")
        << tree << "out" << QStringList{"a.jpg", "sub/b.jpg", "sub/out/c.jpg"};
    QTest::newRow("other spelling")
        << tree << "sub/../out/./" << QStringList{"a.jpg", "sub/b.jpg", "sub/out/c.jpg"};
    QTest::newRow("deeper folder of the same name")
        << tree << "sub/out"
        << QStringList{"a.jpg", "out/copy.jpg", "out/deeper/d.jpg", "sub/b.jpg"};
    QTest::newRow("missing folder")
        << tree << "gone"
        << QStringList{"a.jpg", "out/copy.jpg", "out/deeper/d.jpg", "sub/b.jpg", "sub/out/c.jpg"};
    QTest::newRow("the photo folder itself") << tree << "." << QStringList{};
#ifdef Q_OS_UNIX
    // However the walk reaches it.
    QTest::newRow("also through a link")
        << QStringList{"photos/a.jpg", "store/s.jpg", "store/out/x.jpg", "photos/view -> store"}
        << "../store/out" << QStringList{"a.jpg", "view/s.jpg"};
    QTest::newRow("given through a link")
        << QStringList{"photos/a.jpg", "store/s.jpg", "store/out/x.jpg", "photos/view -> store"}
        << "view/out" << QStringList{"a.jpg", "view/s.jpg"};
    QTest::newRow("linked from outside the tree")
        << QStringList{"photos/a.jpg", "photos/outside -> elsewhere", "elsewhere/x.jpg"}
        << "../elsewhere" << QStringList{"a.jpg"};
#endif
}

void TestPhotoList::leavesOutExcludedFolder() {
    QFETCH(QStringList, tree);
    QFETCH(QString, excluded);
    QFETCH(QStringList, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(buildTree(tmp.path() + "/root", tree));
    // A tree whose photos sit in "photos" is walked from there.
    const QString root =
        tmp.path() + (QFileInfo::exists(tmp.path() + "/root/photos") ? "/root/photos" : "/root");

    const PhotoListing listing =
        listPhotoTree(root, excluded.isEmpty() ? QString() : root + "/" + excluded);

    QCOMPARE(pathsBelow(root, listing.photos), expected);
    QCOMPARE(listing.unreadableFolders, QStringList{});
}

// An output folder inside the photo folder: a second search lists what the
// first did, not the first one's copies.
void TestPhotoList::secondSearchDoesNotFindItsOwnCopies() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + "/photos";
    QVERIFY(buildTree(root, {"a.jpg", "b/c.png", "b/d.jpg", "z/e.jpg"}));
    const QString out = root + "/m/out";
    QVERIFY(QDir().mkpath(out));

    const QFileInfoList first = listPhotoTree(root, out).photos;
    QCOMPARE(first.size(), 4);
    for (const QFileInfo &photo : first)
        QVERIFY(copyIntoOutputFolder(photo.filePath(), out, photo.fileName()).placed);
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 4);

    QCOMPARE(pathsBelow(root, listPhotoTree(root, out).photos), pathsBelow(root, first));
    QCOMPARE(pathsBelow(root, listPhotoTree(root + "/", out + "/.").photos),
             pathsBelow(root, first));
}

// An earlier search's output folder inside the photo folder, not excluded
// now: its copies are photos again, its record of copies never, on either road.
void TestPhotoList::recordOfCopiesIsNeverListed() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + "/photos";
    QVERIFY(buildTree(root, {"a.jpg", "earlier/a.jpg"}));
    QVERIFY(QFile::copy(root + "/a.jpg", root + "/earlier/" + copyRecordFileName));
    for (SearchRoad road : {SearchRoad::Standard, SearchRoad::Accurate}) {
        const QFileInfoList listed =
            listPhotoTree(root, QString(), {}, makeFaceRoad(road)->photoNameFilters()).photos;
        QCOMPARE(pathsBelow(root, listed), QStringList({"a.jpg", "earlier/a.jpg"}));
    }
}

void TestPhotoList::reportsUnreadableFolders_data() {
    // Paths are relative to the tree's root, "." the root itself; `modes` maps
    // folders to the permissions they get once the tree is built.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QVariantMap>("modes");
    QTest::addColumn<QString>("walked");
    QTest::addColumn<QString>("excluded");
    QTest::addColumn<QStringList>("photos");
    QTest::addColumn<QStringList>("unreadable");

    const QStringList tree{"a.jpg", "locked/x.jpg", "locked/deeper/y.jpg", "open/z.jpg"};
    const QString root(".");
    const QString none;
    QTest::newRow("nothing locked")
        << tree << QVariantMap{} << root << none
        << QStringList{"a.jpg", "locked/x.jpg", "locked/deeper/y.jpg", "open/z.jpg"}
        << QStringList{};
    QTest::newRow("mode 000") << tree << QVariantMap{{"locked", 0}} << root << none
                              << QStringList{"a.jpg", "open/z.jpg"} << QStringList{"locked"};
    QTest::newRow("search but no read (--x)")
        << tree << QVariantMap{{"locked", 0100}} << root << none
        << QStringList{"a.jpg", "open/z.jpg"} << QStringList{"locked"};
    QTest::newRow("read but no search (r--)")
        << tree << QVariantMap{{"locked", 0400}} << root << none
        << QStringList{"a.jpg", "open/z.jpg"} << QStringList{"locked"};
    QTest::newRow("deep down") << tree << QVariantMap{{"locked/deeper", 0}} << root << none
                               << QStringList{"a.jpg", "locked/x.jpg", "open/z.jpg"}
                               << QStringList{"locked/deeper"};
    QTest::newRow("several, in walk order")
        << QStringList{"z/locked/x.jpg", "b/locked/y.jpg", "m.jpg"}
        << QVariantMap{{"z/locked", 0}, {"b/locked", 0}} << root << none << QStringList{"m.jpg"}
        << QStringList{"b/locked", "z/locked"};
    QTest::newRow("photo folder itself")
        << tree << QVariantMap{{".", 0}} << root << none << QStringList{} << QStringList{"."};
    QTest::newRow("photo folder is a file") << QStringList{"a.jpg"} << QVariantMap{} << "a.jpg"
                                            << none << QStringList{} << QStringList{"a.jpg"};
    QTest::newRow("photo folder missing") << QStringList{"a.jpg"} << QVariantMap{} << "gone" << none
                                          << QStringList{} << QStringList{"gone"};
    // Neither is walked, so neither is reported.
    QTest::newRow("hidden folder")
        << QStringList{"a.jpg", ".hidden/x.jpg"} << QVariantMap{{".hidden", 0}} << root << none
        << QStringList{"a.jpg"} << QStringList{};
    QTest::newRow("excluded folder") << tree << QVariantMap{{"locked", 0}} << root << "locked"
                                     << QStringList{"a.jpg", "open/z.jpg"} << QStringList{};
#ifdef Q_OS_UNIX
    QTest::newRow("reached through a link, named as reached")
        << QStringList{"store/locked/x.jpg", "store/s.jpg", "photos/view -> store"}
        << QVariantMap{{"store/locked", 0}} << "photos" << none << QStringList{"photos/view/s.jpg"}
        << QStringList{"photos/view/locked"};
#endif
}

// As a user of the program, who cannot read what root can.
void TestPhotoList::reportsUnreadableFolders() {
    QFETCH(QStringList, tree);
    QFETCH(QVariantMap, modes);
    QFETCH(QString, walked);
    QFETCH(QString, excluded);
    QFETCH(QStringList, photos);
    QFETCH(QStringList, unreadable);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + "/root";
    QVERIFY(buildTree(root, tree));
    const auto inTree = [&](const QString &relative) {
        return relative == "." ? root : root + "/" + relative;
    };
    // The unprivileged user must reach the tree.
    QVERIFY(QFile::setPermissions(
        tmp.path(), QFile::permissions(tmp.path()) | QFile::ReadOther | QFile::ExeOther));
    const auto restoreModes = qScopeGuard([&] {
        for (auto it = modes.cbegin(); it != modes.cend(); ++it)
            ::chmod(QFile::encodeName(inTree(it.key())).constData(), 0755);
    });
    for (auto it = modes.cbegin(); it != modes.cend(); ++it)
        QCOMPARE(
            ::chmod(QFile::encodeName(inTree(it.key())).constData(), mode_t(it.value().toInt())),
            0);

    const std::optional<PhotoListing> listing = listAsUser([&] {
        return listPhotoTree(inTree(walked), excluded.isEmpty() ? QString() : inTree(excluded));
    });

    if (!listing) QSKIP("running as root and unable to drop to an unprivileged user");
    QCOMPARE(pathsBelow(root, listing->photos), photos);
    QStringList expectedUnreadable;
    for (const QString &folder : unreadable) expectedUnreadable << inTree(folder);
    QCOMPARE(listing->unreadableFolders, expectedUnreadable);
}

// A chain of folders deeper than the system's path limit: the photos up to the
// limit are listed, and the first folder beyond it is reported.
void TestPhotoList::reportsFolderBeyondPathLimit() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + "/deep";
    QVERIFY(QDir().mkpath(root));
    const QByteArray name(200, 'd');
    // The first folder's name moves the limit away from the photo names:
    // a photo whose own path crosses it could be neither listed nor read.
    QByteArray firstName(10, 'f');
    const auto lastReadableLength = [&] {
        int length = root.size() + 1 + firstName.size();
        while (length + 1 + name.size() < PATH_MAX) length += 1 + name.size();
        return length;
    };
    if (lastReadableLength() + int(sizeof "/p.jpg") > PATH_MAX) firstName = QByteArray(20, 'f');

    // Made and removed level by level: no call here takes the whole path.
    QVector<int> levels{::open(QFile::encodeName(root).constData(), O_DIRECTORY | O_CLOEXEC)};
    const auto removeChain = qScopeGuard([&] {
        for (int i = levels.size() - 1; i >= 0; --i) {
            ::unlinkat(levels[i], "p.jpg", 0);
            if (i > 0)
                ::unlinkat(levels[i - 1], (i == 1 ? firstName : name).constData(), AT_REMOVEDIR);
            ::close(levels[i]);
        }
    });
    QStringList expectedPhotos;
    QString expectedUnreadable;
    QString path = root;
    for (int depth = 0; expectedUnreadable.isEmpty(); ++depth) {
        const QByteArray &folder = depth == 0 ? firstName : name;
        const int parent = levels.last();
        const int photo = ::openat(parent, "p.jpg", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(photo >= 0);
        ::close(photo);
        expectedPhotos << path + "/p.jpg";
        QCOMPARE(::mkdirat(parent, folder.constData(), 0755), 0);
        const int child = ::openat(parent, folder.constData(), O_DIRECTORY | O_CLOEXEC);
        QVERIFY(child >= 0);
        levels << child;
        path += "/" + QString::fromLatin1(folder);
        if (QFile::encodeName(path).size() >= PATH_MAX) expectedUnreadable = path;
    }

    const PhotoListing listing = listPhotoTree(root);

    QCOMPARE(listing.photos.size(), expectedPhotos.size());
    QStringList photos;
    for (const QFileInfo &photo : listing.photos) photos << photo.filePath();
    QCOMPARE(photos, expectedPhotos);
    QCOMPARE(listing.unreadableFolders, QStringList{expectedUnreadable});
}

// 13 folders, each with three links to the next: a walk that follows every
// link meets the last folder 3^12 times.
void TestPhotoList::linkFanIsWalkedOnce() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + QStringLiteral("/root");
    QStringList tree;
    QStringList expected;
    constexpr int folders = 13;
    for (int i = 0; i < folders; ++i) {
        tree << QStringLiteral("f%1/p%1.jpg").arg(i);
        if (i + 1 < folders)
            for (const char *name : {"x", "y", "z"})
                tree << QStringLiteral("f%1/%2 -> f%3").arg(i).arg(name).arg(i + 1);
    }
    QVERIFY(buildTree(root, tree));
    // Reached first from f0 through "x" links, each folder one level deeper.
    QString path = QStringLiteral("f0");
    for (int i = 0; i < folders; ++i) {
        expected << path + QStringLiteral("/p%1.jpg").arg(i);
        path += QStringLiteral("/x");
    }
    const PhotoListing listing = listPhotoTree(root);
    QCOMPARE(pathsBelow(root, listing.photos), expected);
    QVERIFY(listing.unreadableFolders.isEmpty());
}

void TestPhotoList::stopRequestEndsListing_data() {
    QTest::addColumn<int>("stopAfterQuestions");
    QTest::newRow("before the first folder") << 1;
    QTest::newRow("inside the tree") << 4;
}

void TestPhotoList::stopRequestEndsListing() {
    QFETCH(int, stopAfterQuestions);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + QStringLiteral("/root");
    QStringList tree;
    for (int i = 0; i < 20; ++i)
        tree << QStringLiteral("f%1/g/p.jpg").arg(i, 2, 10, QLatin1Char('0'));
    QVERIFY(buildTree(root, tree));

    int questions = 0;
    const PhotoListing listing =
        listPhotoTree(root, QString(), [&] { return ++questions >= stopAfterQuestions; });
    QVERIFY(listing.stopped);
    // Asked no more once it said stop.
    QCOMPARE(questions, stopAfterQuestions);
    QVERIFY(listing.photos.size() < 20);
    const PhotoListing whole = listPhotoTree(root, QString(), [] { return false; });
    QVERIFY(!whole.stopped);
    QCOMPARE(whole.photos.size(), 20);
}

// Names as old archives leave them (Latin-1, GBK): Qt cannot name them to the
// system, so they are reported rather than left out in silence.
void TestPhotoList::namesUndecodableInLocaleAreReported() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + QStringLiteral("/root");
    QVERIFY(buildTree(root, {"ok.jpg"}));
    const QByteArray base = QFile::encodeName(root) + '/';
    const QByteArray latin1Photo = base + "caf\xe9.jpg";
    const QByteArray gbkPhoto = base + "\xb0\xc2\xb0\xcd\xc2\xed.JPG";
    const QByteArray gbkFolder = base + "\xc2\xc3\xd0\xd0";
    const QByteArray latin1Text = base + "notes\xe9.txt";
    for (const QByteArray &file : {latin1Photo, gbkPhoto, latin1Text}) {
        const int made = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(made >= 0);
        ::close(made);
    }
    QCOMPARE(::mkdir(gbkFolder.constData(), 0755), 0);
    const auto cleanup = qScopeGuard([&] {
        for (const QByteArray &file : {latin1Photo, gbkPhoto, latin1Text})
            ::unlink(file.constData());
        ::rmdir(gbkFolder.constData());
    });

    const PhotoListing listing = listPhotoTree(root);
    QCOMPARE(pathsBelow(root, listing.photos), QStringList{"ok.jpg"});
    QStringList named = listing.undecodableNames;
    named.sort();
    QStringList expected = {root + QStringLiteral("/caf\\xe9.jpg"),
                            root + QStringLiteral("/\\xb0\\xc2\\xb0\\xcd\\xc2\\xed.JPG"),
                            root + QStringLiteral("/\\xc2\\xc3\\xd0\\xd0")};
    expected.sort();
    QCOMPARE(named, expected);
}

QTEST_GUILESS_MAIN(TestPhotoList)
#include "test_photolist.moc"
