// The own face detector against OpenCV's detectMultiScale on one thread: the
// same rectangles in the same order, from both the scalar and the AVX2 code,
// on the fixture photos at the sizes the search and the reference selection
// use, on images made to hit edge cases, and on generated crops. Candidates
// (the windows before grouping, OpenCV's list with minNeighbors 0) are
// compared too: grouping can hide a wrong window.

#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QRegularExpression>
#include <QtTest>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "faces/cascadedetector.h"
#include "faces/facedetector.h"

using namespace sortivo;

using Path = CascadeDetector::Path;
// Qt Test keeps the cells of its data tables as QVariant, so a column of this type needs the
// metatype declared before any code below that adds or fetches one.
Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(CascadeDetector::Path)

namespace {

// Both directories end in a slash, so a file name can be appended directly.
const QString facesDir = QStringLiteral(SORTIVO_TEST_DATA "/faces/");
const QString cascadeDir = QStringLiteral(SORTIVO_CASCADE_DIR "/");

using Rects = std::vector<cv::Rect>;

// OpenCV's answer, as the search asks for it.
Rects openCvList(cv::CascadeClassifier &classifier, const cv::Mat &grey, int minNeighbours) {
    // 1.2 is the step between window sizes, 20 x 20 the smallest window, and a maximum size of 0 x
    // 0 sets no upper limit. With minNeighbours 0 OpenCV skips grouping and returns the raw
    // windows.
    Rects found;
    classifier.detectMultiScale(grey, found, 1.2, minNeighbours, 0, cv::Size(20, 20),
                                cv::Size(0, 0));
    return found;
}

QString describe(const cv::Rect &r) {
    return QStringLiteral("%1x%2+%3+%4").arg(r.width).arg(r.height).arg(r.x).arg(r.y);
}

// Where two lists part, for the failure message.
QString difference(const Rects &own, const Rects &opencv) {
    // The index stops at the first unequal pair or at the end of the shorter list. If own has 3
    // rectangles and OpenCV the same 3 plus one more, i ends at 3, and the message shows "-" for
    // own and the fourth rectangle for OpenCV.
    size_t i = 0;
    while (i < own.size() && i < opencv.size() && own[i] == opencv[i]) ++i;
    return QStringLiteral("own %1 rectangles, OpenCV %2; first difference at %3: own %4, OpenCV %5")
        .arg(own.size())
        .arg(opencv.size())
        .arg(i)
        .arg(i < own.size() ? describe(own[i]) : "-")
        .arg(i < opencv.size() ? describe(opencv[i]) : "-");
}

// A macro, so that QVERIFY2 reports the line of the test and returns from the function that uses
// it, which must therefore return void. The local copies evaluate each argument once, and the
// do-while makes it a single statement that can be the body of a loop without braces.
#define COMPARE_LISTS(own, opencv)                                                        \
    do {                                                                                  \
        const Rects ownRects = (own), openCvRects = (opencv);                             \
        QVERIFY2(ownRects == openCvRects, qPrintable(difference(ownRects, openCvRects))); \
    } while (false)

// Expects a three-channel BGR photo. The conversion writes to a new matrix, so equalising in place
// leaves the caller's photo unchanged.
cv::Mat equalisedGrey(const cv::Mat &photo) {
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    return grey;
}

QStringList fixturePhotos() {
    QStringList photos;
    QDirIterator it(facesDir, {"*.jpg", "*.png"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) photos << QDir(facesDir).relativeFilePath(it.next());
    // Directory iteration promises no order. The generated crops pick photos by index, so without
    // sorting the same seed could cut its crops from different photos on another machine.
    std::sort(photos.begin(), photos.end());
    return photos;
}

cv::Mat readPhoto(const QString &relative) {
    // imread reports an unreadable file by returning an empty matrix, not by throwing, so a caller
    // that wants a clear message has to test for it.
    return cv::imread((facesDir + relative).toStdString(), cv::IMREAD_COLOR);
}

// One row per path; the key names the image for the cache of OpenCV's answers.
void addImageRows(const QString &key, const cv::Mat &image) {
    // Both rows carry the same key, so they share one OpenCV answer. Copying a cv::Mat into a row
    // shares its pixels, so an image must not be written to after it has been added here.
    QTest::newRow(qPrintable(key + " | scalar")) << key << image << Path::Scalar;
    QTest::newRow(qPrintable(key + " | avx2")) << key << image << Path::Avx2;
}

// The order of the columns must match the order in which values are streamed into a row; fetching
// goes by name.
void addImageColumns() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<cv::Mat>("image");
    QTest::addColumn<Path>("path");
}

cv::Mat noise(cv::Size size, uint64_t seed) {
    cv::Mat image(size, CV_8U);
    // The upper bound is exclusive for integers, so values run from 0 to 255. The same seed and
    // size give the same image on each run.
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Columns (or rows) alternately black and white, one pixel wide.
cv::Mat stripes(cv::Size size, bool vertical) {
    cv::Mat image(size, CV_8U);
    // Even positions become 0 and odd ones 255: with vertical set, each row reads 0, 255, 0, 255.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            image.at<uint8_t>(y, x) = ((vertical ? x : y) % 2) * 255;
    return image;
}

cv::Mat checkerboard(cv::Size size) {
    cv::Mat image(size, CV_8U);
    // Pixel 0,0 is black, and horizontal and vertical neighbours have opposite colours because x +
    // y changes parity with each step.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) image.at<uint8_t>(y, x) = ((x + y) % 2) * 255;
    return image;
}

// The face of a fixture photo, cut square and scaled to `size`.
cv::Mat faceScaledTo(cv::Size size) {
    // Equalising comes before the cut, so the grey levels depend on the whole photo and not on the
    // face alone. The rectangle below reaches to x 225 and y 175 and must lie inside the photo, or
    // OpenCV throws.
    const cv::Mat grey = equalisedGrey(readPhoto("obama/fr__obama_small.jpg"));
    cv::Mat face;
    cv::resize(grey(cv::Rect(97, 47, 128, 128)), face, size, 0, 0, cv::INTER_AREA);
    return face;
}

cv::Mat tiled(const cv::Mat &tile, cv::Size size) {
    cv::Mat image(size, CV_8U);
    for (int y = 0; y < size.height; y += tile.rows) {
        for (int x = 0; x < size.width; x += tile.cols) {
            // Tiles at the right and bottom are cut to what fits. With 21 pixel tiles in a 2000
            // pixel row, the last one starts at 95 * 21 = 1995 and is cut to 5 pixels.
            const cv::Rect part =
                cv::Rect(x, y, tile.cols, tile.rows) & cv::Rect(cv::Point(), size);
            // Source and target have equal size and type, so copyTo writes through the view into
            // image. A tile of another type would make it allocate a separate matrix and leave
            // image unfilled.
            tile(cv::Rect(0, 0, part.width, part.height)).copyTo(image(part));
        }
    }
    return image;
}

}  // namespace

class TestCascadeDetector : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void loadsOnlyCascadesItEvaluates_data();
    void loadsOnlyCascadesItEvaluates();
    void matchesOpenCvOnFixturePhotos_data();
    void matchesOpenCvOnFixturePhotos();
    void matchesOpenCvOnEdgeCases_data();
    void matchesOpenCvOnEdgeCases();
    void matchesOpenCvOnGeneratedCrops_data();
    void matchesOpenCvOnGeneratedCrops();
    void matchesOpenCvWithOtherCascades_data();
    void matchesOpenCvWithOtherCascades();
    void servesSeveralThreadsAtOnce();

