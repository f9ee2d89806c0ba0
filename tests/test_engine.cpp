// The search engine without a window: the same log, distances and copies on
// any number of look-ahead workers and OpenCV threads, and pauses that never
// repeat or skip a photo.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <atomic>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "faces/cascadedetector.h"
#include "faces/facefinder.h"
#include "faces/faceroad.h"
#include "faces/filestamp.h"
#include "faces/matchrule.h"
#include "faces/referenceface.h"
#include "index/faceindex.h"
#include "reference/referencephoto.h"
#include "run/copyrecord.h"
#include "run/searchsession.h"
#include "tests/enginesandbox.h"
#include "texts/messages.h"

using namespace sortivo;
using namespace fixture;

namespace {

// The photos of the tree, chosen for crowds (the Solvay photo holds 28
// faces), pairs, one face and none.
const QStringList treePhotos = {
    "_multi/visp__Solvay_conference_1927_Version2_1024x705.jpg",
    "_multi/fr__two_people.jpg",
    "_multi/fr__kit_with_rose.jpg",
    "_noface/dlib__dogs.jpg",
    "obama/fr__obama1.jpg",
    "obama/fr__obama2.jpg",
    "biden/fr__biden2.jpg",
    "kit_harington/fr__kit_harington_john1.jpg",
};
const char *const solvay = "visp__Solvay_conference_1927_Version2_1024x705.jpg";

// Log lines and the debug output (each examined face's distance) in the
// order they were written.
QStringList *recording = nullptr;

// Only the distances: other debug lines (the detector's self-check) are not
// part of a search's result.
void recordDebug(QtMsgType type, const QMessageLogContext &, const QString &message) {
    static const QRegularExpression distance("^[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?$");
    if (type == QtDebugMsg && recording && distance.match(message).hasMatch())
        recording->append(QStringLiteral("debug ") + message);
}

QByteArray pictureHash(const cv::Mat &picture) {
    if (picture.empty()) return "none";
    const cv::Mat whole = picture.clone();
    return QCryptographicHash::hash(
               QByteArray::fromRawData(reinterpret_cast<const char *>(whole.data),
                                       int(whole.total() * whole.elemSize())),
               QCryptographicHash::Sha1)
        .toHex();
}

class RecordingObserver : public SearchObserver {
public:
    QStringList lines;
    // What the window would show: each photo with its frames, each match's chip.
    QList<QByteArray> pictures;
    std::function<void(const QString &)> onLine;

    void logLine(const QString &line) override {
        lines << line;
        if (onLine) onLine(line);
    }
    void matchingFace(const cv::Mat &chip) override { pictures << "chip " + pictureHash(chip); }
    void photoDone(const cv::Mat &framed) override { pictures << pictureHash(framed); }
};

// Keeps what the window would show of each photo.
class PictureObserver : public RecordingObserver {
public:
    QList<cv::Mat> shown;
    void photoDone(const cv::Mat &framed) override {
        RecordingObserver::photoDone(framed);
        shown << framed.clone();
    }
};

// The pixels of the face frames: nothing else in a decoded photo is pure green.
cv::Mat frameMask(const cv::Mat &picture) {
    cv::Mat mask;
    cv::inRange(picture, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), mask);
    return mask;
}

// Pixels of `mask` farther than a few pixels from any of `near`.
int strayPixels(const cv::Mat &mask, const cv::Mat &near) {
    cv::Mat around;
    cv::dilate(near, around, cv::Mat(), cv::Point(-1, -1), 3);
    cv::Mat stray;
    cv::bitwise_and(mask, ~around, stray);
    return cv::countNonZero(stray);
}

// Name and SHA-256 of every file in the folder; the record of copies holds
// the times of the copies, so it is compared on its own.
QStringList contentOf(const QString &folder) {
    QStringList result;
    for (const QString &name : copiesIn(folder))
        result << name + " " +
                      QCryptographicHash::hash(readFile(folder + "/" + name),
                                               QCryptographicHash::Sha256)
                          .toHex();
    return result;
}

