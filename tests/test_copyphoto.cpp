#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "run/copyphoto.h"
#include "testfiles.h"

namespace {

// What stands at a destination before a copy.
enum class Dest { Free, OldFile, Folder, NoParentFolder };

// Contents long enough to span several read chunks, so that a comparison that
// stops after the first chunk is caught.
QByteArray bigContent(char last) {
    QByteArray bytes(300 * 1024, 'p');
    bytes[bytes.size() - 1] = last;
    return bytes;
}

}  // namespace

Q_DECLARE_METATYPE(Dest)

class TestCopyPhoto : public QObject {
    Q_OBJECT

private slots:
    void copies_data();
    void copies();
    void backslashDestination();
    void samePathIsLeftAlone();
    void worksWithoutErrorText();

    void choosesTarget_data();
    void choosesTarget();
    void photoAlreadyInOutputFolder();
    void danglingLinkKeepsItsName();
    void sameNamesFromSeveralFoldersAreAllKept();
};

void TestCopyPhoto::copies_data() {
    QTest::addColumn<Dest>("dest");
    QTest::addColumn<bool>("sourceExists");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<bool>("expected");

    QTest::newRow("free destination") << Dest::Free << true << false << true;
    QTest::newRow("free destination, overwrite") << Dest::Free << true << true << true;
    QTest::newRow("overwrite replaces a file") << Dest::OldFile << true << true << true;
    QTest::newRow("existing file without overwrite") << Dest::OldFile << true << false << false;
    QTest::newRow("folder at the destination") << Dest::Folder << true << true << false;
    QTest::newRow("destination folder missing") << Dest::NoParentFolder << true << true << false;
    QTest::newRow("source missing") << Dest::Free << false << true << false;
    // The removal must wait until the copy is known to be possible.
    QTest::newRow("source missing keeps the destination")
        << Dest::OldFile << false << true << false;
}

void TestCopyPhoto::copies() {
    QFETCH(Dest, dest);
    QFETCH(bool, sourceExists);
    QFETCH(bool, overwrite);
    QFETCH(bool, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString source = tmp.filePath("in/photo.jpg");
    QVERIFY(QDir(tmp.path()).mkpath("in"));
    QVERIFY(QDir(tmp.path()).mkpath("out"));
    if (sourceExists) QVERIFY(writeFile(source, "new photo"));
    QString destination = tmp.filePath("out/photo.jpg");
    switch (dest) {
        case Dest::Free:
            break;
        case Dest::OldFile:
            QVERIFY(writeFile(destination, "old"));
            break;
        case Dest::Folder:
            QVERIFY(QDir(tmp.path()).mkpath("out/photo.jpg"));
            QVERIFY(writeFile(destination + "/inside.txt", "keep"));
            break;
        case Dest::NoParentFolder:
            destination = tmp.filePath("missing/photo.jpg");
            break;
    }

    QString errorText;
    QCOMPARE(copyPhoto(source, destination, overwrite, &errorText), expected);

    if (sourceExists) QCOMPARE(readFile(source), QByteArray("new photo"));
    if (expected) {
        QCOMPARE(readFile(destination), QByteArray("new photo"));
        return;
    }
    QVERIFY2(!errorText.isEmpty(), "a failed copy names its reason");
    switch (dest) {
        case Dest::Free:
            QVERIFY(!QFileInfo::exists(destination));
            break;
        case Dest::OldFile:
            QCOMPARE(readFile(destination), QByteArray("old"));
            break;
        case Dest::Folder:
            QVERIFY(QFileInfo(destination).isDir());
            QCOMPARE(readFile(destination + "/inside.txt"), QByteArray("keep"));
            break;
        case Dest::NoParentFolder:
            QVERIFY(!QFileInfo::exists(tmp.filePath("missing")));
            break;
    }
}

void TestCopyPhoto::backslashDestination() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkpath("out/deep"));
    const QString source = tmp.filePath("photo.jpg");
    QVERIFY(writeFile(source, "pixels"));
    QString destination = tmp.path() + "\\out\\deep\\copy.jpg";
    const QString asPassed = destination;

    QVERIFY(copyPhoto(source, destination, true));
    QCOMPARE(destination, asPassed);  // the caller's text still shows what it wrote
    QCOMPARE(readFile(tmp.filePath("out/deep/copy.jpg")), QByteArray("pixels"));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{"photo.jpg"});
}