    void selfCheckAgreesOnShippedImage();
    void selfCheckFailsWhenOwnDetectorDisagrees();
    void selfCheckFailsWithoutItsImage();

private:
    // Compares faces and candidates of the row's image with OpenCV's.
    void compareRow(cv::CascadeClassifier &classifier, const CascadeDetector &detector,
                    const QString &cacheKey);

    // The two must hold the same cascade, or comparing their answers means nothing.
    cv::CascadeClassifier opencv;
    CascadeDetector own;
    // OpenCV's faces and candidates by image, shared by the rows of both paths.
    QHash<QString, std::pair<Rects, Rects>> openCvAnswers;
};

void TestCascadeDetector::initTestCase() {
    // Comes first, because relative file names used from here on are resolved against this
    // directory.
    QVERIFY(QDir::setCurrent(QStringLiteral(SORTIVO_RUN_DIR)));
    // OpenCV's order of rectangles is fixed only on one thread.
    cv::setNumThreads(1);
    // A failure in this function makes Qt Test skip the remaining test functions, so they can rely
    // on both detectors being loaded.
    QVERIFY(loadFaceCascade(opencv));
    QVERIFY(own.load(cascadeFileName));
    QVERIFY(own.loaded());
}

// Qt Test runs this after each row, also when a check has left the test early, so a fault switched
// on by one test can't reach the next.
void TestCascadeDetector::cleanup() { setCascadeDetectorFaultForTesting(false); }

