// The accurate road beside the standard one: each road's threshold at its
// boundary, what each road finds of every person of the fixture photos, the
// same result on any number of workers, the stored reference face, and the
// photo formats each road lists.
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/opencv/cv_image.h>
#include <libheif/heif.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "faces/accurateroad.h"
#include "faces/facefinder.h"
#include "faces/faceroad.h"
#include "faces/hogscan.h"
#include "faces/landmarkmodel.h"
#include "faces/matchrule.h"
#include "faces/photoanalysis.h"
#include "faces/referenceface.h"
#include "index/faceindex.h"
#include "reference/referencephoto.h"
#include "run/frontdesk.h"
#include "run/photolist.h"
#include "run/searchsession.h"
#include "tests/enginesandbox.h"

using namespace sortivo;
using namespace fixture;

Q_DECLARE_METATYPE(SearchRoad)
Q_DECLARE_METATYPE(sortivo::PhotoVerdict)
Q_DECLARE_METATYPE(sortivo::ReferencePhoto::Outcome)

namespace {

class RecordingObserver : public SearchObserver {
public:
    QStringList lines;
    void logLine(const QString &line) override { lines << line; }
};

QString roadName(SearchRoad road) {
    return road == SearchRoad::Accurate ? QStringLiteral("accurate") : QStringLiteral("standard");
}

// File name -> the people on it, from the fixture table (tests/data/faces/SOURCES.md).
QMap<QString, QStringList> peopleOfPhotos() {
    QMap<QString, QStringList> people;
    const QString table = QString::fromUtf8(readFile(facePhoto("SOURCES.md")));
    static const QRegularExpression row("^\\| ([^ |]+/[^ |]+) \\| ([^|]+) \\|",
                                        QRegularExpression::MultilineOption);
    for (auto match = row.globalMatch(table); match.hasNext();) {
        const auto found = match.next();
        people.insert(QFileInfo(found.captured(1)).fileName(),
                      found.captured(2).trimmed().split(QLatin1Char(';')));
    }
    return people;
}

// A face descriptor `distance` away from the zero descriptor.
FaceDescriptor descriptorAt(float distance) {
    FaceDescriptor descriptor = dlib::zeros_matrix<float>(128, 1);
    descriptor(0) = distance;
    return descriptor;
}

// Writes `photo` as a HEIF file with libheif's HEVC encoder.
bool writeHeif(const cv::Mat &photo, const QString &path) {
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *image = nullptr;
    bool written = false;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
            heif_error_Ok &&
        heif_image_create(photo.cols, photo.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          &image)
                .code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, photo.cols, photo.rows, 8).code ==
            heif_error_Ok) {
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        cv::Mat rgb(photo.rows, photo.cols, CV_8UC3, plane, static_cast<size_t>(stride));
        cv::cvtColor(photo, rgb, cv::COLOR_BGR2RGB);
        heif_encoder_set_lossy_quality(encoder, 90);
        written = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code ==
                      heif_error_Ok &&
                  heif_context_write_to_file(context, QFile::encodeName(path).constData()).code ==
                      heif_error_Ok;
    }
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return written;
}

}  // namespace

class TestAccurate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void thresholdAtItsBoundary_data();
    void thresholdAtItsBoundary();
    void findsAtLeastAsManyOfEachPerson();
    void severalReferencesFindAtLeastWhatEachOneFinds();
    void sameResultOnAnyWorkerCount();
    void faceIndexKeepsTheRoadsApart();
    void referenceIsTheAlignedFaceKeptPrivate();
    void listsPhotoFormats_data();
    void listsPhotoFormats();
    void readsHeifAndWebp();
    void formatsAreJudgedByContent_data();
    void formatsAreJudgedByContent();
    void pixelBombsAreNotDecoded_data();
    void pixelBombsAreNotDecoded();
    void referenceFormatsOnEachRoad_data();
    void referenceFormatsOnEachRoad();
    void standardRefusalPointsToTheAccurateRoad();
    void largeJpegIsReducedWhileDecoded_data();
    void largeJpegIsReducedWhileDecoded();
    void avx2ScanFindsWhatThePortableScanFinds();
    void otherFilesUnderTheLandmarkModelsName_data();
    void otherFilesUnderTheLandmarkModelsName();
    void scansFindWhatDlibsDetectorFinds();
    void ownScanIsExactOnEveryFixturePhoto();
    void ownScanIsExactAtEverySize_data();
    void ownScanIsExactAtEverySize();
    void ownScanFallsBackWhenItsCheckFails();
    void chipsAreThoseOfDlibsLandmarkModel();
    void brokenLandmarkModelIsRefused_data();
    void brokenLandmarkModelIsRefused();
    void smallLandmarkModels_data();
    void smallLandmarkModels();
    void findsTheSmallFacesOfACameraSizeGroupPhoto();

private:
    // The road's reference rule on `photo`, storing its face in the sandbox.
    ReferencePhoto chooseReference(SearchRoad road, const QString &photo);
    QString storedFace(SearchRoad road) const;
    // One whole pass over `photoFolder` into an emptied output folder.
    QStringList search(SearchRoad road, const QString &photoFolder, int workers,
                       bool useIndex = true, int *indexHits = nullptr);
    // The same for a person given as a value, as the command line gives it.
    QStringList searchFor(const ReferenceFace &person, const QString &photoFolder, int workers = 2,
                          bool useIndex = true, int *indexHits = nullptr);

    Sandbox sandbox;
    SharedLandmarkModel landmarks;
    FaceDescriber describer;
};

void TestAccurate::initTestCase() {
    QVERIFY(sandbox.open());
    QVERIFY(QDir().mkpath(sandbox.workFolder));
    const QString landmarkPath = findLandmarkModel(QString());
    QVERIFY2(!landmarkPath.isEmpty(), "the landmark model (Debian package libdlib-data)");
    landmarks = sharedLandmarkModel(landmarkPath);
    describer.load();
    // The distances go to the debug output; the tests read the results.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg) fprintf(stderr, "%s\n", qPrintable(text));
    });
}

void TestAccurate::cleanupTestCase() {
    qInstallMessageHandler(nullptr);
    sandbox.close();
}

QString TestAccurate::storedFace(SearchRoad road) const {
    return road == SearchRoad::Accurate ? sandbox.workFolder + "/myface-accurate.png"
                                        : sandbox.storedFace;
}

ReferencePhoto TestAccurate::chooseReference(SearchRoad road, const QString &photo) {
    const std::shared_ptr<FaceRoad> chosen = makeFaceRoad(road);
    if (!chosen->loadDetector(QString())) return {};
    return chooseReferencePhoto(photo, *chosen, storedFace(road));
}

QStringList TestAccurate::searchFor(const ReferenceFace &person, const QString &photoFolder,
                                    int workers, bool useIndex, int *indexHits) {
    QDir(sandbox.output).removeRecursively();
    QDir().mkpath(sandbox.output);
    SearchInputs inputs;
    inputs.photoFolder = photoFolder;
    inputs.outputFolder = sandbox.output;
    inputs.reference = person;
    inputs.workers = workers;
    if (useIndex) inputs.indexFolder = sandbox.workFolder;
    // As the command line: a photo the index knows is not decoded.
    inputs.decodeIndexedPhotos = false;
    SearchSession session;
    RecordingObserver observer;
    FaceDescriber searchDescriber;
    if (session.runPass(inputs, searchDescriber, observer) != SearchSession::PassEnd::Completed)
        return {"pass did not complete"};
    if (indexHits) *indexHits = session.indexHits();
    return observer.lines;
}

QStringList TestAccurate::search(SearchRoad road, const QString &photoFolder, int workers,
                                 bool useIndex, int *indexHits) {
    // The face as the reference photo stored it.
    return searchFor(readStoredReferenceFace(makeFaceRoad(road), storedFace(road)), photoFolder,
                     workers, useIndex, indexHits);
}

// ---- the thresholds ----------------------------------------------------------

