// bench_search [options] PHOTO_SET
//
// Speed and memory of whole searches on this machine, as medians over
// repeated runs:
//   - photos per second of a search run by the real window (offscreen
//     platform, its event pump included) and of the bare pipeline (the same
//     operations in a loop, without the window), and their ratio;
//   - the time of each stage of the bare pipeline per photo size;
//   - the cost of entering a search (listing, model, cascade, reference);
//   - peak memory (VmHWM) of a window search over 100 and over 1,000 photos,
//     each in a fresh process;
//   - listPhotos on a tree of 100,000 files;
//   - the time from process start to a shown window.
// PHOTO_SET is a folder made by scripts/make_bench_photos.sh. The program
// works in the run folder (cascade and model file by bare name) and in a
// scratch HOME, so the user's stored reference face is never touched.
//
// By default the process is set up as main() sets up the program: one BLAS
// thread, large freed buffers kept by the allocator, OpenCV's own threads.
// Each lever can be changed for a measurement: --cv-threads N,
// --blas-threads N, --malloc-default (glibc returns large buffers to the
// system at once). Child processes get the same settings.
//
// Single steps, for profiling and lever checks (in the run folder's terms):
//   bench_search [levers] --child decode PHOTO [REPEATS]
//   bench_search [levers] --child detect PHOTO [REPEATS]
//   bench_search [levers] --child describe PHOTO [REPEATS]

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "faces/matchrule.h"
#include "run/copyphoto.h"
#include "run/photolist.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Comparable between processes: the parent starts a child at one reading and
// the child reports another.
long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double minimum(const std::vector<double> &values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

double maximum(const std::vector<double> &values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

// kB from /proc/self/status, e.g. "VmHWM" (peak resident size).
long statusKb(const char *field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ')[0].toLong();
    }
    return -1;
}

// ---------------------------------------------------------------- options

struct Options {
    QString photoSet;
    QString runDir = QStringLiteral(SORTIVO_RUN_DIR);
    QString reference = QStringLiteral(SORTIVO_SOURCE_DIR "/tests/data/faces/obama/fr__obama.jpg");
    int photos = 60;
    int runs = 3;
    QList<int> memoryCounts{100, 1000};
    bool memorySmall = false;
    int listFiles = 100000;
    int startupRuns = 5;
    // Levers.
    int cvThreads = -1;
    int blasThreads = 1;
    bool mallocKeep = true;
    // Internal: a measurement in a fresh process.
    QString child;
    QStringList childArgs;
};

void usage() {
    std::fprintf(
        stderr,
        "usage: bench_search [options] PHOTO_SET\n"
        "  --photos N          photos per speed run, spread over the sizes (60)\n"
        "  --runs N            repeats of the window and the bare run (3)\n"
        "  --memory LIST       photo counts of the memory runs, comma-separated, or none "
        "(100,1000)\n"
        "  --memory-small      memory runs on 320 x 240 copies of the photos (quicker)\n"
        "  --list-files N      files in the listing tree, 0 to skip (100000)\n"
        "  --startup-runs N    process starts to time, 0 to skip (5)\n"
        "  --quick             --photos 12 --runs 3 --memory-small\n"
        "  --run-dir DIR       folder with the cascade and the model file (%s)\n"
        "  --reference FILE    reference photo with one face (the obama fixture)\n"
        "  --cv-threads N      cv::setNumThreads(N) (default: OpenCV's own)\n"
        "  --blas-threads N    BLAS threads for the descriptors (1, as the program)\n"
        "  --malloc-default    glibc's default allocator settings instead of the program's\n"
        "  --malloc-keep       the program's: large freed buffers stay (the default)\n",
        SORTIVO_RUN_DIR);
}

bool parseOptions(int argc, char **argv, Options &options) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        auto number = [&](int &target) {
            if (!hasValue) return false;
            bool ok = false;
            target = args[++i].toInt(&ok);
            return ok && target >= 0;
        };
        if (arg == "--photos") {
            if (!number(options.photos) || options.photos < 1) return false;
        } else if (arg == "--runs") {
            if (!number(options.runs) || options.runs < 1) return false;
        } else if (arg == "--memory" && hasValue) {
            options.memoryCounts.clear();
            const QString list = args[++i];
            if (list != "none") {
                for (const QString &part : list.split(',')) {
                    bool ok = false;
                    const int count = part.toInt(&ok);
                    if (!ok || count < 1) return false;
                    options.memoryCounts << count;
                }
            }
        } else if (arg == "--memory-small") {
            options.memorySmall = true;
        } else if (arg == "--list-files") {
            if (!number(options.listFiles)) return false;
        } else if (arg == "--startup-runs") {
            if (!number(options.startupRuns)) return false;
        } else if (arg == "--quick") {
            options.photos = 12;
            options.runs = 3;
            options.memorySmall = true;
        } else if (arg == "--run-dir" && hasValue) {
            options.runDir = args[++i];
        } else if (arg == "--reference" && hasValue) {
            options.reference = QFileInfo(args[++i]).absoluteFilePath();
        } else if (arg == "--cv-threads") {
            if (!number(options.cvThreads)) return false;
        } else if (arg == "--blas-threads") {
            if (!number(options.blasThreads) || options.blasThreads < 1) return false;
        } else if (arg == "--malloc-default" || arg == "--malloc-keep") {
            options.mallocKeep = arg == "--malloc-keep";
        } else if (arg == "--child" && hasValue) {
            options.child = args[++i];
            options.childArgs = args.mid(i + 1);
            return true;
        } else if (!arg.startsWith('-') && options.photoSet.isEmpty()) {
            options.photoSet = QFileInfo(arg).absoluteFilePath();
        } else {
            return false;
        }
    }
    return !options.photoSet.isEmpty();
}