void TestCascadeDetector::compareRow(cv::CascadeClassifier &classifier,
                                     const CascadeDetector &detector, const QString &cacheKey) {
    // The macros in here return from compareRow only, not from the test that called it. Callers
    // therefore make this call their last statement.
    QFETCH(cv::Mat, image);
    QFETCH(Path, path);
    if (path == Path::Avx2 && !CascadeDetector::avx2Available())
        QSKIP("no AVX2 on this processor: the AVX2 code cannot run here");
    // The first row of an image to run fills the cache and the row for the other path reuses it.
    // The key must stand for both image and cascade, or a row would be compared with the answer to
    // something else.
    if (!openCvAnswers.contains(cacheKey)) {
        openCvAnswers.insert(cacheKey,
                             {openCvList(classifier, image, 3), openCvList(classifier, image, 0)});
    }
    // Both names refer into the hash, so nothing may be inserted while they are in use. Candidates
    // are compared first, so a wrong window is reported as such before it shows up as a wrong
    // group.
    const auto &[faces, candidates] = openCvAnswers[cacheKey];
    COMPARE_LISTS(detector.candidates(image, path), candidates);
    COMPARE_LISTS(detector.detect(image, path), faces);
}

void TestCascadeDetector::loadsOnlyCascadesItEvaluates_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("loads");

    QTest::newRow("two-split trees (the search's)") << QString(cascadeFileName) << true;
    QTest::newRow("stumps, 24 x 24 window")
        << cascadeDir + "haarcascade_frontalface_default.xml" << true;
    QTest::newRow("stumps, 47 stages")
        << cascadeDir + "haarcascade_frontalface_alt_tree.xml" << true;
    QTest::newRow("tilted features") << cascadeDir + "haarcascade_eye_tree_eyeglasses.xml" << false;
    QTest::newRow("old format") << cascadeDir + "haarcascade_licence_plate_rus_16stages.xml"
                                << false;
    QTest::newRow("local binary patterns")
        << cascadeDir + "../lbpcascades/lbpcascade_frontalface.xml" << false;
    QTest::newRow("missing file") << "no-such-cascade.xml" << false;
    QTest::newRow("not a cascade")
        << QStringLiteral(SORTIVO_TEST_DATA "/faces/SOURCES.md") << false;
}