void TestAccurate::thresholdAtItsBoundary_data() {
    QTest::addColumn<SearchRoad>("road");
    QTest::addColumn<double>("threshold");
    QTest::newRow("standard") << SearchRoad::Standard << 0.46;
    QTest::newRow("accurate") << SearchRoad::Accurate << 0.55;
}

void TestAccurate::thresholdAtItsBoundary() {
    QFETCH(SearchRoad, road);
    QFETCH(double, threshold);
    // No float equals either threshold: the nearest one lies on one side of
    // it, its neighbour on the other, and a match is strictly below.
    const float nearest = static_cast<float>(threshold);
    const float below = nearest < threshold ? nearest : std::nextafter(nearest, 0.0f);
    const float above = nearest > threshold ? nearest : std::nextafter(nearest, 1.0f);
    const FaceDescriptor reference = descriptorAt(0.0f);
    const struct {
        float distance;
        bool matches;
    } cases[] = {{below, true},
                 {above, false},
                 {nearest, nearest < threshold},
                 {below - 0.001f, true},
                 {above + 0.001f, false}};
    for (const auto &probe : cases) {
        const FaceDescriptor candidate = descriptorAt(probe.distance);
        QCOMPARE(faceDistance(reference, candidate), probe.distance);
        // The rule as the road's search applies it to a photo's faces.
        PhotoAnalysis known;
        known.verdict = PhotoVerdict::Examined;
        known.faces = {cv::Rect(0, 0, 10, 10)};
        const std::vector<FaceDescriptor> descriptors = {candidate};
        const PhotoMatch match = makeFaceRoad(road)->makeWorker()->compare(
            known, reference, describer, &descriptors, DistanceReport::AsExamined);
        QVERIFY2(match.matched == probe.matches,
                 qPrintable(QStringLiteral("distance %1").arg(double(probe.distance), 0, 'g', 9)));
    }
}

// ---- retrieval on the fixture photos ----------------------------------------

void TestAccurate::findsAtLeastAsManyOfEachPerson() {
    // Each photo of a person with several photos is the reference in turn,
    // when the road's reference rule accepts it; the search runs over every
    // fixture photo, everybody's. Found: the person's other photos copied.
    const QMap<QString, QStringList> people = peopleOfPhotos();
    const QString tree = facePhoto(QString());
    QMap<QString, QStringList> photosOf;  // person -> fixture paths of the person's own folder
    QMap<QString, int> photosShowing;     // person -> photos of the tree that show the person
    for (const QString &folder : QDir(tree).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString &name : QDir(tree + folder).entryList(QDir::Files)) {
            if (!folder.startsWith(QLatin1Char('_')))
                photosOf[folder] << tree + folder + "/" + name;
            for (const QString &person : people.value(name)) ++photosShowing[person];
        }
    }

    struct Tally {
        int searches = 0, possible = 0, found = 0, wrong = 0;
        QSet<QString> foundPhotos;  // of the person, over all searches
    };
    QMap<SearchRoad, QMap<QString, Tally>> tallies;
    for (SearchRoad road : {SearchRoad::Standard, SearchRoad::Accurate}) {
        for (auto person = photosOf.cbegin(); person != photosOf.cend(); ++person) {
            if (person.value().size() < 2) continue;
            Tally &tally = tallies[road][person.key()];
            for (const QString &reference : person.value()) {
                if (chooseReference(road, reference).outcome != ReferencePhoto::Outcome::Accepted)
                    continue;
                const QStringList log = search(road, tree, 2);
                QVERIFY(!log.isEmpty() && log.last().startsWith(u8("AI智能照片整理完毕")));
                ++tally.searches;
                tally.possible += photosShowing.value(person.key()) - 1;
                for (const QString &copy : copiesIn(sandbox.output)) {
                    QVERIFY2(people.contains(copy), qPrintable(copy + " is not in SOURCES.md"));
                    if (copy == QFileInfo(reference).fileName()) continue;
                    if (people.value(copy).contains(person.key())) {
                        ++tally.found;
                        tally.foundPhotos << copy;
                    } else {
                        ++tally.wrong;
                        qInfo("%s: %s copied for %s", qPrintable(roadName(road)), qPrintable(copy),
                              qPrintable(QFileInfo(reference).fileName()));
                    }
                }
            }
        }
    }

    qInfo(
        "person          photos | standard: searches found wrong | accurate: searches found "
        "wrong");
    Tally sums[2];
    for (auto person = tallies[SearchRoad::Accurate].cbegin();
         person != tallies[SearchRoad::Accurate].cend(); ++person) {
        const Tally &standard = tallies[SearchRoad::Standard][person.key()];
        const Tally &accurate = person.value();
        qInfo("%-15s %6d | %8d %5d/%-4d %5d | %8d %5d/%-4d %5d", qPrintable(person.key()),
              photosShowing.value(person.key()), standard.searches, standard.found,
              standard.possible, standard.wrong, accurate.searches, accurate.found,
              accurate.possible, accurate.wrong);
        int k = 0;
        for (const Tally *tally : {&standard, &accurate}) {
            sums[k].searches += tally->searches;
            sums[k].possible += tally->possible;
            sums[k].found += tally->found;
            sums[k].wrong += tally->wrong;
            ++k;
        }
        QVERIFY2(accurate.foundPhotos.size() >= standard.foundPhotos.size(),
                 qPrintable(person.key()));
        QCOMPARE(accurate.wrong, 0);
    }
    for (int k = 0; k < 2; ++k)
        qInfo("%s: %d searches, found %d of %d (%.1f %%), %d wrong copies",
              k ? "accurate" : "standard", sums[k].searches, sums[k].found, sums[k].possible,
              sums[k].possible ? 100.0 * sums[k].found / sums[k].possible : 0.0, sums[k].wrong);
    // The accurate road finds more in all: a road that found nothing would pass the above.
    QVERIFY(sums[1].found > sums[0].found);
}

void TestAccurate::severalReferencesFindAtLeastWhatEachOneFinds() {
    // The first three accepted photos of each person with at least three are
    // the references: alone, in pairs and all three, on the accurate road over
    // every fixture photo. A person's set matches a face close to any of its
    // faces, so it must find every photo each of its faces finds alone, and
    // may find more, but never another person's photo. The photos counted are
    // the person's photos other than these three references.
    const QMap<QString, QStringList> people = peopleOfPhotos();
    const QString tree = facePhoto(QString());
    QMap<QString, QStringList> photosOf;
    for (const QString &folder : QDir(tree).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!folder.startsWith(QLatin1Char('_')))
            for (const QString &name : QDir(tree + folder).entryList(QDir::Files))
                photosOf[folder] << tree + folder + "/" + name;
    QMap<QString, QSet<QString>> photosShowing;  // person -> file names of the tree
    for (auto photo = people.cbegin(); photo != people.cend(); ++photo)
        for (const QString &person : photo.value()) photosShowing[person] << photo.key();

    const std::shared_ptr<FaceRoad> road = makeFaceRoad(SearchRoad::Accurate);
    const QVector<QVector<int>> combinations = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    int found[4] = {}, possible[4] = {}, wrong[4] = {};
    int people3 = 0;
    for (auto person = photosOf.cbegin(); person != photosOf.cend(); ++person) {
        std::vector<ReferenceFace> faces;
        QSet<QString> referenceNames;
        for (const QString &photo : person.value()) {
            if (faces.size() == 3) break;
            if (chooseReference(SearchRoad::Accurate, photo).outcome !=
                ReferencePhoto::Outcome::Accepted)
                continue;
            faces.push_back(readStoredReferenceFace(road, storedFace(SearchRoad::Accurate)));
            QVERIFY(faces.back().valid());
            referenceNames << QFileInfo(photo).fileName();
        }
        if (faces.size() < 3) continue;
        ++people3;
        const QSet<QString> counted = photosShowing.value(person.key()) - referenceNames;
        QMap<QVector<int>, QSet<QString>> foundBy;
        for (const QVector<int> &combination : combinations) {
            ReferenceFace set = faces[size_t(combination.first())];
            for (int k = 1; k < combination.size(); ++k)
                set.furtherFaces.push_back(faces[size_t(combination[k])]);
            const QStringList log = searchFor(set, tree);
            QVERIFY2(!log.isEmpty() && log.last().startsWith(u8("AI智能照片整理完毕")),
                     qPrintable(log.join('\n')));
            QSet<QString> copies;
            for (const QString &copy : copiesIn(sandbox.output)) {
                if (!people.value(copy).contains(person.key())) {
                    ++wrong[combination.size()];
                    qInfo("%s copied for %s", qPrintable(copy), qPrintable(person.key()));
                } else if (counted.contains(copy)) {
                    copies << copy;
                }
            }
            foundBy[combination] = copies;
            found[combination.size()] += copies.size();
            possible[combination.size()] += counted.size();
            for (int member : combination) {
                const QSet<QString> alone = foundBy.value({member});
                QVERIFY2(copies.contains(alone),
                         qPrintable(person.key() + ": a set lost a photo one of its faces found"));
            }
        }
    }
    for (int k = 1; k <= 3; ++k)
        qInfo("%d reference(s): found %d of %d (%.1f %%), %d wrong copies", k, found[k],
              possible[k], possible[k] ? 100.0 * found[k] / possible[k] : 0.0, wrong[k]);
    QVERIFY(people3 >= 3);
    for (int k = 1; k <= 3; ++k) QCOMPARE(wrong[k], 0);
    // Per search, a pair finds at least as much as its better face, so on
    // average more than a single face: a set that only used its first face
    // would fail here.
    QVERIFY(double(found[2]) / possible[2] > double(found[1]) / possible[1]);
}

