/*
 * Checks the folder helpers from run/folders.h with Qt Test, working in a throwaway tree of real
 * folders and symbolic links. Table rows carry inputs and expected results with placeholders for
 * machine-dependent paths, and the test bodies fill these in once the tree's location is known.
 * Path comparison needs the links made during setup, while the home-folder tests change HOME and,
 * in one case, the working folder, which belong to the whole process. Those tests therefore put
 * back what they changed.
 */
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "run/folders.h"

using namespace sortivo;

namespace {

// In the tables "@" stands for the temporary folder's absolute path.
QString expand(QString path, const QString &root) { return path.replace(QLatin1Char('@'), root); }

}  // namespace

// Qt Test calls initTestCase() first and skips the tests if it fails. It then runs each test slot
// once for every row of the slot whose name adds _data, so the paired names must stay in step.
class TestFolders : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void sameFolder_data();
    void sameFolder();
    void resolveUserFolder_data();
    void resolveUserFolder();
    void printableText_data();
    void printableText();
    void homeFromPasswordDatabase_data();
    void homeFromPasswordDatabase();

private:
    // Deletes the whole tree when the test object is destroyed.
    QTemporaryDir tmp;
    QString root;
};

// @/photos/sub/deeper, @/photos/ab, @/photosX, @/elsewhere, and the links
// @/link -> photos, @/photos/inner -> photos/sub, @/photos/away -> elsewhere.
void TestFolders::initTestCase() {
    QVERIFY(tmp.isValid());
    // Canonical, because the system's temporary folder may itself be reached through a link.
    root = QFileInfo(tmp.path()).canonicalFilePath();
    const QDir dir(root);
    for (const char *folder : {"photos/sub/deeper", "photos/ab", "photosX", "elsewhere"})
        QVERIFY(dir.mkpath(folder));
    // QFile::link() takes the existing target first and the new link's name second. Absolute
    // targets keep the links independent of the working folder.
    QVERIFY(QFile::link(root + "/photos", root + "/link"));
    QVERIFY(QFile::link(root + "/photos/sub", root + "/photos/inner"));
    QVERIFY(QFile::link(root + "/elsewhere", root + "/photos/away"));
}

void TestFolders::sameFolder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("expected");

    QTest::newRow("same text") << "@/photos"
                               << "@/photos" << true;
    QTest::newRow("trailing separator") << "@/photos/"
                                        << "@/photos" << true;
    QTest::newRow("trailing /.") << "@/photos/."
                                 << "@/photos" << true;
    QTest::newRow("doubled separator") << "@//photos"
                                       << "@/photos" << true;
    QTest::newRow("down and up again") << "@/photos/sub/.."
                                       << "@/photos" << true;
    QTest::newRow("a/../a") << "@/photos/../photos"
                            << "@/photos/" << true;
    QTest::newRow("symbolic link") << "@/link"
                                   << "@/photos" << true;
    QTest::newRow("symbolic link with trailing separator") << "@/link/"
                                                           << "@/photos/." << true;
    // Both sides reach @/photos/sub, each through a different link: inner points straight at it,
    // while link/sub passes through photos.
    QTest::newRow("link inside the tree") << "@/photos/inner"
                                          << "@/link/sub" << true;
    QTest::newRow("subfolder") << "@/photos/sub"
                               << "@/photos" << false;
    // Guards against comparing by prefix: "@/photosX" begins with "@/photos" but is another
    // folder.
    QTest::newRow("longer name") << "@/photosX"
                                 << "@/photos" << false;
    // Nothing exists here to look up on disk, so the match has to come from the text:
    // "@/missing/x/.." reduces to "@/missing".
    QTest::newRow("both missing, same place") << "@/missing/x/.."
                                              << "@/missing/" << true;
    QTest::newRow("both missing, other places") << "@/missing/x"
                                                << "@/missing/y" << false;
    // A missing folder must not be taken for its nearest existing parent.
    QTest::newRow("one missing") << "@/photos/new"
                                 << "@/photos" << false;
    // The existing part is resolved and the missing tail kept: "@/link/new/" becomes
    // "@/photos/new".
    QTest::newRow("missing, through a link") << "@/link/new/"
                                             << "@/photos/new" << true;
    QTest::newRow("empty text") << ""
                                << "@/photos" << false;
    // Empty text names no folder, so it doesn't even match itself.
    QTest::newRow("both empty") << ""
                                << "" << false;
}

void TestFolders::sameFolder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, expected);
    // The leading :: is needed, as the slot of the same name would otherwise hide the function
    // under test.
    QCOMPARE(::sameFolder(expand(a, root), expand(b, root)), expected);
    // Swapped arguments must give the same answer, which also covers each row's special case on
    // the other side.
    QCOMPARE(::sameFolder(expand(b, root), expand(a, root)), expected);
}