void TestCascadeDetector::loadsOnlyCascadesItEvaluates() {
    QFETCH(QString, file);
    QFETCH(bool, loads);
    // A missing file is acceptable only in rows that expect the load to fail; otherwise the
    // message says that the file, not the loader, is the problem.
    if (!QFileInfo::exists(file)) QVERIFY2(!loads, "a cascade expected to load is missing");
    CascadeDetector detector;
    // A good cascade is loaded first, so the last check also shows that a failed load drops the
    // cascade held before it.
    QVERIFY(detector.load(cascadeFileName));
    QCOMPARE(detector.load(file.toStdString()), loads);
    // A failed load leaves nothing half-read behind.
    QCOMPARE(detector.loaded(), loads);
}

void TestCascadeDetector::matchesOpenCvOnFixturePhotos_data() {
    addImageColumns();
    for (const QString &photo : fixturePhotos()) {
        const cv::Mat image = readPhoto(photo);
        QVERIFY2(!image.empty(), qPrintable(photo));
        const cv::Mat reduced = reducePhoto(image);
        // Reference selection detects at full size, the search on the reduced photo.
        if (reduced.size() == image.size()) {
            // At equal sizes one pair of rows covers both uses. Otherwise each size gets its own
            // suffix, which also keeps the two answers apart in the cache.
            addImageRows(photo + " search and full size", equalisedGrey(image));
        } else {
            addImageRows(photo + " search size", equalisedGrey(reduced));
            addImageRows(photo + " full size", equalisedGrey(image));
        }
    }
    // Camera-sized copies, one for each reduction factor of the search.
    const std::pair<const char *, int> cameraPhotos[] = {
        {"_multi/fr__two_people.jpg", 1800},
        {"obama/fr__obama1.jpg", 2500},
        {"_multi/fr__kit_with_rose.jpg", 3264},
        {"rose_leslie/fr__rose_leslie_img1.jpg", 4500},
        {"_multi/visp__Solvay_conference_1927_Version2_1024x705.jpg", 6200}};
    for (const auto &[photo, width] : cameraPhotos) {
        const cv::Mat image = readPhoto(photo);
        cv::Mat camera;
        // The height follows the photo's proportions, rounded down: a 1024 x 705 photo at 6200
        // wide becomes 6200 * 705 / 1024 = 4268 high. Multiplying before dividing keeps the
        // integer ratio accurate.
        cv::resize(image, camera, cv::Size(width, width * image.rows / image.cols), 0, 0,
                   cv::INTER_LINEAR);
        const cv::Mat reduced = reducePhoto(camera);
        addImageRows(
            QStringLiteral("%1 at %2 wide, search size %3").arg(photo).arg(width).arg(reduced.cols),
            equalisedGrey(reduced));
    }
}

void TestCascadeDetector::matchesOpenCvOnFixturePhotos() {
    QFETCH(QString, key);
    compareRow(opencv, own, key);
}