// The JPEG with comment segments after its start marker, `size` bytes in all
// (at least 4 more than it has, or as many as it has).
QByteArray paddedJpeg(const QByteArray &jpeg, int size) {
    constexpr int longestSegment = 2 + 65535;
    QByteArray padding;
    for (int missing = size - jpeg.size(); missing > 0;) {
        int segment = std::min(missing, longestSegment);
        if (missing - segment > 0 && missing - segment < 4) segment -= 4;
        const int length = segment - 2;  // counts its own two bytes
        padding += "\xff\xfe";
        padding += static_cast<char>(length >> 8);
        padding += static_cast<char>(length & 0xff);
        padding += QByteArray(length - 2, ' ');
        missing -= segment;
    }
    return jpeg.left(2) + padding + jpeg.mid(2);
}

bool setModified(const QString &path, const QDateTime &time) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(time, QFileDevice::FileModificationTime);
}

// The face index's entries whose path starts with `prefix`.
int indexEntriesBelow(const QString &indexFolder, const QString &prefix) {
    const QString name = QStringLiteral("engine-test-index");
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(indexFolder + QLatin1Char('/') + QLatin1String(faceIndexFileName));
        QSqlQuery query(db);
        if (db.open() &&
            query.exec(QStringLiteral("SELECT count(*) FROM photos WHERE "
                                      "substr(path, 1, %1) = '%2'")
                           .arg(prefix.size())
                           .arg(prefix)) &&
            query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

}  // namespace

class TestEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void sameResultOnAnyMachine_data();
    void sameResultOnAnyMachine();
    void crowdExaminesTheSingleThreadedFirstEight();
    void passesLeaveOpenCvOnOtherThreadsAlone();
    void ownDetectorThatDisagreesIsNotUsed();
    void faceIndexChangesNothing();
    void knownPhotosDecodedOnlyAsLargeAsShown();
    void faceIndexNotFooledByUntrustedStamps();
    void faceIndexFollowsMovedLibrary();
    void pauseAndResume_data();
    void pauseAndResume();
    void recordsEachCopyWithItsSource();

private:
    SearchInputs inputs(int workers = 0) const;
    // A whole search in one pass into an empty output folder, recorded.
    QStringList searchOnce(int workers);
    SearchSession::PassEnd searchInto(const SearchInputs &in, RecordingObserver &observer,
                                      SearchSession &session);

    Sandbox sandbox;
    QStringList record;
    // A search on one worker and one OpenCV thread: what every search must give.
    QStringList baseline;
    QStringList baselineCopies;
};

void TestEngine::initTestCase() {
    QVERIFY(sandbox.open());
    FaceFinder finder;
    QVERIFY(finder.load());
    QVERIFY(QDir().mkpath(sandbox.workFolder));
    const ReferencePhoto reference = chooseReferencePhoto(
        facePhoto("obama/fr__obama.jpg"), [&](const cv::Mat &photo) { return finder.find(photo); },
        sandbox.storedFace);
    QCOMPARE(reference.outcome, ReferencePhoto::Outcome::Accepted);
    init();
    cv::setNumThreads(1);
    baseline = searchOnce(1);
    baselineCopies = contentOf(sandbox.output);
    cleanup();
    QCOMPARE(baseline.filter(QRegularExpression("^AI正在分析第")).size(), treePhotos.size());
    QVERIFY(baseline.filter(QStringLiteral("debug ")).size() > 8);
    QVERIFY(baselineCopies.size() >= 2);
}

void TestEngine::cleanupTestCase() { sandbox.close(); }

void TestEngine::init() {
    // Every test starts from the whole tree.
    for (const QString &photo : treePhotos) {
        const QString path = sandbox.photo(photo);
        if (!QFileInfo::exists(path)) QVERIFY(copyFace(photo, path));
    }
    record.clear();
    recording = &record;
    // The distances are part of a search's result: turn their messages on.
    QLoggingCategory::setFilterRules(QStringLiteral("sortivo.distance.debug=true"));
    qInstallMessageHandler(recordDebug);
}

void TestEngine::cleanup() {
    qInstallMessageHandler(nullptr);
    recording = nullptr;
    cv::setNumThreads(-1);
}