// ---- workers -----------------------------------------------------------------

void TestAccurate::sameResultOnAnyWorkerCount() {
    // Crowds (the Solvay photo), pairs, single faces and none, without the
    // index: every photo is analysed by the workers.
    const QStringList tree = {"_multi/visp__Solvay_conference_1927_Version2_1024x705.jpg",
                              "_multi/fr__two_people.jpg",
                              "_multi/fr__kit_with_rose.jpg",
                              "_noface/dlib__dogs.jpg",
                              "obama/fr__obama1.jpg",
                              "obama/fr__obama_small.jpg",
                              "biden/fr__biden2.jpg",
                              "jesper/kpa__cold_water.jpg"};
    for (const QString &photo : tree) QVERIFY(copyFace(photo, sandbox.photo(photo)));
    QCOMPARE(chooseReference(SearchRoad::Accurate, facePhoto("biden/fr__biden.jpg")).outcome,
             ReferencePhoto::Outcome::Accepted);

    QStringList baseline;
    QByteArray baselineCopies;
    for (int workers : {1, 2, 4}) {
        const QStringList log = search(SearchRoad::Accurate, sandbox.photos, workers, false);
        QByteArray copies;
        for (const QString &name : copiesIn(sandbox.output))
            copies += name.toUtf8() + " " +
                      QCryptographicHash::hash(readFile(sandbox.output + "/" + name),
                                               QCryptographicHash::Sha1)
                          .toHex() +
                      "\n";
        if (baseline.isEmpty()) {
            baseline = log;
            baselineCopies = copies;
            QCOMPARE(log.first(), u8("AI开始以精准模式整理照片，共8张"));
            // Biden alone and beside Obama.
            QCOMPARE(copiesIn(sandbox.output),
                     QStringList({"fr__biden2.jpg", "fr__two_people.jpg"}));
        }
        QCOMPARE(log, baseline);
        QCOMPARE(copies, baselineCopies);
    }
    QDir(sandbox.photos).removeRecursively();
    QDir().mkpath(sandbox.photos);
}

void TestAccurate::faceIndexKeepsTheRoadsApart() {
    // One index, both roads in turn over the same photos: each road's second
    // search is answered wholly by its own entries and gives its first result.
    const QStringList tree = {"_multi/fr__two_people.jpg", "obama/fr__obama1.jpg",
                              "bbt_amy/fapi__amy2.png", "_noface/dlib__dogs.jpg"};
    for (const QString &photo : tree) QVERIFY(copyFace(photo, sandbox.photo(photo)));
    for (const QString &name : QDir(sandbox.workFolder).entryList({"faceindex*"}))
        QVERIFY(QFile::remove(sandbox.workFolder + "/" + name));
    for (SearchRoad road : {SearchRoad::Standard, SearchRoad::Accurate})
        QCOMPARE(chooseReference(road, facePhoto("obama/fr__obama.jpg")).outcome,
                 ReferencePhoto::Outcome::Accepted);

    int hits = -1;
    const QStringList standardFirst = search(SearchRoad::Standard, sandbox.photos, 2, true, &hits);
    QCOMPARE(hits, 0);
    const QStringList accurateFirst = search(SearchRoad::Accurate, sandbox.photos, 2, true, &hits);
    QCOMPARE(hits, 0);  // the standard road's entries are not the accurate road's
    QCOMPARE(search(SearchRoad::Standard, sandbox.photos, 2, true, &hits), standardFirst);
    QCOMPARE(hits, tree.size());
    QCOMPARE(search(SearchRoad::Accurate, sandbox.photos, 2, true, &hits), accurateFirst);
    QCOMPARE(hits, tree.size());
    QVERIFY(standardFirst != accurateFirst);
    QDir(sandbox.photos).removeRecursively();
    QDir().mkpath(sandbox.photos);
}

// ---- the reference face ------------------------------------------------------

void TestAccurate::referenceIsTheAlignedFaceKeptPrivate() {
    const QString path = storedFace(SearchRoad::Accurate);
    QFile::remove(path);
    const QString photo = facePhoto("obama/fr__obama.jpg");
    const ReferencePhoto chosen = chooseReference(SearchRoad::Accurate, photo);
    QCOMPARE(chosen.outcome, ReferencePhoto::Outcome::Accepted);
    QCOMPARE(chosen.usableFaceCount, 1);

    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    // Lossless: exactly the aligned chip of the unframed photo.
    const cv::Mat original = cv::imread(localPath(photo), cv::IMREAD_COLOR);
    const cv::Mat expected =
        alignedFaceChips(original, {chosen.storedFace}, original.size(), *landmarks).at(0).image;
    const cv::Mat stored = cv::imread(localPath(path), cv::IMREAD_COLOR);
    QCOMPARE(stored.size(), cv::Size(150, 150));
    QCOMPARE(cv::norm(stored, expected, cv::NORM_INF), 0.0);

    // The same face from the search's side: a pass compares with exactly it.
    QCOMPARE(faceDistance(describer.describe(loadReferenceChip(localPath(path))),
                          describer.describe(alignedFaceChips(original, {chosen.storedFace},
                                                              original.size(), *landmarks)
                                                 .at(0)
                                                 .chip)),
             0.0f);

    // A photo with two usable faces is refused and leaves the stored face alone.
    const QByteArray before = readFile(path);
    const ReferencePhoto two =
        chooseReference(SearchRoad::Accurate, facePhoto("_multi/fr__two_people.jpg"));
    QCOMPARE(two.outcome, ReferencePhoto::Outcome::TooManyFaces);
    QCOMPARE(two.usableFaceCount, 2);
    QCOMPARE(readFile(path), before);
}

// ---- photo formats -----------------------------------------------------------

void TestAccurate::listsPhotoFormats_data() {
    QTest::addColumn<SearchRoad>("road");
    QTest::addColumn<QStringList>("listed");
    const QStringList both = {"a.jpg", "b.JPEG", "c.jpe", "d.Png", "e.jpeg"};
    QTest::newRow("standard") << SearchRoad::Standard << both;
    QTest::newRow("accurate") << SearchRoad::Accurate
                              << both + QStringList{"f.heic", "g.HEIF", "h.webp"};
}