void TestCascadeDetector::matchesOpenCvOnEdgeCases_data() {
    addImageColumns();
    // From a window of 20 the next step is 20 * 1.2 = 24, so 21 x 21 has room for the first size
    // only and 24 x 24 just holds the second. The long strips leave a single spare pixel across
    // their short side.
    const cv::Size sizes[] = {{20, 20}, {21, 21},   {24, 24},   {25, 40},  {40, 25},
                              {64, 64}, {333, 257}, {2000, 21}, {21, 2000}};
    uint64_t seed = 1;
    for (const cv::Size &size : sizes) {
        const QString name = QStringLiteral("%1x%2").arg(size.width).arg(size.height);
        // The seed grows with each size, so no two sizes share a noise sequence. These names are
        // also cache keys and must stay unique.
        addImageRows("noise " + name, noise(size, seed++));
        addImageRows("flat grey " + name, cv::Mat(size, CV_8U, cv::Scalar(128)));
        addImageRows("vertical stripes " + name, stripes(size, true));
        addImageRows("horizontal stripes " + name, stripes(size, false));
        addImageRows("checkerboard " + name, checkerboard(size));
    }
    // A face that fills the smallest windows, and rows and columns of faces.
    for (const cv::Size &size :
         {cv::Size(20, 20), cv::Size(21, 21), cv::Size(24, 24), cv::Size(25, 40), cv::Size(31, 29)})
        addImageRows(QStringLiteral("face %1x%2").arg(size.width).arg(size.height),
                     faceScaledTo(size));
    addImageRows("row of faces 2000x21", tiled(faceScaledTo({21, 21}), {2000, 21}));
    addImageRows("column of faces 21x2000", tiled(faceScaledTo({21, 21}), {21, 2000}));
    // 230 is ten times 23, so this grid consists of whole faces, unlike the strips above, whose
    // last face is cut.
    addImageRows("faces of 23 px on a 230x230 grid", tiled(faceScaledTo({23, 23}), {230, 230}));
    // Too small for one window: nothing, without reading outside the image.
    addImageRows("noise 19x19", noise({19, 19}, 100));
    addImageRows("noise 19x300", noise({19, 300}, 101));
    addImageRows("noise 300x19", noise({300, 19}, 102));
    addImageRows("empty", cv::Mat());
    // Bright and large enough that the 32-bit sums wrap around, as OpenCV's do.
    const cv::Mat face = equalisedGrey(readPhoto("_multi/fr__two_people.jpg"));
    cv::Mat bright;
    // Maps 0..255 to 150..252. An equalised photo averages about 128, which becomes about 201, and
    // 201 * 4000 * 3000 is roughly 2.4 billion, above 2^31 = 2147483648.
    face.convertTo(bright, CV_8U, 0.4, 150);
    addImageRows("bright 4000x3000, sums past 2^31", tiled(bright, {4000, 3000}));
}

void TestCascadeDetector::matchesOpenCvOnEdgeCases() {
    QFETCH(QString, key);
    compareRow(opencv, own, key);
}

