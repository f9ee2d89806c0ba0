/*
 * Exercises copying photos into an output folder with real files: choosing a free or already
 * matching name, copying without losing what is there, and clearing up after a killed copy. A
 * typical test builds a small tree, runs one or more copies and compares what is on disk. The
 * stricter ones take a snapshot of the whole tree first, add the lines they expect and compare
 * that with a second snapshot, so that a stray file shows. Some tests choose and copy in two
 * steps, others use the single guarded call. Each test has its own temporary folder, so no files
 * pass between tests.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include "run/copyphoto.h"
#include "testfiles.h"
#include "texts/messages.h"

using namespace sortivo;

namespace {

// What stands at a destination before a copy.
enum class Dest { Free, OldFile, Folder, NoParentFolder };

// Contents long enough to span several read chunks, so that a comparison that
// stops after the first chunk is caught.
QByteArray bigContent(char last) {
    // The size is 307200 bytes, and only the last one is taken from the argument. bigContent('x')
    // and bigContent('y') therefore agree in size and in the first 307199 bytes.
    QByteArray bytes(300 * 1024, 'p');
    bytes[bytes.size() - 1] = last;
    return bytes;
}

// Gives a file the same line that snapshot gives it, so a test can add a file it expects without
// reading it: the relative path with its leading slash, a space and the SHA-1 of the content in
// hex.
QString entryLine(const QString &relativePath, const QByteArray &content) {
    return relativePath + " " + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

// Every entry below `root`: folders end in "/", links show their target,
// files their content's hash.
QStringList snapshot(const QString &root) {
    QStringList entries;
    // Hidden brings in names that start with a dot, such as temporary copies, and System brings in
    // links whose target is missing. Links to folders are listed but not entered, since
    // FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Only the root is cut off, so the slash after it stays: /tmp/t/out/a.jpg below /tmp/t
        // becomes /out/a.jpg.
        const QString relative = path.mid(root.size());
        // Links come first because isDir looks through a link and would report one to a folder as
        // a folder.
        if (info.isSymLink())
            entries << relative + " -> " + info.symLinkTarget();
        else if (info.isDir())
            entries << relative + "/";
        else
            entries << entryLine(relative, readFile(path));
    }
    // The iterator promises no order. A test that appends lines to a snapshot has to sort it again
    // before comparing.
    entries.sort();
    return entries;
}

// The window's way of copying, and the guarded one.
enum class CopyWay { ChooseThenCopy, IntoOutputFolder };

struct Placed {
    QString destination;
    bool inOutputFolder;
};

// Runs one copy in the chosen way and reduces both results to the same two facts. inOutputFolder
// is also true when the photo was found there already, so it does not tell whether this call wrote
// anything.
Placed placePhoto(CopyWay way, const QString &source, const QString &outputFolder,
                  const QString &fileName) {
    if (way == CopyWay::IntoOutputFolder) {
        const OutputCopy copy = copyIntoOutputFolder(source, outputFolder, fileName);
        return {copy.destination, copy.placed};
    }
    // Because the || below stops at an identical file, copyPhoto runs only for a name that was
    // free when it was chosen. Overwriting is off, so a file that takes the name in between makes
    // the copy fail instead of being replaced.
    const CopyTarget target = chooseCopyTarget(source, outputFolder, fileName);
    return {target.destination,
            target.alreadyThere || copyPhoto(source, target.destination, false)};
}

// Sets a file's access and modification times, to the nanosecond.
bool setTimes(const QString &path, const timespec &accessed, const timespec &modified) {
    // utimensat takes the access time first and the modification time second; swapping them would
    // compile just as well.
    const timespec times[2] = {accessed, modified};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool sameTime(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The names in `folder` that a copy in progress is written under.
QStringList temporaryCopies(const QString &folder) {
    // The name must be the prefix plus exactly temporaryCopyRandomLength letters or digits.
    // Anchoring makes the whole name count, so an added extension or one more character is no
    // match.
    const QString pattern = QString::fromLatin1(temporaryCopyPrefix) +
                            QStringLiteral("[A-Za-z0-9]{%1}").arg(temporaryCopyRandomLength);
    const QRegularExpression temporary(QRegularExpression::anchoredPattern(pattern));
    QStringList names;
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot))
        if (temporary.match(name).hasMatch()) names << name;
    return names;
}

// What stands under a name like a temporary copy's before a search opens the folder.
enum class Leftover { File, LockedFile, Folder, Link };
}  // namespace

// Test columns travel through QVariant, which needs these types registered. The macro has to stand
// outside the namespace.
Q_DECLARE_METATYPE(Dest)
Q_DECLARE_METATYPE(Leftover)

class TestCopyPhoto : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls these slots in the order declared; a slot ending in _data runs before its
    // namesake and supplies its rows.
    void copies_data();
    void copies();
    void samePathIsLeftAlone();
    void worksWithoutErrorText();

    void choosesTarget_data();
    void choosesTarget();
    void photoAlreadyInOutputFolder();
    void danglingLinkKeepsItsName();
    void sameNamesFromSeveralFoldersAreAllKept();

    void photoNameIsNeverAPath_data();
    void photoNameIsNeverAPath();
    void targetOutsideOutputFolderIsRefused_data();
    void targetOutsideOutputFolderIsRefused();
    void failedCopyGivesItsReason();
    void nameTakenMeanwhileMovesOn_data();
    void nameTakenMeanwhileMovesOn();

    void copyKeepsContentAndTimes_data();
    void copyKeepsContentAndTimes();
    void killedCopyLeavesNoPartialPhoto();
    void onlyOurLeftoversAreRemoved_data();
    void onlyOurLeftoversAreRemoved();
    void copiesStayInTheFolderOpened_data();
    void copiesStayInTheFolderOpened();
    void outputFolderChosenThroughALink();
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
    // Overwriting covers files only: a folder is not removed to make room, even when overwrite is
    // true.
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
            // A file inside shows later that the folder was left with its content, not removed and
            // made again.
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

void TestCopyPhoto::samePathIsLeftAlone() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString photo = tmp.filePath("photo.jpg");
    QVERIFY(writeFile(photo, "pixels"));
    // Together with the content check, an unchanged modification time shows that the file was not
    // rewritten in place.
    const QDateTime modified = QFileInfo(photo).lastModified();

    // A value set beforehand reveals a write to errorText: a successful call has to leave it as it
    // was.
    QString errorText = "untouched";
    QVERIFY(copyPhoto(photo, photo, true, &errorText));
    QCOMPARE(readFile(photo), QByteArray("pixels"));
    QCOMPARE(QFileInfo(photo).lastModified(), modified);
    QCOMPARE(errorText, QString("untouched"));
}

void TestCopyPhoto::worksWithoutErrorText() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The error argument is left out on two paths that fail, a missing source and a taken name, so
    // both must cope without a place for the reason.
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

    // This photo is 10 bytes long, which the rows below rely on: "short" has 5 bytes and "JPEG
    // bytez" again 10, so only the second needs its content compared.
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
    // Numbers start at 2 and go up until a name is free: p.jpg and p (2).jpg hold other photos, so
    // p (3).jpg is next.
    QTest::newRow("(2) taken by another file")
        << photo << QVariantMap{{"p.jpg", QByteArray("a")}, {"p (2).jpg", QByteArray("b")}}
        << "p.jpg"
        << "p (3).jpg" << false;
    // The search for a free name also compares the numbered files, so copying the same photo again
    // does not add a p (3).jpg.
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
    // The source's own name, photo, differs from every fileName in the rows, so the target's name
    // can come only from the argument.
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
}

void TestCopyPhoto::photoAlreadyInOutputFolder() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkpath("out"));
    const QString photo = tmp.filePath("out/p.jpg");
    QVERIFY(writeFile(photo, "pixels"));

    // Also when the photo is named another way than the output folder.
    for (const QString &source : {photo, tmp.path() + "/out/./p.jpg"}) {
        // Source and target are one file here, so the name must not move on to p (2).jpg. The
        // second spelling has to be recognised as the same place too.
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
    // The link's target does not exist, and a check that follows links, as QFileInfo::exists does,
    // would call the name free. Copying to it could then write to the place the link names.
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
        // The copy has to land before the next choice is made, since that choice looks at what the
        // folder holds by then.
        if (!target.alreadyThere) QVERIFY(copyPhoto(source, target.destination, false));
        destinations << QFileInfo(target.destination).fileName();
    }

    // The photo in a finds same.jpg taken and becomes (2). The one in b differs from both and
    // becomes (3). The one in c passes same.jpg and matches (2), so nothing is written.
    QCOMPARE(destinations, (QStringList{"same (2).jpg", "same (3).jpg", "same (2).jpg"}));
    QCOMPARE(readFile(out + "/same.jpg"), QByteArray("from an earlier day"));
    QCOMPARE(readFile(out + "/same (2).jpg"), QByteArray("first"));
    QCOMPARE(readFile(out + "/same (3).jpg"), QByteArray("second"));
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 3);
}

void TestCopyPhoto::photoNameIsNeverAPath_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("outputFolder");  // relative to the temporary folder
    QTest::addColumn<QString>("numberedName");  // for a second photo of that name

    // On Unix a backslash is an ordinary character in a name. Read as a separator, this name would
    // lead from x/o/s up two levels to x/e.jpg.
    QTest::newRow("..\\..\\e.jpg") << "..\\..\\e.jpg"
                                   << "x/o/s"
                                   << "..\\..\\e (2).jpg";
    QTest::newRow("\\..\\..\\e.jpg") << "\\..\\..\\e.jpg"
                                     << "x/o/s"
                                     << "\\..\\..\\e (2).jpg";
    QTest::newRow("back\\slash.jpg") << "back\\slash.jpg"
                                     << "x/o/s"
                                     << "back\\slash (2).jpg";
    // With the backslashes read as separators this would be c.jpg in the decoy folder x/o/s/a/b,
    // and the snapshot would show it there.
    QTest::newRow("a\\b\\c.jpg") << "a\\b\\c.jpg"
                                 << "x/o/s"
                                 << "a\\b\\c (2).jpg";
    QTest::newRow("Chinese with spaces") << "名字 带 空格.jpg"
                                         << "x/o/s"
                                         << "名字 带 空格 (2).jpg";
    // x/o/s holds another e.jpg: the free name is judged where the copy lands.
    QTest::newRow("output folder with \\ in its name") << "e.jpg"
                                                       << "x/o\\s"
                                                       << "e (2).jpg";
}

// Copies one photo twice and another of the same name once, both ways: the
// copies land in the output folder under exactly these names, and nothing
// else anywhere changes. Decoy folders let a name read as a path succeed.
void TestCopyPhoto::photoNameIsNeverAPath() {
    QFETCH(QString, fileName);
    QFETCH(QString, outputFolder);
    QFETCH(QString, numberedName);

    // Each way gets a fresh tree, so the second cannot find the first one's copies and report them
    // as already there.
    for (const CopyWay way : {CopyWay::ChooseThenCopy, CopyWay::IntoOutputFolder}) {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir root(tmp.path());
        for (const char *decoy : {"x/o/s/a/b", "x/o/s/back"}) QVERIFY(root.mkpath(decoy));
        // Where the output folder is x/o/s this is an ordinary neighbour, which must keep its
        // content. For the folder named o\s it lies elsewhere and must not affect the choice of
        // name.
        QVERIFY(writeFile(tmp.filePath("x/o/s/e.jpg"), "another photo"));
        QVERIFY(root.mkpath(outputFolder));
        const QString first = tmp.filePath("in/first/" + fileName);
        const QString second = tmp.filePath("in/second/" + fileName);
        QVERIFY(writeFile(first, "first photo"));
        QVERIFY(writeFile(second, "second photo"));
        const QString out = tmp.filePath(outputFolder);
        QStringList expected = snapshot(tmp.path());

        const Placed copied = placePhoto(way, first, out, fileName);
        const Placed again = placePhoto(way, first, out, fileName);
        const Placed numbered = placePhoto(way, second, out, fileName);

        QVERIFY(copied.inOutputFolder && again.inOutputFolder && numbered.inOutputFolder);
        QCOMPARE(copied.destination, out + "/" + fileName);
        QCOMPARE(again.destination, copied.destination);
        QCOMPARE(numbered.destination, out + "/" + numberedName);
        expected << entryLine("/" + outputFolder + "/" + fileName, "first photo")
                 << entryLine("/" + outputFolder + "/" + numberedName, "second photo");
        expected.sort();
        QCOMPARE(snapshot(tmp.path()), expected);
    }
}

void TestCopyPhoto::targetOutsideOutputFolderIsRefused_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("refused");

    // From x/out this climbs to x/e.jpg, in a folder that exists, so only the guard stands in the
    // way.
    QTest::newRow("../e.jpg") << "../e.jpg" << true;
    QTest::newRow("../../e.jpg") << "../../e.jpg" << true;
    // The test creates sub, so a plain copy would work. Being somewhere inside the output folder
    // is not enough: the photo must lie directly in it.
    QTest::newRow("into a subfolder") << "sub/e.jpg" << true;
    QTest::newRow("into a missing subfolder") << "missing/e.jpg" << true;
    QTest::newRow("down and further up") << "sub/../../e.jpg" << true;
    // These still land directly in the output folder, so they are copied.
    QTest::newRow("leading /") << "/e.jpg" << false;
    QTest::newRow("..") << ".." << false;
    QTest::newRow("empty") << "" << false;
}

// No listed name holds a "/"; the guard must hold even if one did.
void TestCopyPhoto::targetOutsideOutputFolderIsRefused() {
    QFETCH(QString, fileName);
    QFETCH(bool, refused);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkpath("x/out/sub"));
    const QString source = tmp.filePath("in/photo.jpg");
    QVERIFY(writeFile(source, "photo"));
    const QString out = tmp.filePath("x/out");
    QStringList expected = snapshot(tmp.path());

    const OutputCopy copy = copyIntoOutputFolder(source, out, fileName);

    QCOMPARE(copy.placed, !refused);
    if (refused) {
        QCOMPARE(copy.errorText, messages::text(messages::copyTargetOutsideOutput));
    } else {
        QVERIFY(copy.errorText.isEmpty());
        // The rows do not state the final name, so it is taken from the reported destination; the
        // check is that its folder, with links resolved, is the output folder.
        const QFileInfo landed(copy.destination);
        QCOMPARE(landed.canonicalPath(), QFileInfo(out).canonicalFilePath());
        expected << entryLine("/x/out/" + landed.fileName(), "photo");
        expected.sort();
    }
    // After a refusal the tree must be exactly as before: no folder was created for the name and
    // no temporary file stays behind.
    QCOMPARE(snapshot(tmp.path()), expected);
}

void TestCopyPhoto::failedCopyGivesItsReason() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString source = tmp.filePath("photo.jpg");
    QVERIFY(writeFile(source, "photo"));

    const OutputCopy copy = copyIntoOutputFolder(source, tmp.filePath("gone"), "photo.jpg");

    QVERIFY(!copy.placed);
    QCOMPARE(copy.destination, tmp.filePath("gone/photo.jpg"));
    QVERIFY(!copy.errorText.isEmpty());
    // The reason must not be the guard's message, because the target does lie directly in the
    // chosen folder; that folder simply was never made.
    QVERIFY(copy.errorText != messages::text(messages::copyTargetOutsideOutput));
    QVERIFY(!QFileInfo::exists(tmp.filePath("gone")));
}

void TestCopyPhoto::nameTakenMeanwhileMovesOn_data() {
    QTest::addColumn<bool>("sameContent");
    QTest::newRow("photos of one name, each of its own content") << false;
    // Copies of one photo are the photo already there, however they race.
    QTest::newRow("one photo copied by all at once") << true;
}

// Several searches copying into one output folder at once, as two command
// lines do: every name each of them chose may be taken before its copy lands.
void TestCopyPhoto::nameTakenMeanwhileMovesOn() {
    QFETCH(bool, sameContent);
    // Threads can interleave differently each time, so one round proves little; fifteen rounds
    // give the six copiers more chances to collide.
    constexpr int copiers = 6;
    constexpr int rounds = 15;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QVERIFY(QDir(tmp.path()).mkpath("out"));
        QStringList sources;
        for (int i = 0; i < copiers; ++i) {
            sources << tmp.filePath(QStringLiteral("in%1/g0.jpg").arg(i));
            QVERIFY(QDir().mkpath(QFileInfo(sources.last()).path()));
            // The distinct contents run from "photo 0" to "photo 5" and are all 7 bytes long, so a
            // size check alone cannot tell them apart.
            QVERIFY(writeFile(sources.last(),
                              sameContent
                                  ? QByteArray("one photo")
                                  : QByteArray("photo %1").replace("%1", QByteArray::number(i))));
        }
        // Sized before the threads start, so each writes only its own element and the vector never
        // reallocates under them. No lock is needed.
        std::vector<OutputCopy> copies(copiers);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        for (int i = 0; i < copiers; ++i)
            threads.emplace_back([&, i] {
                // A starting line: each thread counts itself in and then yields until all six
                // have. Otherwise the first could finish before the last begins, and nothing would
                // race.
                for (++ready; ready < copiers;) std::this_thread::yield();
                copies[size_t(i)] = copyIntoOutputFolder(sources.at(i), tmp.filePath("out"),
                                                         QStringLiteral("g0.jpg"));
            });
        // The results may be read only after this. Joining also comes before the checks below
        // because a failing QVERIFY returns, and destroying a thread that is still joinable ends
        // the process.
        for (std::thread &thread : threads) thread.join();

        QSet<QByteArray> landed;
        for (const OutputCopy &copy : copies) {
            QVERIFY2(copy.placed, qPrintable(copy.destination + ": " + copy.errorText));
            landed.insert(readFile(copy.destination));
        }
        const QStringList files = QDir(tmp.filePath("out")).entryList(QDir::Files);
        // With one photo a single file is left: one copier placed it and the other five report it
        // as already there. With six different photos each gets a file of its own and none is
        // reported as already there.
        QCOMPARE(files.size(), sameContent ? 1 : copiers);
        QCOMPARE(landed.size(), sameContent ? 1 : copiers);
        const int alreadyThere = std::count_if(copies.begin(), copies.end(),
                                               [](const OutputCopy &c) { return c.alreadyThere; });
        QCOMPARE(alreadyThere, sameContent ? copiers - 1 : 0);
    }
}

void TestCopyPhoto::copyKeepsContentAndTimes_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("small photo") << QByteArray("pixels");
    QTest::newRow("photo of several chunks") << bigContent('z');
    QTest::newRow("empty file") << QByteArray();
}

// As `cp -p` keeps them: a file manager sorts photos without a date of their
// own (PNG, WebP) by the file's time.
void TestCopyPhoto::copyKeepsContentAndTimes() {
    QFETCH(QByteArray, content);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString source = tmp.filePath("in/photo.png");
    QVERIFY(writeFile(source, content));
    QVERIFY(QDir(tmp.path()).mkpath("out"));
    // The two moments differ in seconds and in nanoseconds, so times that were swapped, or cut to
    // whole seconds, are noticed.
    const timespec accessed{1'300'000'000, 250'000'000};
    const timespec modified{1'234'567'890, 123'456'789};
    QVERIFY(setTimes(source, accessed, modified));

    const OutputCopy copy = copyIntoOutputFolder(source, tmp.filePath("out"), "photo.png");

    QVERIFY2(copy.placed && !copy.alreadyThere, qPrintable(copy.errorText));
    QCOMPARE(copy.destination, tmp.filePath("out/photo.png"));
    // Read after its times: reading it moves its access time on.
    struct stat copied;
    QCOMPARE(::stat(QFile::encodeName(copy.destination).constData(), &copied), 0);
    QVERIFY2(sameTime(copied.st_mtim, modified),
             qPrintable(QString::number(copied.st_mtim.tv_sec)));
    QVERIFY(sameTime(copied.st_atim, accessed));
    QCOMPARE(readFile(copy.destination), content);
    // Nothing else is left in the folder: the temporary name has gone.
    QCOMPARE(
        QDir(tmp.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"photo.png"});
}

// A copy killed half-way (here by the file size limit, whose signal ends the
// process as SIGKILL would) leaves nothing under the photo's name, only its
// temporary file; the next copy into the folder removes that and succeeds.
void TestCopyPhoto::killedCopyLeavesNoPartialPhoto() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString source = tmp.filePath("in/large.jpg");
    const QByteArray content = bigContent('k');
    QVERIFY(writeFile(source, content));
    const QString out = tmp.filePath("out");
    QVERIFY(QDir().mkpath(out));

    // The size limit and its signal must not hit the test program itself, so the copy runs in a
    // child process.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The signal would normally dump core as well; a limit of zero prevents that file.
        const rlimit noCore{0, 0};
        // The limit is 65536 bytes and the photo has 307200, so a write beyond the limit raises
        // SIGXFSZ, which ends the process by default.
        const rlimit smallFiles{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &smallFiles);
        copyIntoOutputFolder(source, out, "large.jpg");
        ::_exit(0);  // not reached: the copy is larger than the limit
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // An exit code of 0 would mean that the copy came through, and the checks below would then
    // have no half-written file to look at.
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, "the copy was not killed");
    QVERIFY(!QFileInfo::exists(out + "/large.jpg"));
    const QStringList left = temporaryCopies(out);
    QCOMPARE(left.size(), 1);
    // The size equals the limit, which shows that the copy was stopped in the middle and not
    // before it began.
    QCOMPARE(QFileInfo(out + "/" + left.first()).size(), qint64(64 * 1024));

    // The child has ended and its descriptors are closed, so any lock it held on the temporary
    // file is gone and the file no longer looks like a copy in progress.
    const OutputCopy copy = copyIntoOutputFolder(source, out, "large.jpg");

    QVERIFY2(copy.placed, qPrintable(copy.errorText));
    QCOMPARE(readFile(out + "/large.jpg"), content);
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"large.jpg"});
}

void TestCopyPhoto::onlyOurLeftoversAreRemoved_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Leftover>("kind");
    QTest::addColumn<bool>("removed");

    // Six letters or digits after the prefix are what the clean-up looks for. Five, seven, a
    // hyphen or an added extension each make it some other file.
    QTest::newRow("a killed copy") << ".sortivo-copy-aZ09xQ" << Leftover::File << true;
    QTest::newRow("another killed copy") << ".sortivo-copy-000000" << Leftover::File << true;
    // A copy still being written, by another search into the same folder.
    QTest::newRow("a copy in progress") << ".sortivo-copy-Live01" << Leftover::LockedFile << false;
    // Names a person or another program may have given.
    QTest::newRow("one letter short") << ".sortivo-copy-aZ09x" << Leftover::File << false;
    QTest::newRow("one letter long") << ".sortivo-copy-aZ09xQ7" << Leftover::File << false;
    QTest::newRow("with an extension") << ".sortivo-copy-aZ09xQ.jpg" << Leftover::File << false;
    QTest::newRow("not hidden") << "sortivo-copy-aZ09xQ" << Leftover::File << false;
    QTest::newRow("other case") << ".Sortivo-copy-aZ09xQ" << Leftover::File << false;
    QTest::newRow("not a letter") << ".sortivo-copy-aZ09x-" << Leftover::File << false;
    QTest::newRow("Qt's own temporary name") << "qt_temp.aZ09xQ" << Leftover::File << false;
    // Never made by a copy, so never removed, whatever its name.
    QTest::newRow("a folder") << ".sortivo-copy-aZ09xQ" << Leftover::Folder << false;
    QTest::newRow("a link") << ".sortivo-copy-aZ09xQ" << Leftover::Link << false;
}

// A search opening its output folder removes what a killed copy left there,
// and nothing else: the folder's other entries and whatever a link points to stay.
void TestCopyPhoto::onlyOurLeftoversAreRemoved() {
    QFETCH(QString, name);
    QFETCH(Leftover, kind);
    QFETCH(bool, removed);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString out = tmp.filePath("out");
    const QString leftover = out + "/" + name;
    // Exists in every row, though only the link points at it. If removal followed the link, this
    // file would be gone from the snapshot.
    QVERIFY(writeFile(tmp.filePath("elsewhere/target.jpg"), "kept"));
    // Minus one means that no lock is held. The guard runs at every return, including those of
    // failed checks, and closing the descriptor releases the lock.
    int lockHolder = -1;
    const auto closeLock = qScopeGuard([&] {
        if (lockHolder >= 0) ::close(lockHolder);
    });
    switch (kind) {
        case Leftover::File:
            QVERIFY(writeFile(leftover, "half a photo"));
            break;
        case Leftover::LockedFile:
            QVERIFY(writeFile(leftover, "half a photo"));
            // A flock lock belongs to the open file description, not to the process, so it
            // conflicts with a separate open of the same file even within this process. The
            // descriptor stays open until the copy has run.
            lockHolder = ::open(QFile::encodeName(leftover).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(lockHolder >= 0);
            QCOMPARE(::flock(lockHolder, LOCK_EX), 0);
            break;
        case Leftover::Folder:
            QVERIFY(writeFile(leftover + "/inside.jpg", "kept"));
            break;
        case Leftover::Link:
            QVERIFY(QDir().mkpath(out));
            QVERIFY(QFile::link(tmp.filePath("elsewhere/target.jpg"), leftover));
            break;
    }
    QVERIFY(writeFile(out + "/photo (1).jpg", "a photo of the user's"));
    const QString source = tmp.filePath("in/photo.jpg");
    QVERIFY(writeFile(source, "photo"));
    QStringList expected = snapshot(tmp.path());

    const OutputCopy copy = copyIntoOutputFolder(source, out, "photo.jpg");

    QVERIFY2(copy.placed, qPrintable(copy.errorText));
    expected << entryLine("/out/photo.jpg", "photo");
    if (removed) expected.removeAll(entryLine("/out/" + name, "half a photo"));
    expected.sort();
    QCOMPARE(snapshot(tmp.path()), expected);
}

void TestCopyPhoto::copiesStayInTheFolderOpened_data() {
    QTest::addColumn<bool>("replacedByLink");
    QTest::newRow("replaced by a link to another folder") << true;
    QTest::newRow("replaced by another folder") << false;
}

// The output folder is renamed between two copies of one search and another
// folder, or a link to one, takes its name: the second copy still goes into
// the folder the search opened, and the newcomer (or the link's target, though
// it holds the very photo) receives nothing.
void TestCopyPhoto::copiesStayInTheFolderOpened() {
    QFETCH(bool, replacedByLink);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString out = tmp.filePath("out");
    const QString moved = tmp.filePath("moved");
    const QString target = tmp.filePath("target");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(writeFile(tmp.filePath("in/first.jpg"), "first"));
    QVERIFY(writeFile(tmp.filePath("in/second.jpg"), "second"));
    // The same photo as the one copied second. Were the link followed, the copy would be found
    // already there, which is why alreadyThere is checked as well.
    QVERIFY(writeFile(target + "/second.jpg", "second"));

    // Opened once and passed to both copies: it is this object, not the path, that must keep
    // leading to the same folder after the rename.
    const OutputFolder folder(out);
    QVERIFY2(folder.isOpen(), qPrintable(folder.errorText()));
    const OutputCopy first =
        copyIntoOutputFolder(tmp.filePath("in/first.jpg"), folder, "first.jpg");
    QVERIFY2(first.placed, qPrintable(first.errorText));
    QVERIFY(QDir().rename(out, moved));
    if (replacedByLink)
        QVERIFY(QFile::link(target, out));
    else
        QVERIFY(QDir().mkpath(out));
    const QStringList targetBefore = snapshot(target);
    const OutputCopy second =
        copyIntoOutputFolder(tmp.filePath("in/second.jpg"), folder, "second.jpg");

    QVERIFY2(second.placed && !second.alreadyThere, qPrintable(second.errorText));
    QCOMPARE(second.destination, out + "/second.jpg");  // the log names the folder chosen
    // Both photos are in the folder under its new name, the second although its reported path no
    // longer leads there. The lines are listed in the order in which snapshot sorts them.
    QCOMPARE(snapshot(moved),
             QStringList({entryLine("/first.jpg", "first"), entryLine("/second.jpg", "second")}));
    QCOMPARE(snapshot(target), targetBefore);
    if (!replacedByLink)
        QVERIFY(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A person's output folder may be a link (to another disk, say): the link
// chosen is followed once, when the folder is opened.
void TestCopyPhoto::outputFolderChosenThroughALink() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir().mkpath(tmp.filePath("disk/sorted")));
    QVERIFY(QFile::link(tmp.filePath("disk/sorted"), tmp.filePath("sorted")));
    QVERIFY(writeFile(tmp.filePath("in/photo.jpg"), "photo"));

    const OutputFolder folder(tmp.filePath("sorted"));
    QVERIFY2(folder.isOpen(), qPrintable(folder.errorText()));
    const OutputCopy copy = copyIntoOutputFolder(tmp.filePath("in/photo.jpg"), folder, "photo.jpg");

    QVERIFY2(copy.placed, qPrintable(copy.errorText));
    // The reported path keeps the link as the person chose it, while the file itself lies in the
    // folder behind it.
    QCOMPARE(copy.destination, tmp.filePath("sorted/photo.jpg"));
    QCOMPARE(readFile(tmp.filePath("disk/sorted/photo.jpg")), QByteArray("photo"));
}

QTEST_GUILESS_MAIN(TestCopyPhoto)
#include "test_copyphoto.moc"
