// bench_search [options] PHOTO_SET
//
// Speed and memory of whole searches, in one run:
//   - the CPU ceiling: each photo's steps timed on one thread, added up and
//     spread over the cores;
//   - the loaded ceiling: the same steps timed on every core at once, each
//     core on its own share of the photos;
//   - the bare engine: SearchSession passes with nothing shown;
//   - the window: the real Widget on the offscreen platform, showing every
//     photo, started once the window has loaded what it needs, and at once;
//   - the accurate road's bare engine, and its ceiling;
//     each run measures all but the accurate road's ceiling side by side;
//   - with --roads, only the two roads' bare engines, run by run side by side,
//     with the CPU time (user+sys) each pass took beside its wall time;
//   - with --memory, peak memory of window searches over 100 and 1,000 photos,
//     each in a fresh process.
// PHOTO_SET is a folder made by scripts/make_bench_photos.sh. The tool works in
// the run folder (cascade and model file) and in a scratch HOME, so the user's
// stored reference face is never touched.

#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "app/widget.h"
#include "faces/accurateroad.h"
#include "faces/cascadedetector.h"
#include "faces/facedescriptor.h"
#include "faces/facefinder.h"
#include "faces/faceroad.h"
#include "faces/hogscan.h"
#include "faces/matchrule.h"
#include "faces/photoanalysis.h"
#include "faces/referenceface.h"
#include "index/faceindex.h"
#include "reference/referencephoto.h"
#include "run/searchsession.h"
#include "tools/benchcommon.h"

using namespace sortivo;

namespace {

struct Settings {
    QString photoSet;
    QString referencePhoto;
    int photoCount = 60;
    int runs = 3;
    int workers = 0;
};

class UrlSink : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl &) {}
};

class QuietObserver : public SearchObserver {
public:
    void logLine(const QString &) override {}
};

void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type != QtDebugMsg) fprintf(stderr, "%s\n", qPrintable(message));
}

// Stores the reference face where the window and the engine look for it.
// The standard road's comparison of a photo's faces, as a search's workers make it.
void compareFaces(cv::Mat &reduced, const FaceList &faces, const FaceDescriptor &reference,
                  FaceDescriber &describer) {
    static const std::shared_ptr<FaceRoad> standard = makeFaceRoad(SearchRoad::Standard);
    PhotoAnalysis analysis;
    analysis.verdict = PhotoVerdict::Examined;
    analysis.reduced = reduced;
    analysis.faces = faces;
    standard->makeWorker()->compare(analysis, reference, describer, nullptr,
                                    DistanceReport::AsExamined);
}

bool storeReference(const QString &photo, const QString &storedFace) {
    FaceFinder finder;
    if (!finder.load()) return false;
    const ReferencePhoto chosen = chooseReferencePhoto(
        photo, [&finder](const cv::Mat &bgr) { return finder.find(bgr); }, storedFace);
    return chosen.outcome == ReferencePhoto::Outcome::Accepted;
}