void TestCascadeDetector::matchesOpenCvOnGeneratedCrops_data() {
    addImageColumns();
    const QStringList photos = fixturePhotos();
    std::vector<cv::Mat> greys;
    for (const QString &photo : photos) {
        cv::Mat grey;
        cv::cvtColor(readPhoto(photo), grey, cv::COLOR_BGR2GRAY);
        greys.push_back(grey);
    }
    // The fixed seed makes the cases repeatable. Both loops draw from this one generator, so
    // adding, removing or reordering a draw changes the cases that follow it.
    cv::RNG random(20240601);
    for (int i = 0; i < 300; ++i) {
        const int source = i % static_cast<int>(greys.size());
        const cv::Mat &grey = greys[source];
        // The + 1 makes the upper limit reachable, since uniform excludes it. Photos must be at
        // least 20 pixels in each direction for the range to be valid.
        const int width = random.uniform(20, std::min(grey.cols, 480) + 1);
        const int height = random.uniform(20, std::min(grey.rows, 480) + 1);
        // Offsets run up to and including cols - width, so a crop can touch the right or bottom
        // edge. A crop as wide as its photo draws from 0 to 1 exclusive and gets 0.
        const cv::Rect crop(random.uniform(0, grey.cols - width + 1),
                            random.uniform(0, grey.rows - height + 1), width, height);
        const double scale = random.uniform(0.3, 1.3);
        const int kind = i % 3;
        cv::Mat image;
        QString how;
        if (kind == 0) {
            // A view into the photo: rows are not contiguous.
            image = grey(crop);
            how = "view";
        } else {
            // Small crops can shrink below one window: 20 pixels at scale 0.3 become 6, and both
            // lists must then be empty.
            const cv::Size size(std::max(1, cvRound(width * scale)),
                                std::max(1, cvRound(height * scale)));
            cv::resize(grey(crop), image, size, 0, 0,
                       kind == 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
            // In place is fine here because resize gave image its own pixels. The view above
            // shares them with the photo in greys, so equalising it would alter later crops of
            // that photo.
            cv::equalizeHist(image, image);
            how = QStringLiteral("scaled %1, equalised").arg(scale, 0, 'f', 2);
        }
        addImageRows(QStringLiteral("crop %1 of %2 at %3,%4 %5x%6 %7")
                         .arg(i)
                         .arg(QFileInfo(photos[source]).fileName())
                         .arg(crop.x)
                         .arg(crop.y)
                         .arg(width)
                         .arg(height)
                         .arg(how),
                     image);
    }
    // A face pasted into a small canvas, often against its right or bottom
    // edge, where OpenCV's last row and column of windows decide.
    const cv::Mat face = faceScaledTo({128, 128});
    for (int i = 0; i < 120; ++i) {
        const int side = random.uniform(20, 41);
        // The canvas is at least side and at most 89 pixels in each direction, so the face fits,
        // sometimes with no room to spare.
        const cv::Size canvas(random.uniform(side, 90), random.uniform(side, 90));
        cv::Mat image(canvas, CV_8U);
        if (i % 2)
            image.setTo(cv::Scalar(100));
        else
            random.fill(image, cv::RNG::UNIFORM, 0, 256);
        // Bit 0 puts the face against the right edge and bit 1 against the bottom edge. Halving i
        // first leaves its parity to choose the background, so eight successive cases cover each
        // corner with both: i = 6 gives corner 3 on noise, i = 7 corner 3 on flat grey.
        const int corner = i / 2 % 4;
        const int x = corner & 1 ? canvas.width - side : random.uniform(0, canvas.width - side + 1);
        const int y =
            corner & 2 ? canvas.height - side : random.uniform(0, canvas.height - side + 1);
        // The target view already has the requested size and type, so resize writes straight into
        // the canvas instead of allocating a new matrix.
        cv::resize(face, image(cv::Rect(x, y, side, side)), cv::Size(side, side), 0, 0,
                   cv::INTER_AREA);
        addImageRows(QStringLiteral("face %1 px at %2,%3 in %4x%5 %6")
                         .arg(side)
                         .arg(x)
                         .arg(y)
                         .arg(canvas.width)
                         .arg(canvas.height)
                         .arg(i % 2 ? "flat" : "noise"),
                     image);
    }
}

void TestCascadeDetector::matchesOpenCvOnGeneratedCrops() {
    QFETCH(QString, key);
    compareRow(opencv, own, key);
}

void TestCascadeDetector::matchesOpenCvWithOtherCascades_data() {
    QTest::addColumn<QString>("cascade");
    addImageColumns();
    const char *cascades[] = {
        "haarcascade_frontalface_default.xml", "haarcascade_frontalface_alt.xml",
        "haarcascade_frontalface_alt_tree.xml", "haarcascade_profileface.xml"};
    const char *photos[] = {"_multi/fr__kit_with_rose.jpg", "obama/fr__obama_small.jpg",
                            "_multi/visp__Solvay_conference_1927_Version2_1024x705.jpg"};
    for (const char *cascade : cascades) {
        for (const char *photo : photos) {
            // The cascade's name belongs in the key because the same photo has a different answer
            // for each cascade, and the cache is shared by the whole test class.
            const QString key = QStringLiteral("%1 on %2").arg(cascade, photo);
            const cv::Mat grey = equalisedGrey(reducePhoto(readPhoto(photo)));
            QTest::newRow(qPrintable(key + " | scalar"))
                << cascadeDir + cascade << key << grey << Path::Scalar;
            QTest::newRow(qPrintable(key + " | avx2"))
                << cascadeDir + cascade << key << grey << Path::Avx2;
        }
    }
}

void TestCascadeDetector::matchesOpenCvWithOtherCascades() {
    QFETCH(QString, cascade);
    QFETCH(QString, key);
    if (!QFileInfo::exists(cascade)) QSKIP("cascade not installed");
    cv::CascadeClassifier classifier;
    QVERIFY(classifier.load(cascade.toStdString()));
    CascadeDetector detector;
    QVERIFY(detector.load(cascade.toStdString()));
    // OpenCV's answer outlives this row's classifier in the cache, so the row for the other path
    // loads a classifier but needn't run it.
    compareRow(classifier, detector, key);
}

void TestCascadeDetector::servesSeveralThreadsAtOnce() {
    std::vector<cv::Mat> images;
    for (const char *photo : {"_multi/fr__two_people.jpg", "_multi/fr__kit_with_rose.jpg",
                              "biden/fr__biden2.jpg", "obama/fr__obama.jpg"})
        images.push_back(equalisedGrey(reducePhoto(readPhoto(photo))));
    // The reference lists are made one at a time before any thread starts.
    std::vector<Rects> alone;
    for (const cv::Mat &image : images) alone.push_back(own.detect(image));
    // Sized in advance so that the threads write to separate elements and the vector never
    // reallocates under them.
    std::vector<Rects> together(images.size() * 2);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < images.size(); ++i) {
                // The two threads go through the photos in opposite orders.
                const size_t which = t ? images.size() - 1 - i : i;
                // Each thread has its own block of slots. With four photos, thread 1 starts with
                // photo 3 and writes slot 4 + 3 = 7, which is later compared with alone[7 % 4],
                // again photo 3. Both threads call the same detector object, one on the scalar
                // path.
                together[t * images.size() + which] =
                    own.detect(images[which], t ? Path::Scalar : Path::Automatic);
            }
        });
    }
    // The results may be read only after both threads have ended. Comparing here also keeps the Qt
    // Test macros, which return from the enclosing function, out of the thread bodies.
    for (std::thread &thread : threads) thread.join();
    for (size_t i = 0; i < together.size(); ++i)
        COMPARE_LISTS(together[i], alone[i % images.size()]);
}