void TestCopyPhoto::samePathIsLeftAlone() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString photo = tmp.filePath("photo.jpg");
    QVERIFY(writeFile(photo, "pixels"));
    const QDateTime modified = QFileInfo(photo).lastModified();

    QString errorText = "untouched";
    QVERIFY(copyPhoto(photo, photo, true, &errorText));
    QCOMPARE(readFile(photo), QByteArray("pixels"));
    QCOMPARE(QFileInfo(photo).lastModified(), modified);
    QCOMPARE(errorText, QString("untouched"));
}

void TestCopyPhoto::worksWithoutErrorText() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(!copyPhoto(tmp.filePath("missing.jpg"), tmp.filePath("copy.jpg"), true));
    QVERIFY(writeFile(tmp.filePath("a.jpg"), "a"));
    QVERIFY(writeFile(tmp.filePath("b.jpg"), "b"));
    QVERIFY(!copyPhoto(tmp.filePath("a.jpg"), tmp.filePath("b.jpg"), false));
    QCOMPARE(readFile(tmp.filePath("b.jpg")), QByteArray("b"));
}

void TestCopyPhoto::choosesTarget_data() {
    // `existing` maps names in the output folder to their content; a name
    // ending in "/" is a folder. The photo's own content is `source`.
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QVariantMap>("existing");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<bool>("alreadyThere");

    const QByteArray photo("JPEG bytes");
    QTest::newRow("free name") << photo << QVariantMap{{"other.jpg", photo}} << "p.jpg"
                               << "p.jpg" << false;
    QTest::newRow("identical file") << photo << QVariantMap{{"p.jpg", photo}} << "p.jpg"
                                    << "p.jpg" << true;
    QTest::newRow("different size")
        << photo << QVariantMap{{"p.jpg", QByteArray("short")}} << "p.jpg"
        << "p (2).jpg" << false;
    QTest::newRow("same size, other bytes")
        << photo << QVariantMap{{"p.jpg", QByteArray("JPEG bytez")}} << "p.jpg"
        << "p (2).jpg" << false;
    QTest::newRow("(2) taken by another file")
        << photo << QVariantMap{{"p.jpg", QByteArray("a")}, {"p (2).jpg", QByteArray("b")}}
        << "p.jpg"
        << "p (3).jpg" << false;
    QTest::newRow("identical file under (2)")
        << photo << QVariantMap{{"p.jpg", QByteArray("a")}, {"p (2).jpg", photo}} << "p.jpg"
        << "p (2).jpg" << true;
    QTest::newRow("folder of that name") << photo << QVariantMap{{"p.jpg/", QVariant()}} << "p.jpg"
                                         << "p (2).jpg" << false;
    QTest::newRow("no extension") << photo << QVariantMap{{"p", QByteArray("a")}} << "p"
                                  << "p (2)" << false;
    QTest::newRow("mark goes before the last extension")
        << photo << QVariantMap{{"a.b.JPG", QByteArray("a")}} << "a.b.JPG"
        << "a.b (2).JPG" << false;
    QTest::newRow("Chinese name") << photo << QVariantMap{{"合影.jpg", QByteArray("a")}}
                                  << "合影.jpg"
                                  << "合影 (2).jpg" << false;
    QTest::newRow("big identical file")
        << bigContent('x') << QVariantMap{{"p.jpg", bigContent('x')}} << "p.jpg"
        << "p.jpg" << true;
    QTest::newRow("big file differing in its last byte")
        << bigContent('x') << QVariantMap{{"p.jpg", bigContent('y')}} << "p.jpg"
        << "p (2).jpg" << false;
    QTest::newRow("empty photo, empty file")
        << QByteArray() << QVariantMap{{"p.jpg", QByteArray()}} << "p.jpg"
        << "p.jpg" << true;
}