SearchInputs TestEngine::inputs(int workers) const {
    SearchInputs result;
    result.photoFolder = sandbox.photos;
    result.outputFolder = sandbox.output;
    result.reference =
        readStoredReferenceFace(makeFaceRoad(SearchRoad::Standard), sandbox.storedFace);
    result.workers = workers;
    return result;
}

SearchSession::PassEnd TestEngine::searchInto(const SearchInputs &in, RecordingObserver &observer,
                                              SearchSession &session) {
    QDir(sandbox.output).removeRecursively();
    QDir().mkpath(sandbox.output);
    record.clear();
    observer.onLine = [this](const QString &line) { record << line; };
    FaceDescriber searchDescriber;
    return session.runPass(in, searchDescriber, observer);
}

QStringList TestEngine::searchOnce(int workers) {
    SearchSession session;
    RecordingObserver observer;
    if (searchInto(inputs(workers), observer, session) != SearchSession::PassEnd::Completed)
        return {"pass did not complete"};
    return record;
}

void TestEngine::sameResultOnAnyMachine_data() {
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("openCvThreads");
    for (int workers : {1, 2, 4})
        for (int threads : {1, 2})
            QTest::addRow("%d workers, %d OpenCV threads", workers, threads) << workers << threads;
}

void TestEngine::sameResultOnAnyMachine() {
    QFETCH(int, workers);
    QFETCH(int, openCvThreads);
    cv::setNumThreads(openCvThreads);
    QCOMPARE(searchOnce(workers), baseline);
    QCOMPARE(contentOf(sandbox.output), baselineCopies);
    // Never set back: another thread may be running OpenCV by then.
    QCOMPARE(cv::getNumThreads(), 1);
}

void TestEngine::crowdExaminesTheSingleThreadedFirstEight() {
    // What the first eight faces of the crowd give when found on one thread.
    cv::setNumThreads(1);
    FaceFinder finder;
    QVERIFY(finder.load());
    cv::Mat reduced =
        reducePhoto(cv::imread(localPath(sandbox.photo(QString("_multi/") + solvay))));
    const FaceList faces = finder.find(reduced);
    QCOMPARE(faces.size(), size_t(28));
    record.clear();
    FaceDescriber describer;
    describer.load();
    PhotoAnalysis crowd;
    crowd.verdict = PhotoVerdict::Examined;
    crowd.reduced = reduced;
    crowd.faces = faces;
    makeFaceRoad(SearchRoad::Standard)
        ->makeWorker()
        ->compare(crowd, describer.describe(loadReferenceChip(localPath(sandbox.storedFace))),
                  describer, nullptr, DistanceReport::AsExamined);
    const QStringList expected = record;
    QCOMPARE(expected.size(), 8);  // nobody there is the reference person

    // Two threads per detection would shuffle the crowd; the engine must not.
    cv::setNumThreads(2);
    for (int run = 0; run < 2; ++run) {
        const QStringList lines = searchOnce(2);
        const int start =
            lines.indexOf(QRegularExpression(".*" + QRegularExpression::escape(solvay)));
        QVERIFY(start >= 0);
        QCOMPARE(lines.mid(start + 1, 8), expected);
    }
}

void TestEngine::passesLeaveOpenCvOnOtherThreadsAlone() {
    // The window converts and scales its pictures with OpenCV while passes
    // start and end on the engine's thread. OpenCV's thread count belongs to
    // the whole process: changing it under a running conversion crashes.
    cv::setNumThreads(2);
    SearchInputs stopped = inputs(1);
    stopped.stopRequested = [] { return true; };
    SearchSession session;
    RecordingObserver observer;
    FaceDescriber describer;
    QCOMPARE(session.runPass(stopped, describer, observer), SearchSession::PassEnd::Paused);

    std::atomic<bool> stop{false};
    std::atomic<int> conversions{0};
    std::thread window([&stop, &conversions] {
        cv::Mat picture(2000, 1500, CV_8UC3, cv::Scalar(40, 80, 120)), half;
        while (!stop) {
            cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
            cv::resize(picture, half, cv::Size(750, 1000), 0, 0, cv::INTER_LINEAR);
            ++conversions;
        }
    });
    const auto joined = qScopeGuard([&] {
        stop = true;
        window.join();
    });
    // The passes start once the conversions are under way, and go on until
    // several conversions ran beside them: on a busy machine 3,000 quick
    // passes could end before the other thread had converted anything.
    while (conversions == 0) std::this_thread::yield();
    const int before = conversions;
    for (int pass = 0; pass < 3000 || (conversions - before < 3 && pass < 300000); ++pass)
        QCOMPARE(session.runPass(stopped, describer, observer), SearchSession::PassEnd::Paused);
    QVERIFY(conversions - before >= 3);
    QCOMPARE(cv::getNumThreads(), 1);
}