// The lever options again, for the child processes.
QStringList leverArguments(const Options &options) {
    QStringList args{"--run-dir", options.runDir};
    if (options.cvThreads >= 0) args << "--cv-threads" << QString::number(options.cvThreads);
    args << "--blas-threads" << QString::number(options.blasThreads);
    if (!options.mallocKeep) args << "--malloc-default";
    return args;
}

void setBlasThreads(int threads) {
    if (threads == 1) {
        useSingleBlasThread();  // what the program does
        return;
    }
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads")))
        set(threads);
}

int blasThreads() {
    using GetThreads = int (*)();
    auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    return get ? get() : -1;
}

void applyLevers(const Options &options) {
    if (options.mallocKeep) {
        // As main() does: buffers up to 256 MiB come from the heap and stay
        // there when freed.
        mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    }
    setBlasThreads(options.blasThreads);
    if (options.cvThreads >= 0) cv::setNumThreads(options.cvThreads);
}

QString leverSummary(const Options &options) {
    return QStringLiteral("OpenCV threads %1, BLAS threads %2, allocator %3")
        .arg(cv::getNumThreads())
        .arg(blasThreads())
        .arg(options.mallocKeep ? "keeps large freed buffers (mallopt, as the program)"
                                : "glibc default");
}

// ---------------------------------------------------------------- files

// A hard link where the file system allows it, a copy otherwise.
bool linkOrCopy(const QString &from, const QString &to) {
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

QString sizeKey(int width, int height) { return QStringLiteral("%1x%2").arg(width).arg(height); }

// The photos of the set taken from its folders (one per size) in turn, so
// that any first part of the list mixes the sizes evenly.
QStringList interleavedPhotos(const QString &set) {
    std::map<QString, QStringList> groups;
    for (const QFileInfo &entry : listPhotos(set)) groups[entry.path()] << entry.filePath();
    QStringList photos;
    for (int row = 0;; ++row) {
        bool any = false;
        for (const auto &[folder, members] : groups) {
            if (row >= members.size()) continue;
            photos << members[row];
            any = true;
        }
        if (!any) return photos;
    }
}

// The first `count` photos of the mixed list, linked into `target` with their
// folder names kept.
bool makeSpeedSubset(const QString &set, int count, const QString &target) {
    const QStringList photos = interleavedPhotos(set);
    if (photos.size() < count) return false;
    for (int i = 0; i < count; ++i) {
        const QFileInfo photo(photos[i]);
        const QString subfolder = target + "/" + QFileInfo(photo.path()).fileName();
        QDir().mkpath(subfolder);
        if (!linkOrCopy(photo.filePath(), subfolder + "/" + photo.fileName())) return false;
    }
    return true;
}

// `count` photos in folders of 100, cycling through the set; the names repeat
// from one folder to the next as the cycle comes round. With `small`, 320 x 240
// copies of the set's photos are used instead.
bool makeMemoryTree(const QString &set, int count, bool small, const QString &scratch,
                    const QString &target) {
    QStringList photos = interleavedPhotos(set);
    if (photos.isEmpty()) return false;
    if (small) {
        const QString smallFolder = scratch + "/small-photos";
        QStringList smallPhotos;
        QDir().mkpath(smallFolder);
        for (const QString &photo : photos) {
            const QString copy = smallFolder + "/" + QFileInfo(photo).path().section('/', -1) +
                                 "_" + QFileInfo(photo).fileName();
            if (!QFileInfo::exists(copy)) {
                cv::Mat picture = cv::imread(localPath(photo), cv::IMREAD_COLOR);
                cv::Mat reduced;
                cv::resize(picture, reduced, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
                if (!cv::imwrite(localPath(copy), reduced)) return false;
            }
            smallPhotos << copy;
        }
        photos = smallPhotos;
    }
    for (int i = 0; i < count; ++i) {
        const QString folder = target + QStringLiteral("/part%1").arg(i / 100, 2, 10, QChar('0'));
        if (i % 100 == 0) QDir().mkpath(folder);
        const int index = i % photos.size();
        // Unique within a folder; the same again when the cycle comes round.
        const QString name =
            folder +
            QStringLiteral("/%1_").arg(photos.size() < 100 ? i : index, 4, 10, QChar('0')) +
            QFileInfo(photos[index]).fileName();
        const QString photo = photos[index];
        if (!linkOrCopy(photo, name)) return false;
    }
    return true;
}

void readWhole(const QString &folder) {
    for (const QFileInfo &entry : listPhotos(folder)) {
        QFile file(entry.filePath());
        if (file.open(QIODevice::ReadOnly)) file.readAll();
    }
}

// ---------------------------------------------------------------- window

// Answers the dialogs of the window as a user would: the file dialog of the
// reference button gets the reference photo, every message box is closed
// with OK. Watching Show events (not polling) gives the moment the
// completion box appears exactly.
class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(QString referencePhoto) : referencePhoto_(std::move(referencePhoto)) {
        qApp->installEventFilter(this);
    }
    ~DialogAnswerer() override { qApp->removeEventFilter(this); }

    struct SeenBox {
        QString title;
        QString text;
        Clock::time_point shownAt;
    };
    QVector<SeenBox> boxes;
    QStringList problems;

protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        if (event->type() != QEvent::Show || !object->isWidgetType()) return false;
        auto *widget = static_cast<QWidget *>(object);
        if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            boxes.append({box->windowTitle(), box->text(), Clock::now()});
            QPointer<QMessageBox> guard(box);
            QTimer::singleShot(0, box, [guard] {
                if (guard) guard->done(0);
            });
        } else if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
            QPointer<QFileDialog> guard(dialog);
            const QString photo = referencePhoto_;
            QTimer::singleShot(0, dialog, [this, guard, photo] {
                if (!guard) return;
                auto *edit = guard->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                if (!edit) {
                    problems << QStringLiteral("file dialog without a file name field");
                    static_cast<QDialog *>(guard.data())->reject();
                    return;
                }
                edit->setText(photo);
                static_cast<QDialog *>(guard.data())->accept();
            });
        }
        return false;
    }