void TestAccurate::listsPhotoFormats() {
    QFETCH(SearchRoad, road);
    QFETCH(QStringList, listed);
    QTemporaryDir folder;
    for (const char *name : {"a.jpg", "b.JPEG", "c.jpe", "d.Png", "e.jpeg", "f.heic", "g.HEIF",
                             "h.webp", "i.bmp", "j.gif", "k.tif", "l.jpg.txt"})
        QVERIFY(writeFile(folder.filePath(name), "x"));
    QStringList names;
    for (const QFileInfo &photo :
         listPhotoTree(folder.path(), QString(), {}, makeFaceRoad(road)->photoNameFilters()).photos)
        names << photo.fileName();
    std::sort(listed.begin(), listed.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QCOMPARE(names, listed);
}

void TestAccurate::readsHeifAndWebp() {
    // The same photo as JPEG, HEIF and WebP: each is decoded and its face found
    // and matched on the accurate road.
    const cv::Mat photo =
        cv::imread(localPath(facePhoto("obama/fr__obama1.jpg")), cv::IMREAD_COLOR);
    QVERIFY(!photo.empty());
    QVERIFY(writeHeif(photo, sandbox.photo("obama.heic")));
    QVERIFY(
        cv::imwrite(localPath(sandbox.photo("obama.webp")), photo, {cv::IMWRITE_WEBP_QUALITY, 90}));
    QVERIFY(copyFace("obama/fr__obama1.jpg", sandbox.photo("obama.jpeg")));
    for (const char *name : {"obama.heic", "obama.webp", "obama.jpeg"}) {
        const cv::Mat decoded = readPhoto(sandbox.photo(name));
        QCOMPARE(decoded.size(), photo.size());
        // Lossy formats: close to the original, not equal.
        QVERIFY2(cv::norm(decoded, photo, cv::NORM_L1) / double(photo.total() * 3) < 6.0,
                 qPrintable(name));
    }
    QCOMPARE(chooseReference(SearchRoad::Accurate, facePhoto("obama/fr__obama.jpg")).outcome,
             ReferencePhoto::Outcome::Accepted);
    const QStringList log = search(SearchRoad::Accurate, sandbox.photos, 2, false);
    QCOMPARE(log.first(), u8("AI开始以精准模式整理照片，共3张"));
    QCOMPARE(copiesIn(sandbox.output), QStringList({"obama.heic", "obama.jpeg", "obama.webp"}));
    // The standard road lists the JPEG only.
    QCOMPARE(chooseReference(SearchRoad::Standard, facePhoto("obama/fr__obama.jpg")).outcome,
             ReferencePhoto::Outcome::Accepted);
    // ... and says what it left out, and that the accurate road searches it.
    const QStringList standardLog = search(SearchRoad::Standard, sandbox.photos, 2, false);
    QCOMPARE(standardLog.first(), entryLine(1));
    QCOMPARE(standardLog.at(1), messages::text(messages::formatLeftOutLine, 2));
    QVERIFY(standardLog.last().endsWith(messages::text(messages::summaryFormatLeftOutClause, 2)));
    QDir(sandbox.photos).removeRecursively();
    QDir().mkpath(sandbox.photos);
}

namespace {

// `photo` written as `format` says: "jpeg", "png", "bmp", "tiff", "webp" or "heif".
bool writeAs(const cv::Mat &photo, const QString &format, const QString &path) {
    if (format == QLatin1String("heif")) return writeHeif(photo, path);
    std::vector<uchar> bytes;
    if (!cv::imencode("." + format.toStdString(), photo, bytes)) return false;
    return writeFile(path, QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                      static_cast<int>(bytes.size())));
}

// The process's peak resident memory so far.
long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A lossless WebP whose header claims width x height (up to 16384 each).
QByteArray webpClaiming(int width, int height) {
    std::vector<uchar> bytes;
    cv::imencode(".webp", cv::Mat(8, 8, CV_8UC3, cv::Scalar(20, 80, 140)), bytes,
                 {cv::IMWRITE_WEBP_QUALITY, 101});
    QByteArray webp(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
    // "VP8L", its size, the signature byte, then 14 bits each of width - 1
    // and height - 1, the alpha bit and the version.
    if (webp.mid(12, 4) != "VP8L") return {};
    const quint32 kept = qFromLittleEndian<quint32>(webp.constData() + 21) & 0xF0000000u;
    char sizes[4];
    qToLittleEndian<quint32>(kept | quint32(width - 1) | quint32(height - 1) << 14, sizes);
    return webp.replace(21, 4, sizes, 4);
}

// A HEIF file whose image spatial extents claim width x height.
QByteArray heifClaiming(const QByteArray &heif, int width, int height) {
    QByteArray claiming = heif;
    char extents[8];
    qToBigEndian<quint32>(quint32(width), extents);
    qToBigEndian<quint32>(quint32(height), extents + 4);
    for (int at = claiming.indexOf("ispe"); at >= 0; at = claiming.indexOf("ispe", at + 4))
        claiming.replace(at + 8, 8, extents, 8);
    return claiming;
}

// An APP1 segment whose EXIF data says only: orientation `orientation`.
QByteArray exifOrientationSegment(quint8 orientation) {
    const char segment[] = {'\xFF', '\xE1', 0,  34, 'E', 'x', 'i', 'f', 0,
                            0,                                         // APP1, length
                            'I',    'I',    42, 0,  8,   0,   0,   0,  // TIFF header
                            1,      0,                                 // one entry:
                            0x12,   0x01,   3,  0,  1,   0,   0,   0,   char(orientation),
                            0,      0,      0,  0,  0,   0,   0};  // no next directory
    return QByteArray(segment, sizeof segment);
}

}  // namespace

// A road decodes the formats it reads, told by content, whatever the name says.
void TestAccurate::formatsAreJudgedByContent_data() {
    QTest::addColumn<SearchRoad>("road");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<PhotoVerdict>("verdict");
    const auto examined = PhotoVerdict::Examined;
    const auto unreadable = PhotoVerdict::Unreadable;
    const struct {
        const char *format, *name;
        PhotoVerdict standard, accurate;
    } rows[] = {
        {"tiff", "tiff.jpg", unreadable, unreadable}, {"bmp", "bmp.jpg", unreadable, unreadable},
        {"heif", "heif.jpg", unreadable, examined},   {"webp", "webp.png", unreadable, examined},
        {"png", "png.jpg", examined, examined},       {"jpeg", "jpeg.png", examined, examined}};
    for (const auto &row : rows) {
        QTest::addRow("standard, %s named %s", row.format, row.name)
            << SearchRoad::Standard << row.format << row.name << row.standard;
        QTest::addRow("accurate, %s named %s", row.format, row.name)
            << SearchRoad::Accurate << row.format << row.name << row.accurate;
    }
}

void TestAccurate::formatsAreJudgedByContent() {
    QFETCH(SearchRoad, road);
    QFETCH(QString, format);
    QFETCH(QString, name);
    QFETCH(PhotoVerdict, verdict);
    const cv::Mat photo =
        cv::imread(localPath(facePhoto("obama/fr__obama_small.jpg")), cv::IMREAD_COLOR);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QVERIFY(writeAs(photo, format, path));
    // Each road's own decoding: scaled on the accurate road.
    const PhotoFormats formats = makeFaceRoad(road)->photoFormats();
    const PhotoAnalysis analysis = road == SearchRoad::Accurate
                                       ? decodeReducedPhotoScaled(path, formats)
                                       : decodeReducedPhoto(path, formats);
    QCOMPARE(analysis.verdict, verdict);
    QCOMPARE(analysis.reduced.empty(), verdict != PhotoVerdict::Examined);
}

// Small files claiming huge pictures are skipped by their header, before any
// decoder allocates the picture; a claim within the limit is left to the
// decoder (which may or may not make sense of the rest).
void TestAccurate::pixelBombsAreNotDecoded_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QSize>("claimed");
    QTest::addColumn<PhotoVerdict>("verdict");  // on the accurate road
    const cv::Mat small(64, 48, CV_8UC3, cv::Scalar(90, 120, 160));
    QTemporaryDir folder;
    QVERIFY(writeHeif(small, folder.filePath("small.heic")));
    const QByteArray heif = readFile(folder.filePath("small.heic"));
    QTest::newRow("WebP claiming 16384 x 16384")
        << webpClaiming(16384, 16384) << QSize(16384, 16384) << PhotoVerdict::TooLarge;
    QTest::newRow("HEIF claiming 10000 x 10000")
        << heifClaiming(heif, 10000, 10000) << QSize(10000, 10000) << PhotoVerdict::TooLarge;
    QTest::newRow("HEIF claiming 7000 x 7000")
        << heifClaiming(heif, 7000, 7000) << QSize(7000, 7000) << PhotoVerdict::Examined;
    QTest::newRow("HEIF as written") << heif << QSize(48, 64) << PhotoVerdict::Examined;
    QTest::newRow("WebP claiming 7000 x 7000")
        << webpClaiming(7000, 7000) << QSize(7000, 7000) << PhotoVerdict::Examined;
    // Deflate-compressed TIFF strips claiming 32768 x 32768: no mode reads
    // TIFF, so its header is never believed and no decoder sees it.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const quint16 entries[][2] = {{256, 32768}, {257, 32768}, {259, 8}, {262, 2}, {277, 3}};
    char entry[12] = {};
    tiff.append(char(std::size(entries))).append('\0');
    for (const auto &[tag, value] : entries) {
        qToLittleEndian<quint16>(tag, entry);
        qToLittleEndian<quint16>(3, entry + 2);  // SHORT
        qToLittleEndian<quint32>(1, entry + 4);
        qToLittleEndian<quint32>(value, entry + 8);
        tiff.append(entry, sizeof entry);
    }
    tiff.append(QByteArray(4 + 4096, '\0'));
    QTest::newRow("TIFF claiming 32768 x 32768") << tiff << QSize() << PhotoVerdict::Unreadable;
}

