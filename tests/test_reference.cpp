// Choosing the reference photo: the count of usable faces, the two log lines,
// the refusals, the 100-pixel rule, the stored face, and what a cancel, a
// second choice or a missing cascade do.
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QSettings>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <opencv2/core/utility.hpp>

#include "tests/windowdriver.h"

using namespace sortivo;
using namespace fixture;

namespace {

const QString noUsableFace = u8("请选择一张包含清晰正面人脸的基准照片,人脸不小于100像素");
const QString tooManyFaces = u8("基准照片包含的人脸不能超过1个");
const QString chooseReferenceFirst = u8("请选择一张包含清晰正面人脸的基准照片");

FaceList facesIn(const cv::Mat &photo) {
    cv::CascadeClassifier classifier(cascadeFileName);
    return detectFaces(classifier, photo);
}

// The stored face expected for `face` of the photo: cut from the photo with the
// frames of its usable faces drawn in, stretched to 150 x 150, blue-green-red.
cv::Mat expectedFace(const QString &photoPath, const cv::Rect &face) {
    cv::Mat photo = cv::imread(localPath(photoPath), cv::IMREAD_COLOR);
    for (const cv::Rect &usable : facesIn(photo))
        if (usable.width >= 100) cv::rectangle(photo, usable, cv::Scalar(0, 255, 0), 5, cv::LINE_8);
    cv::Mat chip;
    cv::resize(photo(face), chip, cv::Size(150, 150), 0, 0, cv::INTER_LINEAR);
    return chip;
}

double meanDifference(const cv::Mat &a, const cv::Mat &b) {
    if (a.size() != b.size() || a.type() != b.type()) return 255.0;
    return cv::norm(a, b, cv::NORM_L1) / double(a.total() * a.channels());
}

cv::Mat swapRedBlue(const cv::Mat &picture) {
    cv::Mat swapped;
    cv::cvtColor(picture, swapped, cv::COLOR_BGR2RGB);
    return swapped;
}

}  // namespace

class TestReference : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void selection_data();
    void selection();
    void widthRule_data();
    void widthRule();
    void secondSelection_data();
    void secondSelection();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void cascadeMissingAtSelection();
    void photoMovedAwayBeforeReanalysis();
    void analysisIsShownWhileItRuns();
    void faceCannotBeStored();

private:
    // Starts a search over an empty folder; expects the box with `message`,
    // or a completed search when `message` is null.
    void checkStart(ModalAnswerer &answerer, const QString &message);

    Sandbox sandbox;
    std::unique_ptr<Widget> window;
};

void TestReference::initTestCase() {
    // The detector's order and the scan of widthRule must not depend on threads.
    cv::setNumThreads(1);
}

void TestReference::init() { QVERIFY(sandbox.open()); }

void TestReference::cleanup() {
    window.reset();
    closeImageWindows();
    sandbox.close();
}

void TestReference::checkStart(ModalAnswerer &answerer, const QString &message) {
    setFolders(*window, sandbox.photos, sandbox.output);
    const QStringList logBefore = logLines(*window);
    const int boxesBefore = answerer.messageBoxes().size();
    UrlRecorder urls;
    answerer.rearm();
    answerer.closeMessageBox(message.isNull() ? completedTitle : hintTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().size(), boxesBefore + 1);
    if (message.isNull()) {
        QCOMPARE(logLines(*window), logBefore + QStringList({entryLine(0), summaryLine(0)}));
    } else {
        QCOMPARE(answerer.messageBoxes().last().text, message);
        QCOMPARE(logLines(*window), logBefore);
    }
}

// ---- one selection -------------------------------------------------------------

enum class Photo { Fixture, Scaled, Garbage, Empty, ChineseName };
Q_DECLARE_METATYPE(Photo)