// One thread, photo by photo: what the search's steps cost, added up. With
// `table`, each step's median per photo size is printed.
double measureCeiling(const QStringList &photos, const FaceDescriptor &reference,
                      FaceDescriber &describer, bool table) {
    keepOpenCvOnOneThread();
    FaceFinder finder;
    finder.load();
    finder.checkOwnDetector();
    if (table) printf("detector: %s\n", finder.usesOwnDetector() ? "own" : "OpenCV");
    std::map<QString, std::vector<double>> decode, detect, describe, total;
    for (const QString &path : photos) {
        auto start = bench::Clock::now();
        const cv::Mat photo = cv::imread(localPath(path), cv::IMREAD_COLOR);
        const double decodeMs = bench::msSince(start);
        start = bench::Clock::now();
        cv::Mat reduced = reducePhoto(photo);
        const FaceList faces = finder.find(reduced);
        const double detectMs = bench::msSince(start);
        start = bench::Clock::now();
        compareFaces(reduced, faces, reference, describer);
        const double describeMs = bench::msSince(start);
        const QString size = QStringLiteral("%1x%2").arg(photo.cols).arg(photo.rows);
        decode[size].push_back(decodeMs);
        detect[size].push_back(detectMs);
        describe[size].push_back(describeMs);
        total[size].push_back(decodeMs + detectMs + describeMs);
    }
    double sum = 0;
    if (table) printf("one thread, ms per photo (median)      decode  reduce+detect  describe\n");
    for (const auto &row : total) {
        const QString &size = row.first;
        if (table)
            printf("  %-36s %7.1f %14.1f %9.1f\n", qPrintable(size), bench::median(decode[size]),
                   bench::median(detect[size]), bench::median(describe[size]));
        for (double ms : row.second) sum += ms;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores * 1000.0 * photos.size() / sum;
}

// The same steps on every core at once, each thread with its own finder and
// network on its own share of the photos, the time each step took added up
// and spread over the cores. Cores that share a physical core or caches, or a
// busy host, make a step slower than on an idle machine; no search that keeps
// every core busy can do better than this.
double measureLoadedCeiling(const QStringList &photos, const FaceDescriptor &reference,
                            const FaceDescriber &describer) {
    keepOpenCvOnOneThread();
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<double> busyMs(static_cast<size_t>(cores), 0.0);
    std::vector<std::thread> threads;
    for (int core = 0; core < cores; ++core)
        threads.emplace_back([&, core] {
            FaceFinder finder;
            finder.load();
            finder.checkOwnDetector();
            FaceDescriber network;
            network.copyNetworkOf(describer);
            for (int i = core; i < photos.size(); i += cores) {
                const auto start = bench::Clock::now();
                const cv::Mat photo = cv::imread(localPath(photos[i]), cv::IMREAD_COLOR);
                cv::Mat reduced = reducePhoto(photo);
                const FaceList faces = finder.find(reduced);
                compareFaces(reduced, faces, reference, network);
                busyMs[static_cast<size_t>(core)] += bench::msSince(start);
            }
        });
    for (std::thread &thread : threads) thread.join();
    double sum = 0;
    for (double ms : busyMs) sum += ms;
    return cores * 1000.0 * photos.size() / sum;
}

// The accurate road's steps on one thread, added up as for the standard road.
double measureAccurateCeiling(const QStringList &photos, const FaceDescriptor &reference,
                              FaceRoad &road, FaceDescriber &describer) {
    keepOpenCvOnOneThread();
    const std::unique_ptr<RoadWorker> worker = road.makeWorker();
    std::vector<double> analyse, describe;
    double sum = 0;
    int faces = 0;
    for (const QString &path : photos) {
        // Decoding (a camera-size JPEG at a smaller scale), reducing, the HOG
        // scan and the aligned chips, as the engine's look-ahead workers run them.
        auto start = bench::Clock::now();
        PhotoAnalysis analysis = worker->analyse(path);
        analyse.push_back(bench::msSince(start));
        start = bench::Clock::now();
        worker->compare(analysis, reference, describer, nullptr, DistanceReport::AsExamined);
        describe.push_back(bench::msSince(start));
        sum += analyse.back() + describe.back();
        faces += static_cast<int>(analysis.faces.size());
    }
    printf(
        "accurate road, one thread, ms per photo (median): decode+reduce+HOG+chips %.1f, "
        "describe %.1f; %d faces\n",
        bench::median(analyse), bench::median(describe), faces);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double ceiling = cores * 1000.0 * photos.size() / sum;
    printf("accurate road CPU ceiling on %u cores: %.2f photos/s\n", cores, ceiling);
    return ceiling;
}

// One pass of the bare engine, in milliseconds. With `indexFolder` it uses
// the face index there and, as the command line, decodes no photo it knows.
double enginePassMs(const Settings &settings, const QString &tree, const QString &storedFace,
                    const QString &output, SearchRoad road = SearchRoad::Standard,
                    const QString &indexFolder = QString()) {
    QDir(output).removeRecursively();
    QDir().mkpath(output);
    SearchSession session;
    QuietObserver observer;
    SearchInputs inputs;
    inputs.photoFolder = tree;
    inputs.outputFolder = output;
    inputs.reference = readStoredReferenceFace(makeFaceRoad(road), storedFace);
    inputs.workers = settings.workers;
    inputs.indexFolder = indexFolder;
    inputs.decodeIndexedPhotos = indexFolder.isEmpty();
    FaceDescriber describer;
    const auto start = bench::Clock::now();
    session.runPass(inputs, describer, observer);
    return bench::msSince(start);
}

double enginePassRate(const Settings &settings, const QString &tree, const QString &storedFace,
                      const QString &output, SearchRoad road = SearchRoad::Standard) {
    return settings.photoCount * 1000.0 / enginePassMs(settings, tree, storedFace, output, road);
}

// CPU time (user+sys) of every thread of this process so far, in seconds.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Both roads' bare engines over the same photos, one after the other in each
// run, so that a busy host slows both alike.
void measureRoads(const Settings &settings, const QString &tree, const QString &standardFace,
                  const QString &accurateFace, const QString &output) {
    struct Pass {
        double rate, cpu, wall;
    };
    std::vector<Pass> standard, accurate;
    std::vector<double> rateRatios, cpuRatios;
    const auto pass = [&](const QString &face, SearchRoad road) {
        const double cpuStart = processCpuSeconds();
        const double ms = enginePassMs(settings, tree, face, output, road);
        return Pass{settings.photoCount * 1000.0 / ms, processCpuSeconds() - cpuStart, ms / 1000};
    };
    printf("both roads, bare engine, %d photos (HOG scan: %s): photos/s, CPU user+sys s, wall s\n",
           settings.photoCount, usingOwnHogScan() ? "own" : "dlib's");
    for (int run = 0; run < settings.runs; ++run) {
        standard.push_back(pass(standardFace, SearchRoad::Standard));
        accurate.push_back(pass(accurateFace, SearchRoad::Accurate));
        rateRatios.push_back(accurate.back().rate / standard.back().rate);
        cpuRatios.push_back(standard.back().cpu / accurate.back().cpu);
        printf(
            "run %d: standard %.2f (CPU %.2f, wall %.2f), accurate %.2f (CPU %.2f, wall %.2f); "
            "accurate/standard photos/s %.2f, standard/accurate CPU %.2f\n",
            run + 1, standard.back().rate, standard.back().cpu, standard.back().wall,
            accurate.back().rate, accurate.back().cpu, accurate.back().wall, rateRatios.back(),
            cpuRatios.back());
    }
    const auto median = [](const std::vector<Pass> &passes, double Pass::*field) {
        std::vector<double> values;
        for (const Pass &pass : passes) values.push_back(pass.*field);
        return bench::median(values);
    };
    printf(
        "medians: standard %.2f photos/s (CPU %.2f s, wall %.2f s), accurate %.2f photos/s "
        "(CPU %.2f s, wall %.2f s); accurate/standard photos/s %.2f, standard/accurate CPU "
        "%.2f\n",
        median(standard, &Pass::rate), median(standard, &Pass::cpu), median(standard, &Pass::wall),
        median(accurate, &Pass::rate), median(accurate, &Pass::cpu), median(accurate, &Pass::wall),
        bench::median(rateRatios), bench::median(cpuRatios));
}

// Removes the face index (and its journal files) from the working folder.
void forgetIndex(const QString &workFolder) {
    for (const QString &name : QDir(workFolder).entryList({QString(faceIndexFileName) + "*"}))
        QFile::remove(workFolder + "/" + name);
}

// Accepts each completion box the moment it shows, and then calls `onShown`.
class CompletionCloser : public QObject {
public:
    explicit CompletionCloser(std::function<void()> onShown) : onShown_(std::move(onShown)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
                onShown_();
            }
        }
        return false;
    }