void TestAccurate::pixelBombsAreNotDecoded() {
    QFETCH(QByteArray, content);
    QFETCH(QSize, claimed);
    QFETCH(PhotoVerdict, verdict);
    QVERIFY(!content.isEmpty());
    QTemporaryDir folder;
    const QString path = folder.filePath("photo.heic");
    QVERIFY(writeFile(path, content));
    QCOMPARE(readPhotoHeader(path).size, claimed);
    const auto road = makeFaceRoad(SearchRoad::Accurate);
    const long peakBefore = peakMemoryKiB();
    const PhotoAnalysis analysis = decodeReducedPhotoScaled(path, road->photoFormats());
    // A decoded bomb would take hundreds of megabytes at least.
    if (verdict != PhotoVerdict::Examined) QVERIFY(peakMemoryKiB() - peakBefore < 64 * 1024);
    if (verdict == PhotoVerdict::Examined && claimed != QSize(48, 64))
        QVERIFY(analysis.verdict != PhotoVerdict::TooLarge);
    else
        QCOMPARE(int(analysis.verdict), int(verdict));
    // The reference rule reads the same header first.
    if (verdict == PhotoVerdict::TooLarge) {
        QVERIFY(road->loadDetector(QString()));
        QCOMPARE(chooseReferencePhoto(path, *road, QString()).outcome,
                 ReferencePhoto::Outcome::TooLarge);
    }
}

// A phone photo as the reference: the accurate road reads it; the standard
// road names its format and points to the accurate road, never blaming the
// face. Content that no road decodes cannot be read, and says so.
void TestAccurate::referenceFormatsOnEachRoad_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<ReferencePhoto::Outcome>("standard");
    QTest::addColumn<ReferencePhoto::Outcome>("accurate");
    using Outcome = ReferencePhoto::Outcome;
    QTest::newRow("HEIF") << "heif"
                          << "me.heic" << Outcome::FormatNotRead << Outcome::Accepted;
    QTest::newRow("WebP") << "webp"
                          << "me.webp" << Outcome::FormatNotRead << Outcome::Accepted;
    QTest::newRow("BMP") << "bmp"
                         << "me.bmp" << Outcome::Accepted << Outcome::Accepted;
    QTest::newRow("TIFF named .jpg") << "tiff"
                                     << "me.jpg" << Outcome::Unreadable << Outcome::Unreadable;
    QTest::newRow("JPEG cut after its header")
        << "cut"
        << "me.jpg" << Outcome::Unreadable << Outcome::Unreadable;
}

void TestAccurate::referenceFormatsOnEachRoad() {
    QFETCH(QString, format);
    QFETCH(QString, name);
    QFETCH(ReferencePhoto::Outcome, standard);
    QFETCH(ReferencePhoto::Outcome, accurate);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    if (format == QLatin1String("cut")) {
        QVERIFY(writeFile(path, readFile(facePhoto("obama/fr__obama.jpg")).left(700)));
    } else {
        const cv::Mat photo =
            cv::imread(localPath(facePhoto("obama/fr__obama1.jpg")), cv::IMREAD_COLOR);
        QVERIFY(writeAs(photo, format, path));
    }
    const QString tryOther = QStringLiteral("TRY");
    for (const SearchRoad choice : {SearchRoad::Standard, SearchRoad::Accurate}) {
        const auto road = makeFaceRoad(choice);
        QVERIFY(road->loadDetector(QString()));
        const ReferencePhoto chosen = chooseReferencePhoto(path, *road, QString());
        const auto expected = choice == SearchRoad::Standard ? standard : accurate;
        QCOMPARE(chosen.outcome, expected);
        const QString refusal = referenceRefusalText(chosen, *road, path, QString(), tryOther);
        const QStringList log = referenceLogLines(path, chosen);
        switch (expected) {
            case ReferencePhoto::Outcome::FormatNotRead:
                QCOMPARE(refusal, messages::text(messages::referenceFormatNotRead)
                                          .arg(photoFormatName(chosen.format), path) +
                                      "\n" + tryOther);
                QVERIFY(refusal.contains(format == "heif" ? "HEIF" : "WebP"));
                QCOMPARE(log, QStringList(messages::text(messages::referenceOpened) + path));
                break;
            case ReferencePhoto::Outcome::Unreadable:
                QCOMPARE(refusal, messages::text(messages::referencePhotoUndecodable) + path);
                // No face count for a photo that was never decoded.
                QCOMPARE(log, QStringList(messages::text(messages::referenceOpened) + path));
                break;
            default:
                QCOMPARE(chosen.usableFaceCount, 1);
                QCOMPARE(log.size(), 2);
        }
    }
}

// A photo the standard rule refuses for its faces gets the hint exactly when
// the accurate rule takes it.
void TestAccurate::standardRefusalPointsToTheAccurateRoad() {
    const auto standard = makeFaceRoad(SearchRoad::Standard);
    const auto accurate = makeFaceRoad(SearchRoad::Accurate);
    QVERIFY(standard->loadDetector(QString()));
    QVERIFY(accurate->loadDetector(QString()));
    int refused = 0;
    int hinted = 0;
    QDirIterator fixture(facePhoto(QString()), standard->photoNameFilters(), QDir::Files,
                         QDirIterator::Subdirectories);
    while (fixture.hasNext()) {
        const QString photo = fixture.next();
        const ReferencePhoto chosen = chooseReferencePhoto(photo, *standard, QString());
        if (chosen.outcome == ReferencePhoto::Outcome::Accepted) {
            QVERIFY(!chosen.anotherRoadWouldAccept);
            continue;
        }
        ++refused;
        const bool accepted = chooseReferencePhoto(photo, *accurate, QString()).outcome ==
                              ReferencePhoto::Outcome::Accepted;
        QVERIFY2(chosen.anotherRoadWouldAccept == accepted, qPrintable(photo));
        if (!accepted) continue;
        ++hinted;
        const QString refusal = referenceRefusalText(chosen, *standard, photo, QString(), "TRY");
        QCOMPARE(refusal, referenceRefusalText(chosen.outcome, *standard, photo, QString()) + "\n" +
                              messages::text(messages::anotherRoadFindsFace) + "TRY");
    }
    // The fixtures hold photos of both kinds.
    QVERIFY(hinted > 0);
    QVERIFY(refused > hinted);
}