void TestReference::selection_data() {
    QTest::addColumn<Photo>("kind");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("count");        // in the log; -1: no count, the photo was not decoded
    QTest::addColumn<QString>("message");  // the box, if any
    QTest::addColumn<bool>("stored");

    QTest::newRow("one face") << Photo::Fixture << "obama/fr__obama_small.jpg" << 1.0 << 1
                              << QString() << true;
    QTest::newRow("one face of 101 pixels")
        << Photo::Fixture << "anne_helene/kpa__anne_helene.jpg" << 1.0 << 1 << QString() << true;
    QTest::newRow("faces of 106 and 83 pixels: one usable")
        << Photo::Fixture << "_multi/fr__kit_with_rose.jpg" << 1.0 << 1 << QString() << true;
    QTest::newRow("two usable faces")
        << Photo::Scaled << "_multi/fr__two_people.jpg" << 0.6 << 2
        << tooManyFaces + "\n" + messages::text(messages::anotherRoadFindsFace) +
               messages::text(messages::tryAccurateControl)
        << false;
    QTest::newRow("no face") << Photo::Scaled << "_noface/dlib__dogs.jpg" << 0.4 << 0
                             << noUsableFace << false;
    // Named as unreadable, never as a photo without faces.
    const QString unreadable = messages::text(messages::referencePhotoUndecodable) + "{path}";
    QTest::newRow("undecodable file") << Photo::Garbage << "" << 1.0 << -1 << unreadable << false;
    QTest::newRow("empty file") << Photo::Empty << "" << 1.0 << -1 << unreadable << false;
    QTest::newRow("Chinese names with a space")
        << Photo::ChineseName << "obama/fr__obama_small.jpg" << 1.0 << 1 << QString() << true;
}

void TestReference::selection() {
    QFETCH(Photo, kind);
    QFETCH(QString, fixture);
    QFETCH(double, scale);
    QFETCH(int, count);
    QFETCH(QString, message);
    QFETCH(bool, stored);

    QString path = facePhoto(fixture);
    switch (kind) {
        case Photo::Fixture:
            break;
        case Photo::Scaled:
            path = sandbox.path("reference.jpg");
            QVERIFY(scaleFace(fixture, scale, path));
            break;
        case Photo::Garbage:
            path = sandbox.path("reference.jpg");
            QVERIFY(writeFile(path, QByteArray("\xff\xd8 this is no JPEG")));
            break;
        case Photo::Empty:
            path = sandbox.path("reference.jpg");
            QVERIFY(writeFile(path, QByteArray()));
            break;
        case Photo::ChineseName:
            path = sandbox.path(u8("基准 照片/奥巴马 小.jpg"));
            QVERIFY(copyFace(fixture, path));
            break;
    }

    window = openWindow();
    QVERIFY(window);
    logPane(*window)->append(QStringLiteral("a line from before"));
    ModalAnswerer answerer;
    chooseReference(*window, answerer, path, message.isEmpty() ? QString() : hintTitle);
    QCOMPARE(answerer.pending(), 0);

    // The log is cleared, then gets its two lines (one for a photo not decoded).
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList expectedLog = {referenceOpenedLine(absolute)};
    if (count >= 0) expectedLog << referenceCountLine(count);
    QCOMPARE(logLines(*window), expectedLog);
    message.replace(QStringLiteral("{path}"), absolute);
    QCOMPARE(answerer.messageBoxes().size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(answerer.messageBoxes().at(0).title, hintTitle);
        QCOMPARE(answerer.messageBoxes().at(0).text, message);
    }

    // The whole photo, scaled down only when it is larger than the picture
    // area: as wide as the window's contents (the window is not shown, so
    // not laid out) and 600 pixels high.
    const QPixmap shown = shownPicture(*window);
    const QImage photo(path);
    QCOMPARE(shown.isNull(), photo.isNull());
    if (!photo.isNull()) {
        const QMargins margins = window->layout()->contentsMargins();
        const QSize area(window->width() - margins.left() - margins.right(), 600);
        const bool fits = photo.width() <= area.width() && photo.height() <= area.height();
        QCOMPARE(shown.size(),
                 fits ? photo.size() : photo.size().scaled(area, Qt::KeepAspectRatio));
    }

    QCOMPARE(QFileInfo::exists(sandbox.storedFace), stored);
    if (stored) {
        const cv::Mat original = cv::imread(localPath(path), cv::IMREAD_COLOR);
        FaceList usable;
        FaceList small;
        for (const cv::Rect &face : facesIn(original))
            (face.width >= 100 ? usable : small).push_back(face);
        QCOMPARE(usable.size(), size_t(1));

        const cv::Mat face = cv::imread(localPath(sandbox.storedFace), cv::IMREAD_COLOR);
        QCOMPARE(face.cols, 150);
        QCOMPARE(face.rows, 150);
        const cv::Mat expected = expectedFace(path, usable.front());
        // True colours: much closer to the face than to its red-blue swap. JPEG
        // storage alone leaves a mean difference of a few levels.
        const double difference = meanDifference(face, expected);
        QVERIFY2(difference < 8.0, qPrintable(QString::number(difference)));
        QVERIFY(meanDifference(face, swapRedBlue(expected)) > 3 * difference + 5.0);
        // The inner edge of the green frame runs along the border.
        const cv::Vec3b edge = face.at<cv::Vec3b>(1, 75);
        QVERIFY2(edge[1] > 180 && edge[0] < 90 && edge[2] < 90,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(edge[0]).arg(edge[1]).arg(edge[2])));
        // Not the face that is too small.
        for (const cv::Rect &other : small)
            QVERIFY(meanDifference(face, expectedFace(path, other)) > 3 * difference + 5.0);
    }

    // The count decides whether a search may start.
    checkStart(answerer, count <= 0 ? chooseReferenceFirst : count > 1 ? tooManyFaces : QString());
}