private:
    std::function<void()> onShown_;
};

// Runs a whole search in the window: two presses of the pause button start
// one from the first photo without the start checks, like a resume. The
// window keeps its face index in the working folder. Unless `atOnce`, the
// search starts once the window has loaded what it needs at start-up, as
// when a person first fills in the form.
double windowSearchMs(const QString &tree, const QString &output, bool atOnce = false) {
    QDir(output).removeRecursively();
    QDir().mkpath(output);
    Widget window;
    window.show();
    window.findChild<QLineEdit *>("lineEditInput")->setText(tree);
    window.findChild<QLineEdit *>("lineEditOutput")->setText(output);
    // Polled, as the window declares no signals of its own; during the
    // search rarely until its completion box shows (a search that ends
    // without one still ends the wait), so that the wait takes no CPU from
    // the search it times.
    QEventLoop waiting;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &waiting, [&window, &waiting] {
        if (!window.engineBusy()) waiting.quit();
    });
    const CompletionCloser closer([&poll] { poll.start(1); });
    auto *pause = window.findChild<QPushButton *>("btn_stop");
    pause->click();
    if (!atOnce) {
        poll.start(5);
        waiting.exec();
        poll.stop();
    }
    const auto start = bench::Clock::now();
    pause->click();
    poll.start(500);
    waiting.exec();
    return bench::msSince(start);
}

