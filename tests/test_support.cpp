// The support window, read from the program's own folder. Built twice: beside
// wechat.jpg, and in a folder without it. SORTIVO_SUPPORT_PICTURE_PRESENT tells
// which kind of folder this build is in.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "config/datafolder.h"
#include "tests/windowdriver.h"

#ifndef SORTIVO_SUPPORT_PICTURE_PRESENT
#error "SORTIVO_SUPPORT_PICTURE_PRESENT must be 0 or 1"
#endif

using namespace sortivo;
using namespace fixture;

namespace {

const QString supportTitle = u8("支持作者,1元不嫌少,10元不嫌多:) 官网 sortivo.example");

QString supportPicture() { return QCoreApplication::applicationDirPath() + "/wechat.jpg"; }

}  // namespace

class TestSupport : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pressedTwice();
    void pressedDuringSearch_data();
    void pressedDuringSearch();

private:
    Sandbox sandbox;
    std::unique_ptr<Widget> window;
};

void TestSupport::init() {
    // What the program finds must not depend on whether the package is
    // installed on this machine: its data folder is one that does not exist.
    useInstalledDataFolderForTesting(QStringLiteral("/nonexistent/sortivo-data"));
    QVERIFY(sandbox.open());
    QCOMPARE(QFile::exists(supportPicture()), bool(SORTIVO_SUPPORT_PICTURE_PRESENT));
    window = openWindow();
    QVERIFY(window);
}

void TestSupport::cleanup() {
    window.reset();
    closeImageWindows();
    sandbox.close();
}

void TestSupport::pressedTwice() {
    ModalAnswerer answerer;
    QPushButton *support = button(*window, "btn_donate");
    for (int press = 1; press <= 2; ++press) {
        if (!SORTIVO_SUPPORT_PICTURE_PRESENT) answerer.closeMessageBox(hintTitle);
        support->click();
        QCOMPARE(answerer.pending(), 0);
    }

    const QList<QWidget *> windows = imageWindows(supportWindowId);
    if (!SORTIVO_SUPPORT_PICTURE_PRESENT) {
        // A box each time, no window, and the program goes on.
        QCOMPARE(answerer.messageBoxes().size(), 2);
        for (const ModalAnswerer::SeenBox &box : answerer.messageBoxes())
            QCOMPARE(box.text, messages::text(messages::supportPictureMissing) + supportPicture());
        QVERIFY(windows.isEmpty());
        QVERIFY(window->isEnabled());
        return;
    }
    QVERIFY(answerer.messageBoxes().isEmpty());
    QCOMPARE(windows.size(), 1);
    QWidget *shown = windows.at(0);
    QCOMPARE(shown->metaObject()->className(), "CvWindow");
    QCOMPARE(shown->windowTitle(), supportTitle);
    QVERIFY(shown->isVisible());
    // It shows the picture.
    const QImage picture = QImage(supportPicture()).convertToFormat(QImage::Format_RGB32);
    // The window takes the picture's size once its layout has run.
    QTRY_VERIFY(shown->width() >= picture.width() && shown->height() >= picture.height());
    const QImage all = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage inside = all.copy(
        QRect(QPoint((all.width() - picture.width()) / 2, (all.height() - picture.height()) / 2),
              picture.size()));
    int far = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAbs(qGray(inside.pixel(x, y)) - qGray(picture.pixel(x, y))) > 8) ++far;
    QVERIFY2(far < picture.width() * picture.height() / 100, qPrintable(QString::number(far)));
}

void TestSupport::pressedDuringSearch_data() {
    QTest::addColumn<bool>("atEntry");
    // Handled in the pump after a photo.
    QTest::newRow("between photos") << false;
    // Pressed right after the start: the press waits while the model loads and
    // is handled when the reference preview opens.
    QTest::newRow("while the search opens its first preview") << true;
}

void TestSupport::pressedDuringSearch() {
    // The window answers during a search: the support button works there and
    // the search goes on to its end.
    QFETCH(bool, atEntry);
    QVERIFY(scaleFace("_noface/dlib__dogs.jpg", 0.4, sandbox.photo("1.jpg")));
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("2.jpg")));
    ModalAnswerer answerer(60);
    UrlRecorder urls;
    chooseReference(*window, answerer, facePhoto("obama/fr__obama_small.jpg"));
    setFolders(*window, sandbox.photos, sandbox.output);
    QPushButton *support = button(*window, "btn_donate");
    int windowsAfter = -1;
    if (!atEntry) onLogLine(*window, analysisLine(0, QString()), [support] { postClick(support); });
    onLogLine(*window, analysisLine(1, QString()),
              [&] { windowsAfter = imageWindows(supportWindowId).size(); });

    // OpenCV's Qt windows wait for a timer of their own while a new window
    // opens, handling events meanwhile; a window opened from inside that wait
    // can leave the outer wait spinning for ever. Closing every image window
    // ends such a wait, so a hang fails this test instead of stopping the suite.
    bool hung = false;
    QTimer breaker;
    breaker.setSingleShot(true);
    QObject::connect(&breaker, &QTimer::timeout, [&hung] {
        hung = true;
        cv::destroyAllWindows();
    });
    breaker.start(20000);

    if (!SORTIVO_SUPPORT_PICTURE_PRESENT) answerer.closeMessageBox(hintTitle);
    answerer.closeMessageBox(completedTitle);
    if (atEntry) postClick(support);
    clickAndWait(*window, button(*window, "btn_start"));
    breaker.stop();
    QVERIFY2(!hung, "the search hung while the support window opened");
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(windowsAfter, SORTIVO_SUPPORT_PICTURE_PRESENT ? 1 : 0);
    QCOMPARE(logWithoutRecord(*window).mid(2),
             QStringList({entryLine(2), analysisLine(0, sandbox.photo("1.jpg")),
                          analysisLine(1, sandbox.photo("2.jpg")),
                          foundLine(1, sandbox.output + "/2.jpg"), summaryLine(1)}));
    QCOMPARE(urls.opened().size(), 1);
}

SORTIVO_QTEST_MAIN(TestSupport)
#include "test_support.moc"