void TestEngine::ownDetectorThatDisagreesIsNotUsed() {
    // The pass's self-check notices the wrong rectangle and uses OpenCV.
    setCascadeDetectorFaultForTesting(true);
    const QStringList lines = searchOnce(2);
    const QStringList copies = contentOf(sandbox.output);
    setCascadeDetectorFaultForTesting(false);
    QCOMPARE(lines, baseline);
    QCOMPARE(copies, baselineCopies);
}

void TestEngine::faceIndexChangesNothing() {
    // Without the index, cold, warm, and warm without decoding (as the command
    // line runs): the same log, distances, pictures and copies.
    struct Run {
        QStringList lines;
        QList<QByteArray> pictures;
        QStringList copies;
        int indexHits;
    };
    const QString indexFolder = sandbox.path("index");
    const auto run = [&](bool withIndex, bool decode) {
        SearchSession session;
        RecordingObserver observer;
        SearchInputs in = inputs(2);
        in.indexFolder = withIndex ? indexFolder : QString();
        in.decodeIndexedPhotos = decode;
        searchInto(in, observer, session);
        return Run{record, observer.pictures, contentOf(sandbox.output), session.indexHits()};
    };
    const Run without = run(false, true);
    const Run cold = run(true, true);
    const Run warm = run(true, true);
    const Run warmUndecoded = run(true, false);

    QCOMPARE(without.lines, baseline);
    QCOMPARE(without.indexHits, 0);
    QCOMPARE(cold.indexHits, 0);
    QCOMPARE(warm.indexHits, treePhotos.size());
    QCOMPARE(warmUndecoded.indexHits, treePhotos.size());
    for (const Run *indexed : {&cold, &warm, &warmUndecoded}) {
        QCOMPARE(indexed->lines, without.lines);
        QCOMPARE(indexed->copies, without.copies);
    }
    QCOMPARE(cold.pictures, without.pictures);
    QCOMPARE(warm.pictures, without.pictures);
    // Without decoding there is nothing to show.
    QCOMPARE(warmUndecoded.pictures.count("none"), treePhotos.size());

    // A new reference person: the faces the first person's search never
    // described (after its match) come from the index just as well.
    FaceFinder finder;
    QVERIFY(finder.load());
    QCOMPARE(chooseReferencePhoto(
                 facePhoto("kit_harington/fr__kit_harington_john2.jpg"),
                 [&](const cv::Mat &photo) { return finder.find(photo); }, sandbox.storedFace)
                 .outcome,
             ReferencePhoto::Outcome::Accepted);
    const Run otherWithout = run(false, true);
    const Run otherWarm = run(true, true);
    QCOMPARE(otherWarm.indexHits, treePhotos.size());
    QCOMPARE(otherWarm.lines, otherWithout.lines);
    QCOMPARE(otherWarm.pictures, otherWithout.pictures);
    QCOMPARE(otherWarm.copies, otherWithout.copies);
    QVERIFY(otherWithout.lines != without.lines);

    // The other tests look for the first person.
    QCOMPARE(chooseReferencePhoto(
                 facePhoto("obama/fr__obama.jpg"),
                 [&](const cv::Mat &photo) { return finder.find(photo); }, sandbox.storedFace)
                 .outcome,
             ReferencePhoto::Outcome::Accepted);
}

