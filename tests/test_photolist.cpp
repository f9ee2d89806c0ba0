#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "run/photolist.h"

namespace {

// Builds a tree under `root` from entries written as
//   "a/b.jpg"        a file (with a few bytes in it)
//   "a/b/"           a folder
//   "a/l -> x/y"     a link to root + "/x/y" ("." is root itself)
// Links come last, so their targets exist when they are made.
bool buildTree(const QString &root, const QStringList &entries) {
    const QString arrow = QStringLiteral(" -> ");
    if (!QDir().mkpath(root)) return false;
    for (const QString &entry : entries) {
        if (entry.contains(arrow)) continue;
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
    return true;
}

QStringList pathsBelow(const QString &root, const QFileInfoList &photos) {
    QStringList paths;
    for (const QFileInfo &photo : photos) {
        const QString path = photo.filePath();
        paths << (path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : path);
    }
    return paths;
}

}  // namespace

class TestPhotoList : public QObject {
    Q_OBJECT

private slots:
    void listsTree_data();
    void listsTree();
    void pathsKeepTheGivenFolderSpelling_data();
    void pathsKeepTheGivenFolderSpelling();
    void notAFolderGivesNothing_data();
    void notAFolderGivesNothing();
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
        << QStringList{"a.JPG", "b.Png",     "c.jpeg", "d.bmp", "e.gif",
                       "f.tif", "g.jpg.bak", "hjpg",   "i.png", "j.pNG"}
        << QStringList{"a.JPG", "b.Png", "i.png", "j.pNG"};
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
    QTest::newRow("file link skipped, folder link descended")
        << QStringList{"real.jpg", "link.jpg -> real.jpg", "store/s.png", "view -> store"}
        << QStringList{"real.jpg", "store/s.png", "view/s.png"};
    QTest::newRow("links back to ancestors are not followed")
        << QStringList{"r.jpg",        "a/a.jpg",     "a/b/b.jpg", "a/b/up -> a",
                       "a/b/top -> .", "a/loop -> .", "self -> ."}
        << QStringList{"r.jpg", "a/a.jpg", "a/b/b.jpg"};
    // Only ancestors stop the walk: a folder reached twice by other ways is
    // listed twice, as the walk without the guard lists it.
    QTest::newRow("two links to one folder list it twice")
        << QStringList{"real/s.jpg", "l1 -> real", "l2 -> real"}
        << QStringList{"l1/s.jpg", "l2/s.jpg", "real/s.jpg"};
    QTest::newRow("cycle through a linked folder")
        << QStringList{"a/x.jpg", "b/y.jpg", "b/toA -> a", "a/toB -> b"}
        << QStringList{"a/x.jpg", "a/toB/y.jpg", "b/y.jpg", "b/toA/x.jpg"};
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

QTEST_GUILESS_MAIN(TestPhotoList)
#include "test_photolist.moc"