void TestReference::widthRule_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("count");
    QTest::newRow("100 pixels count") << 100 << 1;
    QTest::newRow("99 pixels do not") << 99 << 0;
}

void TestReference::widthRule() {
    QFETCH(int, width);
    QFETCH(int, count);

    // A real face cannot be ordered at a given width, so the photo is scaled
    // until the detector finds exactly one face of that width. Cropped around
    // the face first, which keeps each try cheap.
    const cv::Mat whole =
        cv::imread(localPath(facePhoto("anne_helene/kpa__anne_helene.jpg")), cv::IMREAD_COLOR);
    const FaceList found = facesIn(whole);
    QCOMPARE(found.size(), size_t(1));
    const cv::Rect around = (found.front() + cv::Size(120, 120) - cv::Point(60, 60)) &
                            cv::Rect(0, 0, whole.cols, whole.rows);
    const cv::Mat cropped = whole(around).clone();

    cv::Mat photo;
    for (int step = 0; step <= 40 && photo.empty(); ++step) {
        const double scale = 1.0 + (step % 2 ? 1 : -1) * 0.005 * ((step + 1) / 2);
        cv::Mat scaled;
        cv::resize(cropped, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
        const FaceList faces = facesIn(scaled);
        if (faces.size() == 1 && faces.front().width == width) photo = scaled;
    }
    QVERIFY2(!photo.empty(),
             qPrintable(QStringLiteral("no scale gives one face %1 pixels wide").arg(width)));
    // Stored without loss, so the selection sees the very same pixels.
    const QString path = sandbox.path("face.png");
    QVERIFY(cv::imwrite(localPath(path), photo));

    window = openWindow();
    QVERIFY(window);
    ModalAnswerer answerer;
    chooseReference(*window, answerer, path, count == 0 ? hintTitle : QString());
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(logLines(*window).value(1), referenceCountLine(count));
    QCOMPARE(QFileInfo::exists(sandbox.storedFace), count == 1);
    if (count == 0) {
        QCOMPARE(answerer.messageBoxes().size(), 1);
        QCOMPARE(answerer.messageBoxes().at(0).text, noUsableFace);
    } else {
        QVERIFY(answerer.messageBoxes().isEmpty());
    }
    // Framed only when it counts: the frame's top edge crosses the face's top.
    const QImage shown = shownPicture(*window).toImage();
    const double factor = double(shown.width()) / photo.cols;
    const cv::Rect rect = facesIn(photo).front();
    const QColor top =
        shown.pixelColor(int((rect.x + rect.width / 2) * factor), int(rect.y * factor));
    const bool green = top.green() > 200 && top.red() < 60 && top.blue() < 60;
    QCOMPARE(green, count == 1);
}

// ---- a second selection, cancel, missing cascade -----------------------------------

void TestReference::secondSelection_data() {
    QTest::addColumn<QString>("second");  // fixture, scaled
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("message");

    QTest::newRow("accepted again: the new face replaces the old")
        << "biden/fr__biden2.jpg" << 0.4 << 1 << QString();
    QTest::newRow("refused: the old face stays, the start is refused")
        << "_multi/fr__two_people.jpg" << 0.6 << 2 << tooManyFaces;
    QTest::newRow("no usable face: the old face stays, the start is refused")
        << "_noface/dlib__dogs.jpg" << 0.4 << 0 << noUsableFace;
}

void TestReference::secondSelection() {
    QFETCH(QString, second);
    QFETCH(double, scale);
    QFETCH(int, count);
    QFETCH(QString, message);
    const QString secondPath = sandbox.path("second.jpg");
    QVERIFY(scaleFace(second, scale, secondPath));

    window = openWindow();
    QVERIFY(window);
    ModalAnswerer answerer;
    chooseReference(*window, answerer, facePhoto("obama/fr__obama_small.jpg"));
    const QByteArray firstFace = readFile(sandbox.storedFace);
    QVERIFY(!firstFace.isEmpty());

    chooseReference(*window, answerer, secondPath, message.isNull() ? QString() : hintTitle);
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(logLines(*window),
             QStringList({referenceOpenedLine(secondPath), referenceCountLine(count)}));
    const QByteArray storedFace = readFile(sandbox.storedFace);
    if (count == 1) {
        const cv::Mat face = cv::imread(localPath(sandbox.storedFace), cv::IMREAD_COLOR);
        const cv::Mat original = cv::imread(localPath(secondPath), cv::IMREAD_COLOR);
        const FaceList faces = facesIn(original);
        QCOMPARE(faces.size(), size_t(1));
        const double difference = meanDifference(face, expectedFace(secondPath, faces.front()));
        QVERIFY2(difference < 8.0, qPrintable(QString::number(difference)));
        QVERIFY(storedFace != firstFace);
    } else {
        QCOMPARE(storedFace, firstFace);
    }
    checkStart(answerer, count <= 0 ? chooseReferenceFirst : count > 1 ? tooManyFaces : QString());
}

void TestReference::cancelChangesNothing_data() {
    QTest::addColumn<bool>("chosenBefore");
    QTest::newRow("after an accepted selection") << true;
    QTest::newRow("before any selection") << false;
}

void TestReference::cancelChangesNothing() {
    QFETCH(bool, chosenBefore);
    window = openWindow();
    QVERIFY(window);
    ModalAnswerer answerer;
    if (chosenBefore) chooseReference(*window, answerer, facePhoto("obama/fr__obama_small.jpg"));
    const QStringList log = logLines(*window);
    const QImage picture = shownPicture(*window).toImage();
    const QByteArray storedFace = readFile(sandbox.storedFace);
    const QDateTime storedTime = QFileInfo(sandbox.storedFace).lastModified();

    answerer.cancelFileDialog();
    clickAndWait(*window, button(*window, "btn_image"));
    QCOMPARE(answerer.pending(), 0);
    QVERIFY(answerer.messageBoxes().isEmpty());
    QCOMPARE(logLines(*window), log);
    QVERIFY(shownPicture(*window).toImage() == picture);
    QCOMPARE(readFile(sandbox.storedFace), storedFace);
    QCOMPARE(QFileInfo(sandbox.storedFace).lastModified(), storedTime);
    checkStart(answerer, chosenBefore ? QString() : chooseReferenceFirst);
}

void TestReference::cascadeMissingAtSelection() {
    window = openWindow();
    QVERIFY(window);
    ModalAnswerer answerer;
    chooseReference(*window, answerer, facePhoto("obama/fr__obama_small.jpg"));
    const QStringList log = logLines(*window);
    const QImage picture = shownPicture(*window).toImage();
    const QByteArray storedFace = readFile(sandbox.storedFace);

    QVERIFY(QFile::remove(sandbox.cascadeFile()));
    const QString other = sandbox.path("biden.jpg");
    QVERIFY(scaleFace("biden/fr__biden2.jpg", 0.4, other));
    chooseReference(*window, answerer, other, hintTitle);
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(answerer.messageBoxes().at(0).text, cascadeFailedText);
    QCOMPARE(logLines(*window), log);
    QVERIFY(shownPicture(*window).toImage() == picture);
    QCOMPARE(readFile(sandbox.storedFace), storedFace);
}

void TestReference::photoMovedAwayBeforeReanalysis() {
    // Chosen, then moved away; ticking the accurate mode analyses it again.
    // It is named as missing, never as a photo without faces, and no start
    // runs with the face of the other mode.
    window = openWindow();
    QVERIFY(window);
    ModalAnswerer answerer(60);
    const QString photo = sandbox.path("obama.jpg");
    QVERIFY(copyFace("obama/fr__obama_small.jpg", photo));
    chooseReference(*window, answerer, photo);
    const QStringList log = logLines(*window);
    QVERIFY(QFile::rename(photo, sandbox.path("moved.jpg")));

    answerer.closeMessageBox(hintTitle);
    auto *accurate = window->findChild<QCheckBox *>(QStringLiteral("checkBoxAccurate"));
    accurate->setChecked(true);
    QVERIFY(QTest::qWaitFor([this] { return !window->engineBusy(); }, 60000));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().last().text,
             messages::text(messages::referenceMissing) + photo);
    QCOMPARE(logLines(*window), log);
    checkStart(answerer, chooseReferenceFirst);
    const QSignalBlocker quiet(accurate);
    accurate->setChecked(false);
    QSettings().setValue(QStringLiteral("search/accurate"), false);
}