void TestAccurate::largeJpegIsReducedWhileDecoded_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("orientation");
    QTest::newRow("4000 x 3000, an eighth would be too small") << QSize(4000, 3000) << 1;
    QTest::newRow("4000 x 3000 standing (EXIF)") << QSize(4000, 3000) << 6;
    QTest::newRow("3264 x 2448") << QSize(3264, 2448) << 1;
    QTest::newRow("6400 x 4800, a quarter") << QSize(6400, 4800) << 1;
    QTest::newRow("2400 x 1600, exactly half") << QSize(2400, 1600) << 1;
    QTest::newRow("1920 x 1280, decoded whole") << QSize(1920, 1280) << 1;
    QTest::newRow("a strip that reduces to nothing") << QSize(7000, 4) << 1;
}

// A camera-size JPEG is decoded at a smaller scale on the accurate road: its
// reduced photo has the size the full decode gives, turned as the full decode
// turns it, and nearly its pixels.
void TestAccurate::largeJpegIsReducedWhileDecoded() {
    QFETCH(QSize, size);
    QFETCH(int, orientation);
    const cv::Mat face = cv::imread(localPath(facePhoto("obama/fr__obama1.jpg")), cv::IMREAD_COLOR);
    QVERIFY(!face.empty());
    cv::Mat photo;
    cv::resize(face, photo, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_CUBIC);
    std::vector<uchar> encoded;
    QVERIFY(cv::imencode(".jpg", photo, encoded, {cv::IMWRITE_JPEG_QUALITY, 92}));
    QByteArray bytes(reinterpret_cast<const char *>(encoded.data()), int(encoded.size()));
    if (orientation != 1) bytes.insert(2, exifOrientationSegment(quint8(orientation)));
    const QString path = sandbox.photo("camera.jpg");
    QVERIFY(writeFile(path, bytes));

    AccurateRoad road;
    QVERIFY(road.loadDetector(QString()));
    const PhotoAnalysis analysis = road.makeWorker()->analyse(path);
    // Decoded whole and turned as its EXIF orientation says.
    const cv::Mat whole = cv::imread(localPath(path), cv::IMREAD_COLOR);
    QVERIFY(!whole.empty());
    if (orientation == 6) QCOMPARE(whole.cols, size.height());
    QFile::remove(path);
    if (reducesToNothing(whole)) {
        QCOMPARE(analysis.verdict, PhotoVerdict::TooThin);
        return;
    }
    QCOMPARE(analysis.verdict, PhotoVerdict::Examined);
    const cv::Mat expected = reducePhoto(whole);
    QCOMPARE(analysis.reduced.cols, expected.cols);
    QCOMPARE(analysis.reduced.rows, expected.rows);
    const double psnr = cv::PSNR(analysis.reduced, expected);
    QVERIFY2(psnr > 30.0, qPrintable(QString::number(psnr)));
}

// ---- the HOG scan's two builds -------------------------------------------------

namespace {

// Every fixture photo as the accurate road scans it: reduced, grey, enlarged.
std::vector<cv::Mat> fixtureScanImages() {
    std::vector<cv::Mat> images;
    for (QDirIterator photo(facePhoto(QString()), {"*.jpg", "*.jpeg", "*.png"}, QDir::Files,
                            QDirIterator::Subdirectories);
         photo.hasNext();) {
        const cv::Mat full = readPhoto(photo.next());
        if (full.empty() || reducesToNothing(full)) continue;
        cv::Mat grey;
        cv::cvtColor(reducePhoto(full), grey, cv::COLOR_BGR2GRAY);
        cv::resize(grey, grey, cv::Size(), accurateUpscale, accurateUpscale, cv::INTER_LINEAR);
        images.push_back(grey);
    }
    return images;
}

// The boxes a scan finds, as "left,top,right,bottom", strongest first.
QStringList scanBoxes(HogScan scan, const cv::Mat &grey) {
    QStringList boxes;
    const HogFaceFound collect = [](void *context, long left, long top, long right, long bottom) {
        static_cast<QStringList *>(context)->append(
            QStringLiteral("%1,%2,%3,%4").arg(left).arg(top).arg(right).arg(bottom));
    };
    if (scan(grey.data, grey.cols, grey.rows, grey.step, collect, &boxes) < 0)
        return {QStringLiteral("scan failed")};
    return boxes;
}

}  // namespace

// The AVX2 module is the one the programs of this build use, and it finds
// exactly the faces the portable build finds, on every fixture photo.
void TestAccurate::avx2ScanFindsWhatThePortableScanFinds() {
    if (!__builtin_cpu_supports("avx2")) QSKIP("this processor has no AVX2");
    const HogScan avx2 = loadAvx2HogScan(QString::fromLatin1(hogModuleFileName));
    QVERIFY2(avx2, "the AVX2 module in the run folder");
    QVERIFY(usingAvx2HogScan());
    int photos = 0, faces = 0;
    for (const cv::Mat &grey : fixtureScanImages()) {
        const QStringList portable = scanBoxes(sortivo_hog_scan_portable, grey);
        QCOMPARE(scanBoxes(avx2, grey), portable);
        ++photos;
        faces += portable.size();
    }
    QVERIFY(photos >= 20);
    QVERIFY(faces >= photos);
}

void TestAccurate::otherFilesUnderTheLandmarkModelsName_data() {
    QTest::addColumn<QByteArray>("content");
    // dlib would allocate whatever a file claims, and end the process at the
    // first face of a model with other than 68 points.
    std::ostringstream noPoints;
    dlib::serialize(dlib::shape_predictor(), noPoints);
    QByteArray claimsHugeForest(555, '\0');
    claimsHugeForest[0] = 1;
    for (int i = 1; i < 40; ++i) claimsHugeForest[i] = char(0x7f);
    QFile real(findLandmarkModel(QString()));
    QVERIFY(real.open(QIODevice::ReadOnly));
    QTest::newRow("a model without points") << QByteArray::fromStdString(noPoints.str());
    QTest::newRow("555 bytes claiming a huge forest") << claimsHugeForest;
    QTest::newRow("the model cut short") << real.read(1 << 20);
    QTest::newRow("empty") << QByteArray();
}

void TestAccurate::otherFilesUnderTheLandmarkModelsName() {
    // Planted in the folder looked in first: passed over, and the model
    // itself found in the next place, so the accurate road still works.
    QFETCH(QByteArray, content);
    QTemporaryDir folder;
    const QString planted = folder.filePath(QString::fromLatin1(landmarkModelFileName));
    QVERIFY(writeFile(planted, content));
    QVERIFY(!isKnownLandmarkModel(planted));
    const QString found = findLandmarkModel(folder.path());
    QVERIFY2(!found.isEmpty() && found != planted, qPrintable(found));
    QVERIFY(isKnownLandmarkModel(found));
    AccurateRoad road;
    QVERIFY(road.loadDetector(folder.path()));
    QCOMPARE(road.detectorDataPath(), found);
    // The model itself, in that place, is taken from there.
    QVERIFY(QFile::remove(planted));
    QVERIFY(QFile::link(found, planted));
    QCOMPARE(findLandmarkModel(folder.path()), planted);
}

// Both builds of dlib's scan and the own scan decode the detector dlib ships,
// from bytes the build decompressed, and find what dlib's own detector finds,
// box for box and in order.
void TestAccurate::scansFindWhatDlibsDetectorFinds() {
    QVERIFY(embeddedFrontalDetector() == dlib::get_serialized_frontal_faces());
    dlib::frontal_face_detector dlibsDetector = dlib::get_frontal_face_detector();
    const HogModule module = loadHogModule(QString::fromLatin1(hogModuleFileName));
    if (__builtin_cpu_supports("avx2")) QVERIFY2(module.ownScan, "the own scan in the module");
    int photos = 0, faces = 0;
    for (const cv::Mat &grey : fixtureScanImages()) {
        QStringList expected;
        for (const dlib::rectangle &box : dlibsDetector(dlib::cv_image<unsigned char>(grey)))
            expected << QStringLiteral("%1,%2,%3,%4")
                            .arg(box.left())
                            .arg(box.top())
                            .arg(box.right())
                            .arg(box.bottom());
        QCOMPARE(scanBoxes(sortivo_hog_scan_portable, grey), expected);
        QCOMPARE(scanBoxes(fastestHogScan(), grey), expected);
        if (module.ownScan) QCOMPARE(scanBoxes(module.ownScan, grey), expected);
        ++photos;
        faces += expected.size();
    }
    QVERIFY(photos >= 20);
    QVERIFY(faces >= photos);
}