private:
    QString referencePhoto_;
};

// Keeps the browser closed: the completion opens the product site.
class UrlSink : public QObject {
    Q_OBJECT
public slots:
    void openUrl(const QUrl &) { ++opened; }

public:
    int opened = 0;
};

// Times the events the application delivers while `counting` is set, by
// type, counting only outermost deliveries: what the window does between
// photos (its event pump) that the bare pipeline does not.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override {
        if (!counting || depth_ > 0) {
            ++depth_;
            const bool result = QApplication::notify(receiver, event);
            --depth_;
            return result;
        }
        const int type = event->type();
        ++depth_;
        const Clock::time_point start = Clock::now();
        const bool result = QApplication::notify(receiver, event);
        msByType[type] += msSince(start);
        --depth_;
        return result;
    }

    bool counting = false;
    std::map<int, double> msByType;

private:
    int depth_ = 0;
};

template <typename T>
T *childOf(QWidget &window, const char *name) {
    T *child = window.findChild<T *>(QString::fromLatin1(name));
    if (!child) {
        std::fprintf(stderr, "bench_search: the window has no %s\n", name);
        std::exit(1);
    }
    return child;
}

struct WindowRun {
    double seconds = 0;  // start button to completion box
    QString problem;     // empty when the search completed as expected
    long peakKbBefore = 0;
};

// One complete search through a freshly built window, as a user drives it:
// reference photo through its button and file dialog, both folder fields,
// the start button, and the completion box.
WindowRun windowSearch(const QString &photoFolder, const QString &outputFolder,
                       const QString &referencePhoto) {
    WindowRun run;
    DialogAnswerer answerer(referencePhoto);
    Widget window;
    window.show();
    QCoreApplication::processEvents();

    childOf<QPushButton>(window, "btn_image")->click();
    if (!answerer.boxes.isEmpty() || !answerer.problems.isEmpty()) {
        run.problem = QStringLiteral("choosing the reference photo gave a message: %1 %2")
                          .arg(answerer.boxes.isEmpty() ? QString() : answerer.boxes[0].text,
                               answerer.problems.join(", "));
        return run;
    }
    childOf<QLineEdit>(window, "lineEditInput")->setText(photoFolder);
    childOf<QLineEdit>(window, "lineEditOutput")->setText(outputFolder);
    QCoreApplication::processEvents();
    run.peakKbBefore = statusKb("VmHWM");

    const Clock::time_point start = Clock::now();
    childOf<QPushButton>(window, "btn_start")->click();
    const QString completed = messages::text(messages::completedTitle);
    if (answerer.boxes.size() != 1 || answerer.boxes[0].title != completed) {
        QStringList seen;
        for (const auto &box : answerer.boxes) seen << box.title + ": " + box.text;
        run.problem = QStringLiteral("expected one completion box, saw: %1").arg(seen.join(" | "));
        return run;
    }
    run.seconds = std::chrono::duration<double>(answerer.boxes[0].shownAt - start).count();
    return run;
}

// ---------------------------------------------------------------- bare pipeline

struct StageTimes {
    double decode = 0, reduce = 0, detect = 0, describe = 0, copy = 0, show = 0;
    double network = 0;  // the descriptor network alone, part of describe
    int faces = 0, chips = 0, matches = 0;
    double total() const { return decode + reduce + detect + describe + copy + show; }
};

struct BareRun {
    double seconds = 0;
    double list = 0, cascade = 0, reference = 0;         // entry, ms
    std::vector<std::pair<QString, StageTimes>> photos;  // by photo size
    QString problem;
};

// The search's own operations in a loop, in the order the window runs them,
// without the window: no log pane, no image windows, no event pump.
BareRun bareSearch(const QString &photoFolder, const QString &outputFolder,
                   const QString &storedFace) {
    BareRun run;
    const Clock::time_point start = Clock::now();
    Clock::time_point step = start;

    const QFileInfoList photos = listPhotos(photoFolder);
    run.list = msSince(step);
    try {
        loadDescriptorNet();
    } catch (const std::exception &error) {
        run.problem = QStringLiteral("model file: %1").arg(error.what());
        return run;
    }
    step = Clock::now();
    cv::CascadeClassifier classifier;
    if (!loadFaceCascade(classifier)) {
        run.problem = QStringLiteral("cascade file did not load");
        return run;
    }
    run.cascade = msSince(step);
    step = Clock::now();
    FaceDescriptor reference;
    try {
        const cv::Mat shown = cv::imread(localPath(storedFace), cv::IMREAD_COLOR);
        if (shown.empty()) throw std::runtime_error("unreadable");
        reference = describeFaceChip(loadReferenceChip(localPath(storedFace)));
    } catch (const std::exception &error) {
        run.problem = QStringLiteral("stored reference face: %1").arg(error.what());
        return run;
    }
    run.reference = msSince(step);

    for (const QFileInfo &entry : photos) {
        const QString photoPath = entry.filePath();
        StageTimes times;
        QString key;
        cv::Mat reduced;
        PhotoMatch match;
        try {
            step = Clock::now();
            const cv::Mat photo = cv::imread(localPath(photoPath), cv::IMREAD_COLOR);
            times.decode = msSince(step);
            if (photo.empty() || reducesToNothing(photo)) continue;
            key = sizeKey(photo.cols, photo.rows);
            step = Clock::now();
            reduced = reducePhoto(photo);
            times.reduce = msSince(step);
            step = Clock::now();
            const FaceList faces = detectFaces(classifier, reduced);
            times.detect = msSince(step);
            times.faces = static_cast<int>(faces.size());
            step = Clock::now();
            match = examinePhoto(reduced, faces, reference, [&times](const FaceChip &chip) {
                const Clock::time_point networkStart = Clock::now();
                FaceDescriptor descriptor = describeFaceChip(chip);
                times.network += msSince(networkStart);
                ++times.chips;
                return descriptor;
            });
            times.describe = msSince(step);
        } catch (const std::exception &) {
            continue;
        }
        step = Clock::now();
        if (match.matched) {
            ++times.matches;
            const CopyTarget target = chooseCopyTarget(photoPath, outputFolder, entry.fileName());
            if (!target.alreadyThere) copyPhoto(photoPath, target.destination, false);
        }
        times.copy = msSince(step);
        step = Clock::now();
        {
            const QImage image = Widget::matToQImage(reduced);
            const QPixmap pixmap = QPixmap::fromImage(image);
            if (pixmap.isNull()) run.problem = QStringLiteral("empty preview");
        }
        times.show = msSince(step);
        run.photos.emplace_back(key, times);
    }
    run.seconds = msSince(start) / 1000.0;
    return run;
}

