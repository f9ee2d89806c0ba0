// The start-up picture, read from the program's own folder. Built once per
// folder: beside info.png, in a folder without it, and in a folder whose name
// has Chinese characters and a space (the path goes to OpenCV as local 8-bit
// text); and once more beside the data files too, started from a folder
// without them. SORTIVO_PICTURE_PRESENT tells which kind of folder this build is in.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/widget.h"
#include "config/datafolder.h"
#include "tests/modalanswerer.h"

#ifndef SORTIVO_PICTURE_PRESENT
#error "SORTIVO_PICTURE_PRESENT must be 0 or 1"
#endif
// 1: the data files lie beside this program, and none in the current folder.
#ifndef SORTIVO_DATA_BESIDE
#define SORTIVO_DATA_BESIDE 0
#endif

using namespace sortivo;

class TestWindowPicture : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startUpPicture();

private:
    std::unique_ptr<QTemporaryDir> sandbox;
    QByteArray savedHome;
    QString savedCurrent;
};

void TestWindowPicture::init() {
    // What the program finds must not depend on whether the package is
    // installed on this machine: its data folder is one that does not exist.
    useInstalledDataFolderForTesting(QStringLiteral("/nonexistent/sortivo-data"));
    sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox->isValid());
    savedHome = qgetenv("HOME");
    savedCurrent = QDir::currentPath();
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(sandbox->path()));
    // The cascade is present, so the start-up goes on to the picture.
    const QString cascade = QStringLiteral("haarcascade_frontalface_alt2.xml");
    if (!SORTIVO_DATA_BESIDE)
        QVERIFY(
            QFile::copy(QStringLiteral(SORTIVO_RUN_DIR "/") + cascade, sandbox->filePath(cascade)));
    QVERIFY(QDir::setCurrent(sandbox->path()));
    QCOMPARE(QFile::exists(cascade), !SORTIVO_DATA_BESIDE);
}

void TestWindowPicture::cleanup() {
    QDir::setCurrent(savedCurrent);
    qputenv("HOME", savedHome);
    sandbox.reset();
}

void TestWindowPicture::startUpPicture() {
    const QString infoPath = QCoreApplication::applicationDirPath() + QStringLiteral("/info.png");
    QCOMPARE(QFile::exists(infoPath), bool(SORTIVO_PICTURE_PRESENT));

    ModalAnswerer answerer;  // expects no dialog at all
    Widget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answerer.messageBoxes().isEmpty());

    auto *label = window.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(label);
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    QVERIFY(label->text().isEmpty());
    if (!SORTIVO_PICTURE_PRESENT) {
        QVERIFY(shown.isNull());
        return;
    }
    // The picture at its own size and in its true colours.
    const QImage expected = QImage(infoPath).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!expected.isNull());
    QCOMPARE(shown.size(), expected.size());
    QVERIFY(shown.toImage().convertToFormat(QImage::Format_RGB32) == expected);
}

SORTIVO_QTEST_MAIN(TestWindowPicture)
#include "test_window_picture.moc"