void TestEngine::knownPhotosDecodedOnlyAsLargeAsShown() {
    // A repeat search that shows its photos in a small area: the same log and
    // copies, each photo decoded smaller than the reduced photo yet large
    // enough for the area, its frames where the full-size frames would be.
    const QSize area(240, 240);
    const QString indexFolder = sandbox.path("shown-index");
    const auto run = [&](const QString &index, const QSize &shownSize, PictureObserver &observer) {
        SearchSession session;
        SearchInputs in = inputs(2);
        in.indexFolder = index;
        in.shownSize = shownSize;
        searchInto(in, observer, session);
        return session.indexHits();
    };
    PictureObserver full, cold, warm;
    run(QString(), QSize(), full);
    const QStringList fullLines = record;
    const QStringList fullCopies = contentOf(sandbox.output);
    QCOMPARE(run(indexFolder, area, cold), 0);
    // Photos analysed afresh are shown as they were examined.
    QCOMPARE(cold.pictures, full.pictures);
    QCOMPARE(run(indexFolder, area, warm), treePhotos.size());
    QCOMPARE(record, fullLines);
    QCOMPARE(contentOf(sandbox.output), fullCopies);

    QCOMPARE(warm.shown.size(), full.shown.size());
    int smaller = 0;
    for (int i = 0; i < full.shown.size(); ++i) {
        const cv::Mat &reduced = full.shown.at(i);
        const cv::Mat &shown = warm.shown.at(i);
        const QString photo = QString::number(i);
        QVERIFY2(shown.cols <= reduced.cols && shown.rows <= reduced.rows, qPrintable(photo));
        // Covers the area as the reduced photo would, never enlarged.
        const QSize fitted = QSize(reduced.cols, reduced.rows).scaled(area, Qt::KeepAspectRatio);
        QVERIFY2(shown.cols >= std::min(fitted.width(), reduced.cols) &&
                     shown.rows >= std::min(fitted.height(), reduced.rows),
                 qPrintable(photo));
        if (shown.cols < reduced.cols) ++smaller;
        // The frames of the reduced photo, brought to the shown size.
        cv::Mat expected;
        cv::resize(frameMask(reduced), expected, shown.size(), 0, 0, cv::INTER_AREA);
        cv::threshold(expected, expected, 0, 255, cv::THRESH_BINARY);
        const cv::Mat frames = frameMask(shown);
        QCOMPARE(cv::countNonZero(frames) > 0, cv::countNonZero(expected) > 0);
        QVERIFY2(strayPixels(frames, expected) == 0, qPrintable(photo));
        QVERIFY2(strayPixels(expected, frames) == 0, qPrintable(photo));
    }
    QVERIFY(smaller >= treePhotos.size() / 2);
}