// The reference face as the reference button stores it, for the bare runs.
QString storeReferenceFace(const QString &referencePhoto, const QString &home) {
    DialogAnswerer answerer(referencePhoto);
    Widget window;
    childOf<QPushButton>(window, "btn_image")->click();
    const QString stored = home + "/Documents/Sortivo/myface.jpg";
    return QFileInfo::exists(stored) ? stored : QString();
}

// ---------------------------------------------------------------- children

void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &message) {
    // The search prints one distance per face, and the offscreen platform
    // warns about window sizes; keep the report readable.
    if (type == QtDebugMsg || message.contains(QLatin1String("propagateSizeHints"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

void prepareQtEnvironment() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QPA_PLATFORMTHEME", QByteArray());
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

// Start-up as main() does it, until the window has been painted once.
int childStartup(int argc, char **argv, long long mainEntered) {
    QApplication application(argc, argv);
    qInstallMessageHandler(quietDebug);
    Widget window;
    long long shownAt = 0;
    struct PaintWatch : QObject {
        long long *shownAt;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint && *shownAt == 0) {
                // Taken once the first paint is through.
                QTimer::singleShot(0, [this] {
                    *shownAt = monotonicNs();
                    QCoreApplication::quit();
                });
                *shownAt = -1;
            }
            return false;
        }
    } watch;
    watch.shownAt = &shownAt;
    window.installEventFilter(&watch);
    window.show();
    QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    const int result = application.exec();
    if (result != 0 || shownAt <= 0) return 1;
    std::printf("shown %lld main %lld\n", shownAt, mainEntered);
    return 0;
}

// One window search over a folder; prints the peak memory.
int childMemory(int argc, char **argv, const Options &options) {
    if (options.childArgs.size() != 2) return 2;
    QApplication application(argc, argv);
    qInstallMessageHandler(quietDebug);
    UrlSink sink;
    QDesktopServices::setUrlHandler("https", &sink, "openUrl");
    QDesktopServices::setUrlHandler("http", &sink, "openUrl");
    // The resident size over the run, read between photos (in the event pump),
    // shows whether anything grows with the number of photos.
    std::vector<long> residentKb;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&residentKb] { residentKb.push_back(statusKb("VmRSS")); });
    sampler.start(1000);
    const WindowRun run =
        windowSearch(options.childArgs[0], options.childArgs[1], options.reference);
    sampler.stop();
    if (!run.problem.isEmpty()) {
        std::fprintf(stderr, "bench_search: %s\n", qPrintable(run.problem));
        return 1;
    }
    // Ten samples spread over the run, in MiB, on stderr for the reader.
    QStringList trace;
    for (size_t i = 0; i < 10 && !residentKb.empty(); ++i)
        trace << QString::number(residentKb[i * residentKb.size() / 10] / 1024);
    std::fprintf(stderr, "resident MiB during the run: %s\n", qPrintable(trace.join(' ')));
    std::printf("memory before %ld peak %ld rss %ld seconds %.1f\n", run.peakKbBefore,
                statusKb("VmHWM"), statusKb("VmRSS"), run.seconds);
    return 0;
}