int childMemory(const QString &tree, const QString &output) {
    forgetIndex(QDir::homePath() + "/Documents/Sortivo");
    windowSearchMs(tree, output);
    printf("%ld\n", bench::statusKb("VmHWM"));
    return 0;
}

void measureMemory(const QStringList &photos, const QString &scratch) {
    for (int count : {100, 1000}) {
        const QString tree = scratch + QStringLiteral("/memory%1").arg(count);
        if (!bench::makePhotoTree(photos, count, tree)) return;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--child-memory", tree, scratch + "/memory-out"});
        child.waitForFinished(-1);
        const long kb = child.readAllStandardOutput().trimmed().toLong();
        printf("peak memory, window search of %4d photos: %.1f MiB\n", count, kb / 1024.0);
    }
}

// A first search with one reference person and a repeat with another over the
// same photos, in the window and in the engine as the command line runs it.
void measureIndex(const Settings &settings, const QString &tree, const QString &workFolder,
                  const QString &output) {
    const QString storedFace = workFolder + "/myface.jpg";
    const QString otherReference =
        SORTIVO_SOURCE_DIR "/tests/data/faces/kit_harington/fr__kit_harington_john2.jpg";
    const auto commandLinePass = [&](bool freshIndex) {
        if (freshIndex) forgetIndex(workFolder);
        return enginePassMs(settings, tree, storedFace, output, SearchRoad::Standard, workFolder);
    };

    storeReference(settings.referencePhoto, storedFace);
    forgetIndex(workFolder);
    const double windowFirst = windowSearchMs(tree, output);
    storeReference(otherReference, storedFace);
    const double windowRepeat = windowSearchMs(tree, output);
    const qint64 indexBytes = QFileInfo(workFolder + "/" + faceIndexFileName).size();

    storeReference(settings.referencePhoto, storedFace);
    const double lineFirst = commandLinePass(true);
    storeReference(otherReference, storedFace);
    const double lineRepeat = commandLinePass(false);
    storeReference(settings.referencePhoto, storedFace);
    forgetIndex(workFolder);

    printf("face index, %d photos: first search, then another person\n", settings.photoCount);
    printf("  window:       %8.0f ms, repeat %7.0f ms (%.1fx faster)\n", windowFirst, windowRepeat,
           windowFirst / windowRepeat);
    printf("  command line: %8.0f ms, repeat %7.0f ms (%.1fx faster)\n", lineFirst, lineRepeat,
           lineFirst / lineRepeat);
    printf("  index size: %lld bytes, %.0f bytes per photo\n", indexBytes,
           double(indexBytes) / settings.photoCount);
}

}  // namespace