// The own scan's check passes on every fixture photo: every feature of every
// pyramid level and every filter output of every bank on every level equal
// dlib's bit for bit, the screened filters find every hit with dlib's
// response, and the faces found are dlib's. The same check with a
// deliberately wrong filter, feature or screen fails.
void TestAccurate::ownScanIsExactOnEveryFixturePhoto() {
    if (!__builtin_cpu_supports("avx2")) QSKIP("this processor has no AVX2");
    const HogModule module = loadHogModule(QString::fromLatin1(hogModuleFileName));
    QVERIFY2(module.ownCheck, "the own scan's check in the module");
    int photos = 0;
    for (const cv::Mat &grey : fixtureScanImages()) {
        QCOMPARE(module.ownCheck(grey.data, grey.cols, grey.rows, grey.step, 0), 1);
        if (photos < 3) {
            QCOMPARE(module.ownCheck(grey.data, grey.cols, grey.rows, grey.step, 1), 0);
            QCOMPARE(module.ownCheck(grey.data, grey.cols, grey.rows, grey.step, 2), 0);
            // A screen that passes over windows too close to the threshold.
            QCOMPARE(module.ownCheck(grey.data, grey.cols, grey.rows, grey.step, 3), 0);
        }
        ++photos;
    }
    QVERIFY(photos >= 20);
}

// Sizes where the own pyramid's edges fall differently: images with no
// feature at all, levels that end in the middle of a cell, widths where
// dlib's eight-wide loops leave one to seven columns to their scalar code,
// and rows wider than the image (a part of a larger image).
void TestAccurate::ownScanIsExactAtEverySize_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("partOfWider");
    for (const auto &size : {std::array<int, 2>{1, 1},
                             {2, 2},
                             {9, 40},
                             {24, 24},
                             {25, 31},
                             {33, 34},
                             {80, 80},
                             {81, 97},
                             {300, 23},
                             {23, 300},
                             {127, 129},
                             {401, 333},
                             {642, 487}})
        for (bool partOfWider : {false, true})
            QTest::addRow("%dx%d%s", size[0], size[1], partOfWider ? " in a wider image" : "")
                << size[0] << size[1] << partOfWider;
}

void TestAccurate::ownScanIsExactAtEverySize() {
    if (!__builtin_cpu_supports("avx2")) QSKIP("this processor has no AVX2");
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, partOfWider);
    const HogModule module = loadHogModule(QString::fromLatin1(hogModuleFileName));
    QVERIFY2(module.ownCheck, "the own scan's check in the module");
    // A face photo scaled to the size, with noise over it, so that every
    // orientation and strength occurs, edges included.
    const cv::Mat photo = readPhoto(facePhoto("_multi/fr__two_people.jpg"));
    QVERIFY(!photo.empty());
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, grey, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::Mat noise(grey.size(), CV_8UC1);
    cv::RNG(width * 1000 + height).fill(noise, cv::RNG::UNIFORM, 0, 48);
    cv::add(grey, noise, grey);
    cv::Mat image = grey;
    if (partOfWider) {
        cv::Mat wider(height, width + 37, CV_8UC1, cv::Scalar(255));
        grey.copyTo(wider(cv::Rect(0, 0, width, height)));
        image = wider(cv::Rect(0, 0, width, height));
    }
    QCOMPARE(module.ownCheck(image.data, image.cols, image.rows, image.step, 0), 1);
}

// The road's pass checks the own scan on the check image and uses it only when
// it is exact: with a scan one rounding step off, or without the check image,
// dlib's scan is used, and the road still finds dlib's faces.
void TestAccurate::ownScanFallsBackWhenItsCheckFails() {
    if (!__builtin_cpu_supports("avx2")) QSKIP("this processor has no AVX2");
    const HogScan dlibsScan = loadAvx2HogScan(QString::fromLatin1(hogModuleFileName));
    QVERIFY(dlibsScan);
    const cv::Mat group = readPhoto(facePhoto("_multi/fr__two_people.jpg"));
    QVERIFY(!group.empty());
    dlib::frontal_face_detector dlibsDetector = dlib::get_frontal_face_detector();
    cv::Mat grey;
    cv::cvtColor(group, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, grey, cv::Size(), accurateUpscale, accurateUpscale, cv::INTER_LINEAR);
    QStringList expected;
    for (const dlib::rectangle &box : dlibsDetector(dlib::cv_image<unsigned char>(grey)))
        expected << QStringLiteral("%1,%2,%3,%4")
                        .arg(box.left())
                        .arg(box.top())
                        .arg(box.right())
                        .arg(box.bottom());
    QVERIFY(expected.size() >= 2);
    const FaceList exact = findFacesHog(group);

    AccurateRoad road;
    QVERIFY(road.loadDetector(QString()));
    QVERIFY(usingOwnHogScan());
    QCOMPARE(scanBoxes(fastestHogScan(), grey), expected);

    struct Case {
        const char *what;
        bool fault;
        QString dataFolder;
    };
    QTemporaryDir empty;
    for (const Case &wrong :
         {Case{"a wrong scan", true, QString()}, Case{"no check image", false, empty.path()}}) {
        setHogScanFaultForTesting(wrong.fault);
        road.loadDetector(wrong.dataFolder);
        QVERIFY2(!usingOwnHogScan(), wrong.what);
        QVERIFY2(fastestHogScan() == dlibsScan, wrong.what);
        QCOMPARE(scanBoxes(fastestHogScan(), grey), expected);
        QCOMPARE(findFacesHog(group), exact);
        setHogScanFaultForTesting(false);
        // The next pass with the check passing takes the own scan again.
        QVERIFY(road.loadDetector(QString()));
        QVERIFY2(usingOwnHogScan(), wrong.what);
    }
}

// The model loaded by the road gives the very chips dlib's own loading and
// cutting give, on every face of the fixture photos.
void TestAccurate::chipsAreThoseOfDlibsLandmarkModel() {
    dlib::shape_predictor dlibsModel;
    dlib::deserialize(localPath(findLandmarkModel(QString()))) >> dlibsModel;
    // The own reader's model is dlib's number for number: both written out
    // by dlib's serializer give the same bytes.
    std::ostringstream dlibsBytes, ownBytes;
    dlib::serialize(dlibsModel, dlibsBytes);
    LandmarkModel(findLandmarkModel(QString())).serialize(ownBytes);
    QVERIFY(dlibsBytes.str().size() > 90'000'000);
    QVERIFY(ownBytes.str() == dlibsBytes.str());
    int chips = 0;
    for (QDirIterator photo(facePhoto(QString()), {"*.jpg", "*.jpeg", "*.png"}, QDir::Files,
                            QDirIterator::Subdirectories);
         photo.hasNext();) {
        const PhotoAnalysis analysis =
            decodeReducedPhotoScaled(photo.next(), AccurateRoad().photoFormats());
        if (analysis.verdict != PhotoVerdict::Examined) continue;
        const FaceList faces = findFacesHog(analysis.reduced);
        const std::vector<CandidateChip> cut =
            alignedFaceChips(analysis.reduced, faces, analysis.reduced.size(), *landmarks);
        QCOMPARE(cut.size(), faces.size());
        const dlib::cv_image<dlib::bgr_pixel> view(analysis.reduced);
        for (size_t k = 0; k < faces.size(); ++k) {
            const cv::Rect &face = faces[k];
            const dlib::rectangle box(face.x, face.y, face.x + face.width - 1,
                                      face.y + face.height - 1);
            FaceChip expected;
            dlib::extract_image_chip(
                view, dlib::get_face_chip_details(dlibsModel(view, box), faceChipSize, 0.25),
                expected);
            QVERIFY2(cut[k].chip == expected, qPrintable(photo.filePath()));
            ++chips;
        }
    }
    QVERIFY(chips >= 40);
}