// Detection of one photo as the search does it, step by step, for profiling
// (callgrind) and for timing its parts: --child detect PHOTO [REPEATS].
int childDetect(const Options &options) {
    if (options.childArgs.isEmpty() || options.childArgs.size() > 2) return 2;
    const int repeats = options.childArgs.size() == 2 ? options.childArgs[1].toInt() : 1;
    cv::CascadeClassifier classifier;
    if (!loadFaceCascade(classifier) || repeats < 1) return 1;
    const cv::Mat photo = cv::imread(localPath(options.childArgs[0]), cv::IMREAD_COLOR);
    if (photo.empty()) return 1;
    const cv::Mat reduced = reducePhoto(photo);
    std::vector<double> grey, equalise, cascade, whole;
    FaceList faces;
    for (int i = 0; i < repeats; ++i) {
        // The steps of detectFaces, timed one by one.
        Clock::time_point step = Clock::now();
        cv::Mat image;
        cv::cvtColor(reduced, image, cv::COLOR_BGR2GRAY);
        grey.push_back(msSince(step));
        step = Clock::now();
        cv::equalizeHist(image, image);
        equalise.push_back(msSince(step));
        step = Clock::now();
        FaceList found;
        classifier.detectMultiScale(image, found, 1.2, 3, 0, cv::Size(20, 20), cv::Size(0, 0));
        cascade.push_back(msSince(step));
        step = Clock::now();
        faces = detectFaces(classifier, reduced);
        whole.push_back(msSince(step));
        if (found != faces) {
            std::fprintf(stderr, "bench_search: the steps found other faces than detectFaces\n");
            return 1;
        }
    }
    std::printf("%dx%d reduced to %dx%d: %zu faces\n", photo.cols, photo.rows, reduced.cols,
                reduced.rows, faces.size());
    if (repeats > 1)
        std::printf(
            "median ms of %d: grey %.2f, equalise %.2f, detectMultiScale %.1f; "
            "detectFaces %.1f\n",
            repeats, median(grey), median(equalise), median(cascade), median(whole));
    return 0;
}

// Decoding one photo again and again: --child decode PHOTO [REPEATS].
int childDecode(const Options &options) {
    if (options.childArgs.isEmpty() || options.childArgs.size() > 2) return 2;
    const int repeats = options.childArgs.size() == 2 ? options.childArgs[1].toInt() : 9;
    if (repeats < 1) return 2;
    std::vector<double> times;
    cv::Mat photo;
    for (int i = 0; i < repeats; ++i) {
        photo.release();  // the search frees each photo before the next
        const Clock::time_point start = Clock::now();
        photo = cv::imread(localPath(options.childArgs[0]), cv::IMREAD_COLOR);
        times.push_back(msSince(start));
    }
    if (photo.empty()) return 1;
    std::printf("%dx%d: imread median %.1f ms of %d (%.1f to %.1f)\n", photo.cols, photo.rows,
                median(times), repeats, minimum(times), maximum(times));
    return 0;
}

// The first face of a photo, cut and described again and again:
// --child describe PHOTO [REPEATS].
int childDescribe(const Options &options) {
    if (options.childArgs.isEmpty() || options.childArgs.size() > 2) return 2;
    const int repeats = options.childArgs.size() == 2 ? options.childArgs[1].toInt() : 15;
    cv::CascadeClassifier classifier;
    if (!loadFaceCascade(classifier) || repeats < 1) return 1;
    const cv::Mat photo = cv::imread(localPath(options.childArgs[0]), cv::IMREAD_COLOR);
    if (photo.empty()) return 1;
    const cv::Mat reduced = reducePhoto(photo);
    const FaceList faces = detectFaces(classifier, reduced);
    if (faces.empty()) return 1;
    loadDescriptorNet();
    std::vector<double> cut, describe;
    FaceDescriptor descriptor;
    for (int i = 0; i < repeats; ++i) {
        Clock::time_point step = Clock::now();
        const CandidateChip candidate = makeFaceChip(reduced, faces[0]);
        cut.push_back(msSince(step));
        step = Clock::now();
        descriptor = describeFaceChip(candidate.chip);
        describe.push_back(msSince(step));
    }
    std::printf(
        "BLAS threads %d: makeFaceChip %.2f ms, describeFaceChip median %.1f ms of %d "
        "(%.1f to %.1f)\n",
        blasThreads(), median(cut), median(describe), repeats, minimum(describe),
        maximum(describe));
    return 0;
}

// Shared libraries mapped into this process, counted from /proc/self/maps.
int loadedLibraries() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return -1;
    QSet<QByteArray> libraries;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash >= 0 && line.contains(".so")) libraries.insert(line.mid(slash));
    }
    return libraries.size();
}

QString childProgram() { return QCoreApplication::applicationFilePath(); }

// ---------------------------------------------------------------- report

struct SizeSummary {
    // Median over runs of the mean per photo.
    StageTimes perPhoto;
    int photos = 0;
};

std::map<QString, SizeSummary> summariseStages(const std::vector<BareRun> &runs) {
    std::map<QString, std::vector<StageTimes>> means;  // one mean per run
    std::map<QString, int> counts;
    for (const BareRun &run : runs) {
        std::map<QString, std::pair<StageTimes, int>> sums;
        auto add = [&sums](const QString &key, const StageTimes &t) {
            auto &[sum, n] = sums[key];
            sum.decode += t.decode;
            sum.reduce += t.reduce;
            sum.detect += t.detect;
            sum.describe += t.describe;
            sum.copy += t.copy;
            sum.show += t.show;
            sum.network += t.network;
            sum.faces += t.faces;
            sum.chips += t.chips;
            sum.matches += t.matches;
            ++n;
        };
        for (const auto &[key, times] : run.photos) {
            add(key, times);
            add(QStringLiteral("all"), times);
        }
        for (const auto &[key, sumAndCount] : sums) {
            const auto &[sum, n] = sumAndCount;
            StageTimes mean = sum;
            for (double *field : {&mean.decode, &mean.reduce, &mean.detect, &mean.describe,
                                  &mean.copy, &mean.show, &mean.network})
                *field /= n;
            means[key].push_back(mean);
            counts[key] = n;
        }
    }
    std::map<QString, SizeSummary> result;
    for (const auto &[key, list] : means) {
        SizeSummary summary;
        summary.photos = counts[key];
        auto pick = [&list](double StageTimes::*field) {
            std::vector<double> values;
            for (const StageTimes &t : list) values.push_back(t.*field);
            return median(values);
        };
        summary.perPhoto.decode = pick(&StageTimes::decode);
        summary.perPhoto.reduce = pick(&StageTimes::reduce);
        summary.perPhoto.detect = pick(&StageTimes::detect);
        summary.perPhoto.describe = pick(&StageTimes::describe);
        summary.perPhoto.copy = pick(&StageTimes::copy);
        summary.perPhoto.show = pick(&StageTimes::show);
        summary.perPhoto.network = pick(&StageTimes::network);
        // Counts are the same in every run.
        summary.perPhoto.faces = list.front().faces;
        summary.perPhoto.chips = list.front().chips;
        summary.perPhoto.matches = list.front().matches;
        result[key] = summary;
    }
    return result;
}