void TestEngine::faceIndexNotFooledByUntrustedStamps() {
    // As on sshfs (change time reported as the modification time, a path's
    // inode kept): two photos are replaced in place by others of the same
    // size, their times set back, and nothing in their stamps changes. The
    // index must serve neither the first person's faces for the photo of
    // another (copied wrongly) nor the other's for a photo of the person
    // (missed): a repeat gives what a search without the index gives.
    setFuseLikeStampsForTesting(true);
    const auto fuseLikeStampsOff = qScopeGuard([] { setFuseLikeStampsForTesting(false); });
    const QString folder = sandbox.path("sshfs");
    const QString first = folder + "/IMG_0001.jpg", second = folder + "/IMG_0002.jpg";
    const QStringList fixtures = {"obama/fr__obama1.jpg",
                                  "kit_harington/fr__kit_harington_john1.jpg",
                                  "biden/fr__biden2.jpg", "obama/fr__obama2.jpg"};
    QList<QByteArray> contents;
    int size = 0;
    for (const QString &fixture : fixtures) {
        contents << readFile(facePhoto(fixture));
        size = std::max(size, int(contents.last().size()) + 4);
    }
    for (QByteArray &content : contents) content = paddedJpeg(content, size);
    const QDateTime taken = QDateTime::fromMSecsSinceEpoch(1561000000000);
    QVERIFY(writeFile(first, contents[0]) && writeFile(second, contents[1]));
    QVERIFY(copyFace("_noface/dlib__dogs.jpg", folder + "/IMG_0003.jpg"));
    for (const QString &photo : {first, second}) QVERIFY(setModified(photo, taken));

    struct Run {
        QStringList lines;
        QStringList copies;
        int indexHits;
    };
    const QString indexFolder = sandbox.path("sshfs-index");
    const auto run = [&](bool withIndex) {
        SearchSession session;
        RecordingObserver observer;
        SearchInputs in = inputs(2);
        in.photoFolder = folder;
        in.indexFolder = withIndex ? indexFolder : QString();
        searchInto(in, observer, session);
        return Run{record, contentOf(sandbox.output), session.indexHits()};
    };
    const Run learnt = run(true);
    QCOMPARE(learnt.indexHits, 0);
    QCOMPARE(learnt.copies.filter("IMG_0001.jpg").size(), 1);
    QCOMPARE(learnt.copies.filter("IMG_0002.jpg").size(), 0);

    const FileStamp before = fileStamp(first);
    QVERIFY(writeFile(first, contents[2]) && writeFile(second, contents[3]));
    for (const QString &photo : {first, second}) QVERIFY(setModified(photo, taken));
    QVERIFY(fileStamp(first) == before);

    const Run without = run(false);
    const Run repeat = run(true);
    QCOMPARE(without.copies.filter("IMG_0001.jpg").size(), 0);
    QCOMPARE(without.copies.filter("IMG_0002.jpg").size(), 1);
    QCOMPARE(repeat.lines, without.lines);
    QCOMPARE(repeat.copies, without.copies);
    QCOMPARE(repeat.indexHits, 1);  // the dogs, unchanged
    // What the repeat analysed is served from now on.
    QCOMPARE(run(true).indexHits, 3);
}

void TestEngine::faceIndexFollowsMovedLibrary() {
    // A library moved to another folder is served from the index as it was
    // before the move, with the same log and copies as a search without it;
    // the entries of the folders it left are gone after the search.
    const QString library = sandbox.path("library");
    const QString moved = sandbox.path("archive/library 2019");
    const QStringList photos = {"obama/fr__obama1.jpg", "biden/fr__biden2.jpg",
                                "_noface/dlib__dogs.jpg"};
    for (const QString &photo : photos) QVERIFY(copyFace(photo, library + "/" + photo));

    struct Run {
        QStringList lines;
        QStringList copies;
        int indexHits;
    };
    const QString indexFolder = sandbox.path("moved-index");
    const auto run = [&](const QString &folder, bool withIndex) {
        SearchSession session;
        RecordingObserver observer;
        SearchInputs in = inputs(2);
        in.photoFolder = folder;
        in.indexFolder = withIndex ? indexFolder : QString();
        searchInto(in, observer, session);
        return Run{record, contentOf(sandbox.output), session.indexHits()};
    };
    QCOMPARE(run(library, true).indexHits, 0);
    QCOMPARE(indexEntriesBelow(indexFolder, library + "/"), photos.size());

    QVERIFY(QDir().mkpath(QFileInfo(moved).path()));
    QVERIFY(QDir().rename(library, moved));
    const Run without = run(moved, false);
    const Run repeat = run(moved, true);
    QCOMPARE(repeat.indexHits, photos.size());
    QCOMPARE(repeat.lines, without.lines);
    QCOMPARE(repeat.copies, without.copies);
    QVERIFY(without.copies.size() >= 1);
    QCOMPARE(indexEntriesBelow(indexFolder, library + "/"), 0);
    QCOMPARE(indexEntriesBelow(indexFolder, moved + "/"), photos.size());
    QCOMPARE(run(moved, true).indexHits, photos.size());
}