void TestReference::analysisIsShownWhileItRuns() {
    // The controls are off while a reference photo is analysed: the status
    // line and the cursor say so, and both are as before once it is done.
    window = openWindow();
    QVERIFY(window);
    auto *status = window->findChild<QLabel *>(QStringLiteral("labelProgress"));
    QVERIFY(status);
    const QString analysing = messages::text(messages::analysingReference);
    bool seenDuringAnalysis = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!window->engineBusy()) return;
        seenDuringAnalysis = seenDuringAnalysis || (status->text() == analysing &&
                                                    window->cursor().shape() == Qt::BusyCursor);
    });
    watcher.start(1);
    ModalAnswerer answerer;
    chooseReference(*window, answerer, facePhoto("obama/fr__obama.jpg"));
    watcher.stop();
    QCOMPARE(answerer.pending(), 0);
    QVERIFY(seenDuringAnalysis);
    QVERIFY(status->text().isEmpty());
    QVERIFY(window->cursor().shape() != Qt::BusyCursor);
}

void TestReference::faceCannotBeStored() {
    // A file where the working folder should be: the face cannot be written.
    QVERIFY(writeFile(sandbox.workFolder, QByteArray("not a folder")));
    window = openWindow();
    QVERIFY(window);
    ModalAnswerer answerer;
    const QString path = facePhoto("obama/fr__obama_small.jpg");
    chooseReference(*window, answerer, path, hintTitle);
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(answerer.messageBoxes().at(0).text,
             messages::text(messages::referenceFaceNotStored) + sandbox.storedFace);
    QCOMPARE(logLines(*window),
             QStringList(
                 {referenceOpenedLine(QFileInfo(path).absoluteFilePath()), referenceCountLine(1)}));
    QCOMPARE(readFile(sandbox.workFolder), QByteArray("not a folder"));
    // A search must not run with a face other than the one just chosen.
    checkStart(answerer, chooseReferenceFirst);
}

SORTIVO_QTEST_MAIN(TestReference)
#include "test_reference.moc"