void TestAccurate::brokenLandmarkModelIsRefused_data() {
    QTest::addColumn<qint64>("keptBytes");
    QTest::newRow("missing") << qint64(-1);
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("cut after its first megabyte") << qint64(1 << 20);
    QTest::newRow("cut before its last byte") << qint64(-2);
}

// A model file that is missing or cut short is refused, never half loaded.
void TestAccurate::brokenLandmarkModelIsRefused() {
    QFETCH(qint64, keptBytes);
    const QString folder = sandbox.workFolder + "/broken-model";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString broken = folder + "/" + landmarkModelFileName;
    if (keptBytes != -1) {
        QByteArray bytes = readFile(findLandmarkModel(QString()));
        QVERIFY(bytes.size() > (1 << 20));
        bytes.truncate(keptBytes == -2 ? bytes.size() - 1 : keptBytes);
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    QVERIFY_EXCEPTION_THROWN(loadLandmarkModel(broken), std::exception);
    // The road passes it over for the model in the next place.
    AccurateRoad road;
    QVERIFY(road.loadDetector(folder));
    QVERIFY(road.detectorDataPath() != broken);
}

// Flaws a small hand-made model can have, each in one place.
enum class ModelFlaw { none, splitPastPixels, anchorPastShape, leafOfOtherLength, leafMissing };
Q_DECLARE_METATYPE(ModelFlaw)

void TestAccurate::smallLandmarkModels_data() {
    QTest::addColumn<ModelFlaw>("flaw");
    QTest::newRow("sound") << ModelFlaw::none;
    QTest::newRow("a split past its cascade's pixels") << ModelFlaw::splitPastPixels;
    QTest::newRow("an anchor past the shape") << ModelFlaw::anchorPastShape;
    QTest::newRow("a leaf of another length") << ModelFlaw::leafOfOtherLength;
    QTest::newRow("a tree one leaf short") << ModelFlaw::leafMissing;
}

// A small model written with dlib's serializer: sound, its landmarks are
// those dlib's shape_predictor finds with it; with a split, an anchor or a
// leaf that would have dlib read past its arrays, it is refused.
void TestAccurate::smallLandmarkModels() {
    QFETCH(ModelFlaw, flaw);
    const int parts = 3, pixels = 5;
    dlib::matrix<float, 0, 1> initialShape(2 * parts);
    initialShape = 0.3f, 0.35f, 0.7f, 0.35f, 0.5f, 0.75f;
    std::vector<std::vector<dlib::impl::regression_tree>> forests(2);
    std::vector<std::vector<unsigned long>> anchors(2);
    std::vector<std::vector<dlib::vector<float, 2>>> deltas(2);
    cv::RNG random(7);
    for (size_t cascade = 0; cascade < forests.size(); ++cascade) {
        for (int i = 0; i < pixels; ++i) {
            anchors[cascade].push_back(static_cast<unsigned long>(i % parts));
            deltas[cascade].emplace_back(random.uniform(-0.2f, 0.2f), random.uniform(-0.2f, 0.2f));
        }
        for (int t = 0; t < 4; ++t) {
            dlib::impl::regression_tree tree;
            for (int i = 0; i < 3; ++i)
                tree.splits.push_back({static_cast<unsigned long>(random.uniform(0, pixels)),
                                       static_cast<unsigned long>(random.uniform(0, pixels)),
                                       random.uniform(-40.0f, 40.0f)});
            for (int i = 0; i < 4; ++i) {
                dlib::matrix<float, 0, 1> leaf(2 * parts);
                for (long j = 0; j < leaf.size(); ++j) leaf(j) = random.uniform(-0.02f, 0.02f);
                tree.leaf_values.push_back(leaf);
            }
            forests[cascade].push_back(tree);
        }
    }
    switch (flaw) {
        case ModelFlaw::none:
            break;
        case ModelFlaw::splitPastPixels:
            forests[1][2].splits[1].idx2 = pixels;
            break;
        case ModelFlaw::anchorPastShape:
            anchors[0][3] = parts;
            break;
        case ModelFlaw::leafOfOtherLength:
            forests[0][3].leaf_values[2].set_size(2 * parts - 2);
            break;
        case ModelFlaw::leafMissing:
            forests[1][0].leaf_values.pop_back();
            break;
    }
    const QString path = sandbox.workFolder + "/small-landmark-model.dat";
    {
        std::ofstream out(localPath(path), std::ios::binary);
        dlib::serialize(1, out);
        dlib::serialize(initialShape, out);
        dlib::serialize(forests, out);
        dlib::serialize(anchors, out);
        dlib::serialize(deltas, out);
        QVERIFY(out.good());
    }
    if (flaw != ModelFlaw::none) {
        QVERIFY_EXCEPTION_THROWN(LandmarkModel{path}, dlib::serialization_error);
        return;
    }
    const LandmarkModel own(path);
    dlib::shape_predictor dlibs;
    dlib::deserialize(localPath(path)) >> dlibs;
    const cv::Mat photo = readPhoto(facePhoto("_multi/fr__two_people.jpg"));
    QVERIFY(!photo.empty());
    const dlib::cv_image<dlib::bgr_pixel> image(photo);
    int moved = 0;
    for (const dlib::rectangle &box :
         {dlib::rectangle(40, 30, 140, 130), dlib::rectangle(150, 60, 300, 210)}) {
        const dlib::full_object_detection expected = dlibs(image, box);
        const dlib::full_object_detection got = own(image, box);
        QCOMPARE(got.num_parts(), expected.num_parts());
        for (unsigned long i = 0; i < expected.num_parts(); ++i) {
            QCOMPARE(got.part(i), expected.part(i));
            moved += expected.part(i) !=
                     dlib::impl::unnormalizing_tform(box)(dlib::impl::location(initialShape, i));
        }
    }
    // The trees moved the landmarks: the comparison saw their leaves.
    QVERIFY(moved > 0);
}

// A group photo enlarged to camera size, as the bench set makes them: reduced,
// its faces are about 42 pixels wide, half the HOG window's 80, and the road's
// enlargement of the reduced photo finds 28 of its 29; at 1.5 the scan finds
// only 18.
void TestAccurate::findsTheSmallFacesOfACameraSizeGroupPhoto() {
    const cv::Mat group = cv::imread(
        localPath(facePhoto("_multi/visp__Solvay_conference_1927_Version2_1024x705.jpg")),
        cv::IMREAD_COLOR);
    QVERIFY(!group.empty());
    cv::Mat camera;
    cv::resize(group, camera, cv::Size(4000, 4000 * group.rows / group.cols), 0, 0,
               cv::INTER_LINEAR);
    const QString path = sandbox.workFolder + "/group-camera-size.jpg";
    QVERIFY(cv::imwrite(localPath(path), camera, {cv::IMWRITE_JPEG_QUALITY, 92}));

    AccurateRoad road;
    QVERIFY(road.loadDetector(QString()));
    const PhotoAnalysis analysis = road.makeWorker()->analyse(path);
    QCOMPARE(analysis.verdict, PhotoVerdict::Examined);
    QCOMPARE(analysis.reduced.cols, 1320);
    int widest = 0;
    for (const cv::Rect &face : analysis.faces) widest = std::max(widest, face.width);
    QCOMPARE(analysis.faces.size(), size_t(28));
    QVERIFY(widest < 50);
    QCOMPARE(analysis.alignedChips.size(), analysis.faces.size());
    QVERIFY(findFacesHog(analysis.reduced, 1.5).size() <= 20);
}

QTEST_GUILESS_MAIN(TestAccurate)
#include "test_accurate.moc"