int main(int argc, char **argv) {
    // As the program sets up its allocator (app/main.cpp).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    useSingleBlasThread();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    qInstallMessageHandler(quietDebug);
    UrlSink urls;  // never a browser
    QDesktopServices::setUrlHandler("https", &urls, "open");
    QDir::setCurrent(SORTIVO_RUN_DIR);

    QCommandLineParser parser;
    parser.setApplicationDescription("Speed and memory of whole searches.");
    parser.addHelpOption();
    parser.addPositionalArgument("PHOTO_SET", "a folder made by scripts/make_bench_photos.sh");
    parser.addOptions({
        {"photos", "photos per search (default 60)", "N", "60"},
        {"runs", "searches per figure (default 3)", "N", "3"},
        {"workers", "look-ahead workers (default: one per core)", "N", "0"},
        {"reference", "reference photo", "PHOTO",
         SORTIVO_SOURCE_DIR "/tests/data/faces/obama/fr__obama.jpg"},
        {"roads", "measure only both roads' bare engines, side by side, with their CPU time"},
        {"memory", "also measure peak memory over 100 and 1,000 photos"},
        {"index", "also measure a first and a repeat search with the face index"},
        {"opencv-detector",
         "find faces with OpenCV's detector, as before the own one (its self-check is made to "
         "fail)"},
        {"dlib-scan",
         "the accurate road with dlib's HOG scan, as before the own one (its check is made to "
         "fail)"},
        {"child-memory", "internal: one window search of TREE into OUTPUT", "TREE"},
    });
    parser.process(application);
    if (parser.isSet("child-memory"))
        return childMemory(parser.value("child-memory"), parser.positionalArguments().value(0));
    if (parser.positionalArguments().size() != 1) parser.showHelp(2);

    if (parser.isSet("opencv-detector")) setCascadeDetectorFaultForTesting(true);
    if (parser.isSet("dlib-scan")) setHogScanFaultForTesting(true);
    Settings settings{parser.positionalArguments()[0], parser.value("reference"),
                      parser.value("photos").toInt(), parser.value("runs").toInt(),
                      parser.value("workers").toInt()};
    const QString workFolder = home.path() + "/Documents/Sortivo";
    const QString storedFace = workFolder + "/myface.jpg";
    QDir().mkpath(workFolder);
    if (!storeReference(settings.referencePhoto, storedFace)) {
        fprintf(stderr, "bench_search: no single usable face in %s\n",
                qPrintable(settings.referencePhoto));
        return 1;
    }
    FaceDescriber describer;
    describer.load();
    const FaceDescriptor reference = describer.describe(loadReferenceChip(localPath(storedFace)));

    const QStringList photos = bench::interleavedPhotos(settings.photoSet);
    const QString tree = home.path() + "/tree";
    if (!bench::makePhotoTree(photos, settings.photoCount, tree)) {
        fprintf(stderr, "bench_search: no photos in %s\n", qPrintable(settings.photoSet));
        return 1;
    }
    printf("%d photos, %d runs per figure\n", settings.photoCount, settings.runs);
    QStringList sample;
    for (int i = 0; i < settings.photoCount; ++i) sample << photos[i % photos.size()];
    // The accurate road over the same photos, first search (no face index).
    const std::shared_ptr<FaceRoad> accurateRoad = makeFaceRoad(SearchRoad::Accurate);
    const QString accurateFace = workFolder + "/myface-accurate.png";
    if (!accurateRoad->loadDetector(QString()) ||
        chooseReferencePhoto(settings.referencePhoto, *accurateRoad, accurateFace).outcome !=
            ReferencePhoto::Outcome::Accepted) {
        fprintf(stderr, "bench_search: no single usable HOG face in %s\n",
                qPrintable(settings.referencePhoto));
        return 1;
    }
    const FaceDescriptor accurateReference =
        describer.describe(loadReferenceChip(localPath(accurateFace)));

    if (parser.isSet("roads")) {
        measureRoads(settings, tree, storedFace, accurateFace, home.path() + "/out");
        return 0;
    }

    // The machine's speed drifts, so each run measures the ceilings next to
    // the searches they are compared with, and the shares are taken run by run.
    std::vector<double> ceilings, loadedCeilings, engines, windows, windowsAtOnce, accurates;
    std::vector<double> engineShares, windowShares, windowAtOnceShares;
    std::vector<double> engineLoadedShares, windowLoadedShares, windowAtOnceLoadedShares;
    std::vector<double> accurateShares;  // of the standard road's bare engine
    const QString output = home.path() + "/out";
    for (int run = 0; run < settings.runs; ++run) {
        ceilings.push_back(measureCeiling(sample, reference, describer, run == 0));
        loadedCeilings.push_back(measureLoadedCeiling(sample, reference, describer));
        engines.push_back(enginePassRate(settings, tree, storedFace, output));
        forgetIndex(workFolder);
        windows.push_back(settings.photoCount * 1000.0 / windowSearchMs(tree, output));
        forgetIndex(workFolder);
        windowsAtOnce.push_back(settings.photoCount * 1000.0 / windowSearchMs(tree, output, true));
        accurates.push_back(
            enginePassRate(settings, tree, accurateFace, output, SearchRoad::Accurate));
        engineShares.push_back(100 * engines.back() / ceilings.back());
        windowShares.push_back(100 * windows.back() / ceilings.back());
        windowAtOnceShares.push_back(100 * windowsAtOnce.back() / ceilings.back());
        engineLoadedShares.push_back(100 * engines.back() / loadedCeilings.back());
        windowLoadedShares.push_back(100 * windows.back() / loadedCeilings.back());
        windowAtOnceLoadedShares.push_back(100 * windowsAtOnce.back() / loadedCeilings.back());
        accurateShares.push_back(100 * accurates.back() / engines.back());
        printf(
            "run %d: ceiling %.2f, loaded %.2f; bare engine %.2f (%.1f %%, %.1f %% loaded), window "
            "%.2f (%.1f %%, %.1f %%), at once %.2f (%.1f %%, %.1f %%), accurate road %.2f (%.1f "
            "%% of the bare engine) photos/s\n",
            run + 1, ceilings.back(), loadedCeilings.back(), engines.back(), engineShares.back(),
            engineLoadedShares.back(), windows.back(), windowShares.back(),
            windowLoadedShares.back(), windowsAtOnce.back(), windowAtOnceShares.back(),
            windowAtOnceLoadedShares.back(), accurates.back(), accurateShares.back());
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    printf("medians: CPU ceiling on %u cores %.2f photos/s, loaded ceiling %.2f photos/s\n", cores,
           bench::median(ceilings), bench::median(loadedCeilings));
    const auto shares = [](const char *what, const std::vector<double> &rates,
                           const std::vector<double> &ofCeiling,
                           const std::vector<double> &ofLoaded) {
        printf("  %s: %.2f photos/s (%.1f %% of the ceiling, %.1f %% of the loaded ceiling)\n",
               what, bench::median(rates), bench::median(ofCeiling), bench::median(ofLoaded));
    };
    shares("bare engine", engines, engineShares, engineLoadedShares);
    shares("window", windows, windowShares, windowLoadedShares);
    shares("window, started at once", windowsAtOnce, windowAtOnceShares, windowAtOnceLoadedShares);
    // A busy host only ever slows a run down, so the fastest run of each is
    // the nearest to what its code costs.
    const auto fastest = [](const std::vector<double> &rates) {
        return *std::max_element(rates.begin(), rates.end());
    };
    const double bestCeiling = fastest(ceilings);
    const double bestLoaded = fastest(loadedCeilings);
    printf("fastest runs: CPU ceiling %.2f photos/s, loaded ceiling %.2f photos/s\n", bestCeiling,
           bestLoaded);
    for (const auto &[what, rates] :
         {std::make_pair("bare engine", &engines), std::make_pair("window", &windows),
          std::make_pair("window, started at once", &windowsAtOnce)})
        printf("  %s: %.2f photos/s (%.1f %% of the ceiling, %.1f %% of the loaded ceiling)\n",
               what, fastest(*rates), 100 * fastest(*rates) / bestCeiling,
               100 * fastest(*rates) / bestLoaded);
    const double accurate = bench::median(accurates);
    const double accurateCeiling =
        measureAccurateCeiling(sample, accurateReference, *accurateRoad, describer);
    printf(
        "  accurate road, bare engine: %.2f photos/s (%.1f %% of its ceiling, %.1f %% of the "
        "standard road)\n",
        accurate, 100 * accurate / accurateCeiling, bench::median(accurateShares));
    if (parser.isSet("index")) measureIndex(settings, tree, workFolder, home.path() + "/out");
    if (parser.isSet("memory")) measureMemory(photos, home.path());
    return 0;
}

#include "bench_search.moc"