void TestCascadeDetector::selfCheckAgreesOnShippedImage() {
    // The shipped image must give the check something to compare.
    const cv::Mat image = cv::imread(detectorCheckImageName, cv::IMREAD_GRAYSCALE);
    QVERIFY(!image.empty());
    // With no faces expected, two empty lists would agree and the check would prove nothing.
    QVERIFY(openCvList(opencv, image, 3).size() >= 2);
    QVERIFY(cascadeDetectorAgrees(own, opencv, detectorCheckImageName));
}

void TestCascadeDetector::selfCheckFailsWhenOwnDetectorDisagrees() {
    const cv::Mat image = cv::imread(detectorCheckImageName, cv::IMREAD_GRAYSCALE);
    const size_t faces = own.detect(image).size();
    setCascadeDetectorFaultForTesting(true);
    // Shows that the fault takes away exactly one face, so the failed agreement below has a known
    // cause. The image must yield at least one face, or the unsigned subtraction would wrap.
    QCOMPARE(own.detect(image).size(), faces - 1);
    // The expected message has to be registered before the call that logs it. The test also fails
    // if the message never comes, so this checks that the disagreement is reported with the
    // image's name.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^Own face detector .*detector-check\\.png.*OpenCV"));
    QVERIFY(!cascadeDetectorAgrees(own, opencv, detectorCheckImageName));
    // Switched off here and not left to cleanup, because the next line checks that agreement
    // returns within the same test.
    setCascadeDetectorFaultForTesting(false);
    QVERIFY(cascadeDetectorAgrees(own, opencv, detectorCheckImageName));
}

void TestCascadeDetector::selfCheckFailsWithoutItsImage() {
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Own face detector .*no-such\\.png"));
    QVERIFY(!cascadeDetectorAgrees(own, opencv, "no-such.png"));
    // No cascade is ever loaded into this one, while the image and OpenCV's classifier are good,
    // so the refusal must come from the detector's own state.
    CascadeDetector unloaded;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Own face detector "));
    QVERIFY(!cascadeDetectorAgrees(unloaded, opencv, detectorCheckImageName));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCascadeDetector)
#include "test_cascade_detector.moc"