void TestEngine::pauseAndResume_data() {
    QTest::addColumn<int>("pauseAfter");
    QTest::addColumn<bool>("removeExamined");
    QTest::addColumn<bool>("replaceFace");
    QTest::newRow("after the first photo") << 1 << false << false;
    QTest::newRow("in the middle") << 4 << false << false;
    QTest::newRow("after the last photo") << int(treePhotos.size()) << false << false;
    // The photos already examined are moved away while paused: the rest are
    // still examined, and no count goes below zero.
    QTest::newRow("examined photos moved away") << 3 << true << false;
    // Another search (the command line, say) stores another person's face
    // while this one is paused: the resumed search still looks for its own.
    QTest::newRow("stored face replaced while paused") << 2 << false << true;
}

void TestEngine::pauseAndResume() {
    QFETCH(int, pauseAfter);
    QFETCH(bool, removeExamined);
    QFETCH(bool, replaceFace);
    const QStringList &whole = baseline;
    const QStringList &wholeCopies = baselineCopies;
    const QStringList analysed = whole.filter(QRegularExpression("^AI正在分析第"));
    QCOMPARE(analysed.size(), treePhotos.size());

    QDir(sandbox.output).removeRecursively();
    QDir().mkpath(sandbox.output);
    record.clear();
    SearchSession session;
    RecordingObserver observer;
    observer.onLine = [this](const QString &line) { record << line; };
    int done = 0;
    auto pauseAt = [&] {
        if (++done == pauseAfter) session.setPauseRequested(true);
    };
    FaceDescriber describer;
    QCOMPARE(session.runPass(inputs(2), describer, observer, pauseAt),
             SearchSession::PassEnd::Paused);
    QCOMPARE(session.phase(), SearchSession::Phase::Paused);
    const QStringList firstPass = record;
    const QStringList copiesAtPause = contentOf(sandbox.output);
    // The workers that read ahead have stopped: nothing arrives while paused.
    QTest::qWait(300);
    QCOMPARE(contentOf(sandbox.output), copiesAtPause);

    QStringList moved;
    if (removeExamined) {
        for (const QString &line : firstPass.filter(QRegularExpression("^AI正在分析第"))) {
            const QString path = line.section(':', 1);
            QVERIFY(QFile::rename(path, sandbox.path(QFileInfo(path).fileName())));
            moved << path;
        }
    }
    const QByteArray ownFace = readFile(sandbox.storedFace);
    const auto restoreFace = qScopeGuard([&] { writeFile(sandbox.storedFace, ownFace); });
    if (replaceFace) {
        FaceFinder finder;
        QVERIFY(finder.load());
        const ReferencePhoto other = chooseReferencePhoto(
            facePhoto("biden/fr__biden.jpg"),
            [&](const cv::Mat &photo) { return finder.find(photo); }, sandbox.storedFace);
        QCOMPARE(other.outcome, ReferencePhoto::Outcome::Accepted);
        QVERIFY(readFile(sandbox.storedFace) != ownFace);
    }
    record.clear();
    QCOMPARE(session.runPass(inputs(2), describer, observer), SearchSession::PassEnd::Completed);
    const QStringList secondPass = record;
    QCOMPARE(secondPass.first(), entryLine(treePhotos.size() - pauseAfter));

    // Each photo examined exactly once, in list order, over both passes, with
    // the same distances and copies as a search without a pause.
    QStringList photoLines = whole.filter(QRegularExpression("^(AI正在分析第|debug )"));
    QStringList bothPasses =
        (firstPass + secondPass).filter(QRegularExpression("^(AI正在分析第|debug )"));
    if (removeExamined) {
        // Positions after the move count from the shortened list.
        const auto pathsOf = [](const QStringList &lines) {
            QStringList paths;
            for (const QString &line : lines)
                paths << (line.startsWith("debug") ? line : line.section(':', 1));
            return paths;
        };
        photoLines = pathsOf(photoLines);
        bothPasses = pathsOf(bothPasses);
    }
    QCOMPARE(bothPasses, photoLines);
    QCOMPARE(session.matchCount(), int(whole.filter(QRegularExpression("^AI找到第")).size()));
    QCOMPARE(contentOf(sandbox.output), wholeCopies);
    QCOMPARE(secondPass.last(), summaryLine(session.matchCount()));
}