// Largest photos first, then the column of all photos.
QStringList sizeColumns(const std::map<QString, SizeSummary> &stages) {
    QStringList keys;
    for (const auto &[key, summary] : stages)
        if (key != "all") keys << key;
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
        const auto pixels = [](const QString &key) {
            return key.section('x', 0, 0).toLongLong() * key.section('x', 1, 1).toLongLong();
        };
        return pixels(a) > pixels(b);
    });
    keys << QStringLiteral("all");
    return keys;
}

void printLine(const QString &line) { std::printf("%s\n", qPrintable(line)); }

}  // namespace

int main(int argc, char **argv) {
    // Everything before this point is the loader and static initialisation.
    const long long mainEntered = monotonicNs();
    Options options;
    if (!parseOptions(argc, argv, options) && options.child.isEmpty()) {
        usage();
        return 2;
    }
    applyLevers(options);
    // Paths given to a child are read from where it was started.
    for (QString &arg : options.childArgs) {
        if (QFileInfo::exists(arg)) arg = QFileInfo(arg).absoluteFilePath();
    }
    if (!QDir::setCurrent(options.runDir)) {
        std::fprintf(stderr, "bench_search: no run folder %s\n", qPrintable(options.runDir));
        return 1;
    }
    prepareQtEnvironment();
    // applyLevers has done what main() does first (one BLAS thread).
    if (options.child == "startup") return childStartup(argc, argv, mainEntered);
    if (options.child == "memory") return childMemory(argc, argv, options);
    if (options.child == "detect") return childDetect(options);
    if (options.child == "decode") return childDecode(options);
    if (options.child == "describe") return childDescribe(options);
    if (!options.child.isEmpty()) return 2;

    // A scratch HOME: the window stores the reference face under Documents.
    QTemporaryDir scratch(QDir::tempPath() + "/bench_search-XXXXXX");
    if (!scratch.isValid()) return 1;
    const QString home = scratch.filePath("home");
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DOCUMENTS_DIR");
    const QString runtime = scratch.filePath("runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    TimingApplication application(argc, argv);
    qInstallMessageHandler(quietDebug);
    UrlSink sink;
    QDesktopServices::setUrlHandler("https", &sink, "openUrl");
    QDesktopServices::setUrlHandler("http", &sink, "openUrl");

    if (!QFileInfo(options.photoSet).isDir() || listPhotos(options.photoSet).isEmpty()) {
        std::fprintf(stderr,
                     "bench_search: no photos in %s; make them with "
                     "scripts/make_bench_photos.sh %s\n",
                     qPrintable(options.photoSet), qPrintable(options.photoSet));
        return 1;
    }
    const QString loadAtStart = loadAverage();
    std::fprintf(stderr, "bench_search: %s; load average %s\n", qPrintable(leverSummary(options)),
                 qPrintable(loadAtStart));

    const QString storedFace = storeReferenceFace(options.reference, home);
    if (storedFace.isEmpty()) {
        std::fprintf(stderr, "bench_search: the reference photo %s gave no stored face\n",
                     qPrintable(options.reference));
        return 1;
    }

    // ------------------------------------------------ window and bare runs
    const QString subset = scratch.filePath("photos");
    if (!makeSpeedSubset(options.photoSet, options.photos, subset)) {
        std::fprintf(stderr, "bench_search: the set has fewer than %d photos\n", options.photos);
        return 1;
    }
    readWhole(subset);
    loadDescriptorNet();  // warms the page cache for the model file

    std::vector<double> windowRates, bareRates, ratios;
    std::vector<BareRun> bareRuns;
    int copiesSeen = -1;
    for (int run = 0; run < options.runs; ++run) {
        double windowSeconds = 0, bareSeconds = 0;
        // Alternate which goes first, so that drift in the load hits both.
        for (int turn = 0; turn < 2; ++turn) {
            const bool windowTurn = (turn == 0) == (run % 2 == 0);
            const QString output = scratch.filePath(QStringLiteral("out-%1-%2").arg(run).arg(turn));
            QDir().mkpath(output);
            if (windowTurn) {
                application.counting = true;
                const WindowRun result = windowSearch(subset, output, options.reference);
                application.counting = false;
                if (!result.problem.isEmpty()) {
                    std::fprintf(stderr, "bench_search: window run: %s\n",
                                 qPrintable(result.problem));
                    return 1;
                }
                windowSeconds = result.seconds;
            } else {
                BareRun result = bareSearch(subset, output, storedFace);
                if (!result.problem.isEmpty()) {
                    std::fprintf(stderr, "bench_search: bare run: %s\n",
                                 qPrintable(result.problem));
                    return 1;
                }
                bareSeconds = result.seconds;
                bareRuns.push_back(std::move(result));
            }
            // Both must have done the same work.
            const int copies = QDir(output).entryList(QDir::Files).size();
            if (copiesSeen >= 0 && copies != copiesSeen) {
                std::fprintf(stderr, "bench_search: one run copied %d photos, another %d\n",
                             copiesSeen, copies);
                return 1;
            }
            copiesSeen = copies;
            QDir(output).removeRecursively();
        }
        windowRates.push_back(options.photos / windowSeconds);
        bareRates.push_back(options.photos / bareSeconds);
        ratios.push_back(bareSeconds / windowSeconds);
        std::fprintf(stderr, "run %d: window %.1f s, bare %.1f s (load %s)\n", run + 1,
                     windowSeconds, bareSeconds, qPrintable(loadAverage()));
    }

    // ------------------------------------------------ entry costs
    std::vector<double> modelLoads;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point start = Clock::now();
        loadDescriptorNet();
        modelLoads.push_back(msSince(start));
    }

    // ------------------------------------------------ listing
    double listMs = 0;
    int listed = 0;
    if (options.listFiles > 0) {
        const QString tree = scratch.filePath("list-tree");
        const int perFolder = 1000;
        for (int i = 0; i < options.listFiles; ++i) {
            const QString folder = tree + QStringLiteral("/d%1/e%2")
                                              .arg(i / (perFolder * 10), 2, 10, QChar('0'))
                                              .arg(i / perFolder % 10);
            if (i % perFolder == 0) QDir().mkpath(folder);
            // Nine in ten are photo names, as in a photo library.
            const char *suffix = i % 10 == 9 ? ".txt" : (i % 10 == 8 ? ".png" : ".jpg");
            QFile file(folder + QStringLiteral("/IMG_%1").arg(i, 6, 10, QChar('0')) + suffix);
            if (!file.open(QIODevice::WriteOnly)) return 1;
        }
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            const Clock::time_point start = Clock::now();
            listed = listPhotos(tree).size();
            times.push_back(msSince(start));
        }
        listMs = median(times);
        QDir(tree).removeRecursively();
    }

    // ------------------------------------------------ start-up
    std::vector<double> startups, toMain;
    for (int i = 0; i < options.startupRuns; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const long long start = monotonicNs();
        child.start(childProgram(), leverArguments(options) << "--child"
                                                            << "startup");
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_search: the start-up child failed\n");
            return 1;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 4 || fields[0] != "shown") return 1;
        startups.push_back((fields[1].toLongLong() - start) / 1e6);
        toMain.push_back((fields[3].toLongLong() - start) / 1e6);
    }

    // ------------------------------------------------ memory
    struct MemoryRun {
        int photos;
        long before, peak, rss;
        double seconds;
    };
    std::vector<MemoryRun> memory;
    for (int count : options.memoryCounts) {
        const QString tree = scratch.filePath(QStringLiteral("memory-%1").arg(count));
        const QString output = scratch.filePath(QStringLiteral("memory-out-%1").arg(count));
        QDir().mkpath(output);
        if (!makeMemoryTree(options.photoSet, count, options.memorySmall, scratch.path(), tree))
            return 1;
        std::fprintf(stderr, "memory run over %d photos (load %s)\n", count,
                     qPrintable(loadAverage()));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(childProgram(), leverArguments(options)
                                        << "--reference" << options.reference << "--child"
                                        << "memory" << tree << output);
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_search: the memory child failed\n");
            return 1;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 9 || fields[0] != "memory") return 1;
        memory.push_back({count, fields[2].toLong(), fields[4].toLong(), fields[6].toLong(),
                          fields[8].toDouble()});
        QDir(tree).removeRecursively();
        QDir(output).removeRecursively();
    }

    // ------------------------------------------------ report
    const std::map<QString, SizeSummary> stages = summariseStages(bareRuns);
    const QStringList columns = sizeColumns(stages);
    char cpu[128] = "?";
    if (FILE *info = std::fopen("/proc/cpuinfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, info)) {
            if (std::strncmp(line, "model name", 10) == 0) {
                std::snprintf(cpu, sizeof cpu, "%s", std::strchr(line, ':') + 2);
                cpu[std::strcspn(cpu, "\n")] = 0;
                break;
            }
        }
        std::fclose(info);
    }
    printLine(QStringLiteral("Machine: %1, %2 cores; load average %3 at start, %4 at end.")
                  .arg(QString::fromLatin1(cpu))
                  .arg(sysconf(_SC_NPROCESSORS_ONLN))
                  .arg(loadAtStart, loadAverage()));
    printLine(QStringLiteral("Settings: %1.").arg(leverSummary(options)));
    printLine(QString());

    auto spread = [](const std::vector<double> &values) {
        return QStringLiteral("%1 to %2")
            .arg(minimum(values), 0, 'f', 2)
            .arg(maximum(values), 0, 'f', 2);
    };
    printLine(QStringLiteral("| Search of %1 photos, median of %2 runs | photos/s | s/photo | "
                             "range (photos/s) |")
                  .arg(options.photos)
                  .arg(options.runs));
    printLine("|---|---:|---:|---|");
    printLine(QStringLiteral("| Window (offscreen, event pump) | %1 | %2 | %3 |")
                  .arg(median(windowRates), 0, 'f', 2)
                  .arg(1 / median(windowRates), 0, 'f', 3)
                  .arg(spread(windowRates)));
    printLine(QStringLiteral("| Bare pipeline | %1 | %2 | %3 |")
                  .arg(median(bareRates), 0, 'f', 2)
                  .arg(1 / median(bareRates), 0, 'f', 3)
                  .arg(spread(bareRates)));
    printLine(QStringLiteral("| Window speed / bare speed | %1 % | | %2 to %3 % |")
                  .arg(100 * median(ratios), 0, 'f', 1)
                  .arg(100 * minimum(ratios), 0, 'f', 1)
                  .arg(100 * maximum(ratios), 0, 'f', 1));
    printLine(QString());
    {
        // Event handling of the window runs, per photo, biggest kinds first.
        std::vector<std::pair<double, int>> byType;
        double eventMs = 0;
        for (const auto &[type, ms] : application.msByType) {
            byType.emplace_back(ms, type);
            eventMs += ms;
        }
        std::sort(byType.rbegin(), byType.rend());
        const double photosRun = double(options.photos) * options.runs;
        QStringList top;
        const QMetaEnum names = QMetaEnum::fromType<QEvent::Type>();
        for (size_t i = 0; i < byType.size() && i < 4; ++i)
            top << QStringLiteral("%1 %2")
                       .arg(QString::fromLatin1(names.valueToKey(byType[i].second)))
                       .arg(byType[i].first / photosRun, 0, 'f', 1);
        printLine(QStringLiteral("Window runs: %1 ms of event handling per photo (%2), inside "
                                 "a pump of at least 10 ms.")
                      .arg(eventMs / photosRun, 0, 'f', 1)
                      .arg(top.join(", ")));
        printLine(QString());
    }

    QString header = "| Stage, ms per photo (bare pipeline) |";
    QString rule = "|---|";
    for (const QString &key : columns) {
        header += QStringLiteral(" %1 (%2) |")
                      .arg(key == "all" ? "all sizes" : key)
                      .arg(stages.at(key).photos);
        rule += "---:|";
    }
    printLine(header);
    printLine(rule);
    auto stageRow = [&](const QString &name, auto value) {
        QString row = "| " + name + " |";
        for (const QString &key : columns) row += " " + value(stages.at(key)) + " |";
        printLine(row);
    };
    auto ms = [](double value) { return QString::number(value, 'f', 1); };
    stageRow("decode (imread)", [&](const SizeSummary &s) { return ms(s.perPhoto.decode); });
    stageRow("reduce", [&](const SizeSummary &s) { return ms(s.perPhoto.reduce); });
    stageRow("detect", [&](const SizeSummary &s) { return ms(s.perPhoto.detect); });
    stageRow("describe (chips, network, compare)",
             [&](const SizeSummary &s) { return ms(s.perPhoto.describe); });
    stageRow("copy", [&](const SizeSummary &s) { return ms(s.perPhoto.copy); });
    stageRow("show (matToQImage, QPixmap)",
             [&](const SizeSummary &s) { return ms(s.perPhoto.show); });
    stageRow("**total**",
             [&](const SizeSummary &s) { return "**" + ms(s.perPhoto.total()) + "**"; });
    stageRow("network per chip", [&](const SizeSummary &s) {
        return s.perPhoto.chips ? ms(s.perPhoto.network * s.photos / s.perPhoto.chips)
                                : QString("-");
    });
    stageRow("faces found / described / matches", [](const SizeSummary &s) {
        return QStringLiteral("%1 / %2 / %3")
            .arg(s.perPhoto.faces)
            .arg(s.perPhoto.chips)
            .arg(s.perPhoto.matches);
    });
    printLine(QString());

    auto entryMedian = [&](double BareRun::*field) {
        std::vector<double> values;
        for (const BareRun &run : bareRuns) values.push_back(run.*field);
        return median(values);
    };
    printLine("| Search entry and start-up | ms |");
    printLine("|---|---:|");
    printLine(QStringLiteral("| list %1 photos | %2 |")
                  .arg(options.photos)
                  .arg(entryMedian(&BareRun::list), 0, 'f', 1));
    printLine(QStringLiteral("| model load (loadDescriptorNet), per entry | %1 |")
                  .arg(median(modelLoads), 0, 'f', 0));
    printLine(
        QStringLiteral("| cascade load | %1 |").arg(entryMedian(&BareRun::cascade), 0, 'f', 0));
    printLine(QStringLiteral("| reference face (read, describe) | %1 |")
                  .arg(entryMedian(&BareRun::reference), 0, 'f', 0));
    if (options.listFiles > 0)
        printLine(QStringLiteral("| listPhotos, tree of %1 files (%2 photos) | %3 |")
                      .arg(options.listFiles)
                      .arg(listed)
                      .arg(listMs, 0, 'f', 0));
    if (!startups.empty())
        printLine(QStringLiteral("| process start to shown window (median of %1; %2 to %3) | %4 |")
                      .arg(startups.size())
                      .arg(minimum(startups), 0, 'f', 0)
                      .arg(maximum(startups), 0, 'f', 0)
                      .arg(median(startups), 0, 'f', 0));
    if (!startups.empty())
        printLine(QStringLiteral("| of which: process start to main() (loading %1 libraries, "
                                 "static objects) | %2 |")
                      .arg(loadedLibraries())
                      .arg(median(toMain), 0, 'f', 0));
    printLine(QString());

    if (!memory.empty()) {
        printLine(QStringLiteral("| Peak memory of a window search (VmHWM, fresh process%1) | "
                                 "MiB | before the search | seconds |")
                      .arg(options.memorySmall ? ", 320 x 240 photos" : ""));
        printLine("|---|---:|---:|---:|");
        for (const MemoryRun &run : memory)
            printLine(QStringLiteral("| %1 photos | %2 | %3 | %4 |")
                          .arg(run.photos)
                          .arg(run.peak / 1024.0, 0, 'f', 1)
                          .arg(run.before / 1024.0, 0, 'f', 1)
                          .arg(run.seconds, 0, 'f', 0));
        if (memory.size() >= 2)
            printLine(QStringLiteral("| %1 photos / %2 photos | %3 % | | |")
                          .arg(memory.back().photos)
                          .arg(memory.front().photos)
                          .arg(100.0 * memory.back().peak / memory.front().peak, 0, 'f', 1));
    }
    return 0;
}

#include "bench_search.moc"