void TestCopyPhoto::choosesTarget() {
    QFETCH(QByteArray, source);
    QFETCH(QVariantMap, existing);
    QFETCH(QString, fileName);
    QFETCH(QString, expectedName);
    QFETCH(bool, alreadyThere);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString sourcePath = tmp.filePath("in/photo");
    const QString out = tmp.filePath("out");
    QVERIFY(QDir(tmp.path()).mkpath("in"));
    QVERIFY(QDir(tmp.path()).mkpath("out"));
    QVERIFY(writeFile(sourcePath, source));
    for (auto it = existing.cbegin(); it != existing.cend(); ++it) {
        if (it.key().endsWith('/'))
            QVERIFY(QDir(out).mkpath(it.key()));
        else
            QVERIFY(writeFile(out + '/' + it.key(), it.value().toByteArray()));
    }

    const CopyTarget target = chooseCopyTarget(sourcePath, out, fileName);
    QCOMPARE(target.destination, out + '/' + expectedName);
    QCOMPARE(target.alreadyThere, alreadyThere);

    // Output folder written with "\": the names are probed where the copy lands.
    const QString backslashed = tmp.path() + "\\out";
    const CopyTarget viaBackslash = chooseCopyTarget(sourcePath, backslashed, fileName);
    QCOMPARE(viaBackslash.destination, backslashed + '/' + expectedName);
    QCOMPARE(viaBackslash.alreadyThere, alreadyThere);
}

void TestCopyPhoto::photoAlreadyInOutputFolder() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkpath("out"));
    const QString photo = tmp.filePath("out/p.jpg");
    QVERIFY(writeFile(photo, "pixels"));

    // Also when the photo is named another way than the output folder.
    for (const QString &source : {photo, tmp.path() + "/out/./p.jpg"}) {
        const CopyTarget target = chooseCopyTarget(source, tmp.filePath("out"), "p.jpg");
        QCOMPARE(target.destination, photo);
        QVERIFY(target.alreadyThere);
    }
}

void TestCopyPhoto::danglingLinkKeepsItsName() {
#ifndef Q_OS_UNIX
    QSKIP("needs symbolic links");
#endif
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkpath("out"));
    QVERIFY(writeFile(tmp.filePath("photo.jpg"), "pixels"));
    QVERIFY(QFile::link(tmp.filePath("nowhere"), tmp.filePath("out/p.jpg")));

    const CopyTarget target =
        chooseCopyTarget(tmp.filePath("photo.jpg"), tmp.filePath("out"), "p.jpg");
    QCOMPARE(target.destination, tmp.filePath("out/p (2).jpg"));
    QVERIFY(!target.alreadyThere);
}

// The run's way of copying: every photo ends up in the output folder, and no
// file that was there before is lost, whatever the names.
void TestCopyPhoto::sameNamesFromSeveralFoldersAreAllKept() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir root(tmp.path());
    for (const char *folder : {"a", "b", "c", "out"}) QVERIFY(root.mkpath(folder));
    QVERIFY(writeFile(tmp.filePath("out/same.jpg"), "from an earlier day"));
    QVERIFY(writeFile(tmp.filePath("a/same.jpg"), "first"));
    QVERIFY(writeFile(tmp.filePath("b/same.jpg"), "second"));
    QVERIFY(writeFile(tmp.filePath("c/same.jpg"), "first"));

    const QString out = tmp.filePath("out");
    QStringList destinations;
    for (const char *folder : {"a", "b", "c"}) {
        const QString source = root.filePath(QString(folder) + "/same.jpg");
        const CopyTarget target = chooseCopyTarget(source, out, "same.jpg");
        if (!target.alreadyThere) QVERIFY(copyPhoto(source, target.destination, false));
        destinations << QFileInfo(target.destination).fileName();
    }

    QCOMPARE(destinations, (QStringList{"same (2).jpg", "same (3).jpg", "same (2).jpg"}));
    QCOMPARE(readFile(out + "/same.jpg"), QByteArray("from an earlier day"));
    QCOMPARE(readFile(out + "/same (2).jpg"), QByteArray("first"));
    QCOMPARE(readFile(out + "/same (3).jpg"), QByteArray("second"));
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 3);
}

QTEST_GUILESS_MAIN(TestCopyPhoto)
#include "test_copyphoto.moc"