void TestFolders::resolveUserFolder_data() {
    // "H" stands for the home folder, "P" for the folder above it.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("tilde") << "~"
                           << "H";
    QTest::newRow("tilde and separator") << "~/"
                                         << "H";
    QTest::newRow("below home") << "~/out"
                                << "H/out";
    QTest::newRow("below home, cleaned") << "~/a//./b/../out/"
                                         << "H/a/out";
    QTest::newRow("relative name") << "out"
                                   << "H/out";
    QTest::newRow("relative with dot") << "./out"
                                       << "H/out";
    QTest::newRow("relative, two levels") << "photos/2023"
                                          << "H/photos/2023";
    QTest::newRow("above home") << "../shared"
                                << "P/shared";
    // Only "~" alone or before a separator means home; "~bob" is an ordinary relative name.
    QTest::newRow("another user's tilde is a name") << "~bob/x"
                                                    << "H/~bob/x";
    QTest::newRow("tilde inside a name") << "a~/b"
                                         << "H/a~/b";
    QTest::newRow("backslash is a character") << "a\\b"
                                              << "H/a\\b";
    QTest::newRow("Chinese and spaces") << "照片 目录"
                                        << "H/照片 目录";
    QTest::newRow("absolute") << "/srv/photos"
                              << "/srv/photos";
    QTest::newRow("absolute, cleaned") << "/srv//photos/./x/../"
                                       << "/srv/photos";
    QTest::newRow("absolute tilde is a name") << "/srv/~"
                                              << "/srv/~";
    QTest::newRow("root") << "/"
                          << "/";
}

// Typed text never depends on the folder the program happens to run in.
void TestFolders::resolveUserFolder() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    const QString home = root + "/home/user";
    QVERIFY(QDir().mkpath(home));
    const QByteArray savedHome = qgetenv("HOME");
    const QString savedWorkingFolder = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(home));
    // A folder other than home, so a result built on the working folder would start with
    // root/elsewhere and fail the relative rows.
    QVERIFY(QDir::setCurrent(root + "/elsewhere"));

    const QString resolved = ::resolveUserFolder(typed);

    // Restored before the comparison, because a failing QCOMPARE returns from the function at
    // once.
    QVERIFY(QDir::setCurrent(savedWorkingFolder));
    qputenv("HOME", savedHome);
    // Only the first character is a placeholder: "P/shared" becomes root/home/shared. Absolute and
    // empty expectations start with neither letter and stay as written.
    if (expected.startsWith('H'))
        expected.replace(0, 1, home);
    else if (expected.startsWith('P'))
        expected.replace(0, 1, root + "/home");
    QCOMPARE(resolved, expected);
}

void TestFolders::printableText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Backslashes aren't doubled, so the shown text can't always be turned back: a real newline
    // and a typed backslash plus n look alike.
    QTest::newRow("plain, Chinese and backslashes kept")
        << QString::fromUtf8("照片/..\\e.jpg") << QString::fromUtf8("照片/..\\e.jpg");
    QTest::newRow("newline making a fake log line")
        << QString::fromUtf8("a\nAI智能照片整理完毕.jpg")
        << QString::fromUtf8("a\\nAI智能照片整理完毕.jpg");
    QTest::newRow("carriage return and tab")
        << QStringLiteral("a\rb\tc") << QStringLiteral("a\\rb\\tc");
    // Replacing the escape character alone is enough; the rest, such as "[2J", is then plain text
    // to a terminal.
    QTest::newRow("terminal escape sequence")
        << QStringLiteral("\x1b[2J\x1b[31mred.jpg") << QStringLiteral("\\x1b[2J\\x1b[31mred.jpg");
    // The literal is split after \x07 because a hex escape takes in every hex digit that follows,
    // so "\x07b" would be the single character 0x7b.
    QTest::newRow("bell, delete and a C1 control")
        << QStringLiteral("a\x07") + QStringLiteral("b\x7f") + QChar(0x9b)
        << QStringLiteral("a\\x07b\\x7f\\x9b");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b") + QChar(0x2029)
        << QStringLiteral("a\\u2028b\\u2029");
}

void TestFolders::printableText() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(::printableText(text), shown);
}

void TestFolders::homeFromPasswordDatabase_data() {
    QTest::addColumn<bool>("unset");
    QTest::newRow("HOME unset") << true;
    QTest::newRow("HOME empty") << false;
}

void TestFolders::homeFromPasswordDatabase() {
    QFETCH(bool, unset);
    const QByteArray saved = qgetenv("HOME");
    // A guard is used because the checks below may return early while HOME is still changed.
    const auto restore = qScopeGuard([&] { qputenv("HOME", saved); });
    if (unset)
        qunsetenv("HOME");
    else
        qputenv("HOME", QByteArray());
    fillHomeFromPasswordDatabase();
    // Looked up after the call above, since getpwuid() returns storage that a later lookup may
    // overwrite.
    const passwd *user = ::getpwuid(::getuid());
    QVERIFY(user);
    QCOMPARE(qgetenv("HOME"), QByteArray(user->pw_dir));
    // cleanPath() covers a home entry ending in a separator: "/" would give "//Pictures", cleaned
    // to "/Pictures".
    QCOMPARE(::resolveUserFolder(QStringLiteral("~/Pictures")),
             QDir::cleanPath(QString::fromLocal8Bit(user->pw_dir) + QStringLiteral("/Pictures")));

    // A HOME that is set is the user's choice.
    qputenv("HOME", "/somewhere/else");
    fillHomeFromPasswordDatabase();
    QCOMPARE(qgetenv("HOME"), QByteArray("/somewhere/else"));
}

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestFolders)
#include "test_folders.moc"