void TestEngine::recordsEachCopyWithItsSource() {
    // Names a CSV must quote (a comma, a quote, a line break) and one it must
    // not, in a folder whose name needs quoting too; the photos the baseline
    // copied match, the dogs do not.
    const QString folder = sandbox.path("photos, \"named\"");
    const QStringList matching = {"plain.jpg", "a, b.jpg", "say \"cheese\".jpg", "two\nlines.jpg",
                                  "crlf\r\n, \"all\".jpg"};
    for (const QString &name : matching)
        QVERIFY(copyFace("obama/fr__obama1.jpg", folder + "/" + name));
    QVERIFY(copyFace("_noface/dlib__dogs.jpg", folder + "/dogs.jpg"));
    const QString recordPath = sandbox.output + "/" + copyRecordFileName;

    SearchInputs in = inputs(2);
    in.photoFolder = folder;
    in.personName = QStringLiteral("Barack \"B\", 44th");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    SearchSession first;
    RecordingObserver observer;
    QCOMPARE(searchInto(in, observer, first), SearchSession::PassEnd::Completed);
    // The log says where the record is, just before the summary.
    const QStringList logLines = record.filter(QRegularExpression("^(?!debug )"));
    QCOMPARE(logLines.at(logLines.size() - 2),
             messages::text(messages::copyRecordLine).arg(recordPath));

    const auto rows = [&] { return parseCsv(readFile(recordPath)); };
    QList<QStringList> lines = rows();
    QCOMPARE(lines.size(), 1 + matching.size());
    QCOMPARE(lines.first(),
             QStringList({"when", "road", "person", "copy", "source", "distance", "copied"}));
    QSet<QString> sources, copies;
    for (const QStringList &line : lines.mid(1)) {
        QCOMPARE(line.size(), 7);
        const QDateTime when = QDateTime::fromString(line[0], Qt::ISODate);
        QVERIFY2(when.isValid() && when >= before && when <= QDateTime::currentDateTime(),
                 qPrintable(line[0]));
        QCOMPARE(line[1], QStringLiteral("standard"));
        QCOMPARE(line[2], in.personName);
        QVERIFY2(QFileInfo::exists(sandbox.output + "/" + line[3]), qPrintable(line[3]));
        QCOMPARE(readFile(sandbox.output + "/" + line[3]), readFile(line[4]));
        bool isNumber = false;
        const double distance = line[5].toDouble(&isNumber);
        QVERIFY(isNumber && distance >= 0 && distance < matchThreshold);
        QCOMPARE(line[6], QStringLiteral("copied"));
        sources << line[4];
        copies << line[3];
    }
    QSet<QString> expectedSources;
    for (const QString &name : matching) expectedSources << folder + "/" + name;
    QCOMPARE(sources, expectedSources);
    QCOMPARE(copies, QSet<QString>(matching.begin(), matching.end()));
    QCOMPARE(copiesIn(sandbox.output).size(), matching.size());

    // A second search into the same folder appends, once more a line per
    // photo, each already there; the header stays the only one.
    SearchSession second;
    FaceDescriber searchDescriber;
    QCOMPARE(second.runPass(in, searchDescriber, observer), SearchSession::PassEnd::Completed);
    lines = rows();
    QCOMPARE(lines.size(), 1 + 2 * matching.size());
    QCOMPARE(lines.count(lines.first()), 1);
    for (const QStringList &line : lines.mid(1 + matching.size()))
        QCOMPARE(line[6], QStringLiteral("already there"));
    QCOMPARE(copiesIn(sandbox.output).size(), matching.size());

    // A search that copies nothing adds nothing and says nothing of it.
    in.photoFolder = sandbox.path("nobody");
    QVERIFY(copyFace("_noface/dlib__dogs.jpg", in.photoFolder + "/dogs.jpg"));
    record.clear();
    SearchSession third;
    QCOMPARE(third.runPass(in, searchDescriber, observer), SearchSession::PassEnd::Completed);
    QCOMPARE(rows().size(), 1 + 2 * matching.size());
    QVERIFY(record.filter(messages::text(messages::copyRecordLine).arg(QString())).isEmpty());
}

QTEST_GUILESS_MAIN(TestEngine)
#include "test_engine.moc"
