// bench_accurate detect FOLDER
//   The accurate road's HOG scan on every photo below FOLDER, one thread, at
//   several enlargements of the reduced photo: faces found and milliseconds
//   per photo, against the own Haar detector; then the cost of landmarks,
//   chips and descriptors per face.
// bench_accurate chips FIXTURES [BENCH_SET]
//   Which chip source describes better: aligned chips cut from the reduced
//   photo or from the full-size photo. Every fixture photo of a person
//   (FIXTURES/<person>/...) that the accurate reference rule accepts is the
//   reference in turn; the fixture photos, or the camera-size photos
//   scripts/make_bench_photos.sh made from them, are searched with the
//   accurate road's rule (every face). People come from FIXTURES/SOURCES.md.
//   Prints found and wrong photos per chip source and threshold.
// bench_accurate road FOLDER
//   The accurate road's steps as a search worker runs them on every photo
//   below FOLDER, one thread: the one-time loads, then decode and reduce,
//   the HOG scan, landmarks and chips, and describing every face, in CPU
//   milliseconds. Small enough to run under callgrind for an exact profile.
// bench_accurate scans FOLDER [MODULE]
//   Every photo below FOLDER as the accurate road scans it (reduced, grey,
//   enlarged), scanned by the portable build, the AVX2 module's build of
//   dlib's scan and the own scan, and by dlib's scan of another module file
//   (an earlier build's) when given: photos where any list of faces differs
//   from the portable one, photos where the own scan's check finds a feature
//   or filter output other than dlib's, and the CPU milliseconds of the
//   module's two scans.
// All work in the run folder (the model file).
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QRegularExpression>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "faces/accurateroad.h"
#include "faces/cascadedetector.h"
#include "faces/facedescriptor.h"
#include "faces/facefinder.h"
#include "faces/hogscan.h"
#include "faces/matchrule.h"
#include "faces/photoanalysis.h"
#include "reference/referencephoto.h"
#include "run/photolist.h"
#include "tools/benchcommon.h"

using namespace sortivo;

namespace {

const double upscales[] = {1.0, 1.25, 1.5, 1.75, 2.0};

int detect(const QString &folder) {
    const QFileInfoList photos =
        listPhotoTree(folder, QString(), {}, AccurateRoad().photoNameFilters()).photos;
    FaceFinder haar;
    if (!haar.load()) return 1;
    haar.checkOwnDetector();
    const SharedLandmarkModel landmarks = loadLandmarkModel(findLandmarkModel(QString()));
    FaceDescriber describer;
    describer.load();

    std::map<double, std::vector<double>> times;
    std::map<double, int> faces, small;
    std::vector<double> decodeTimes, haarTimes, chipFullTimes, chipReducedTimes, describeTimes;
    int haarFaces = 0, chippedFaces = 0;
    for (const QFileInfo &photo : photos) {
        auto start = bench::Clock::now();
        const cv::Mat full = readPhoto(photo.filePath());
        decodeTimes.push_back(bench::msSince(start));
        if (full.empty() || reducesToNothing(full)) continue;
        const cv::Mat reduced = reducePhoto(full);
        start = bench::Clock::now();
        haarFaces += static_cast<int>(haar.find(reduced).size());
        haarTimes.push_back(bench::msSince(start));
        FaceList chosen;
        for (double upscale : upscales) {
            start = bench::Clock::now();
            const FaceList found = findFacesHog(reduced, upscale);
            times[upscale].push_back(bench::msSince(start));
            faces[upscale] += static_cast<int>(found.size());
            for (const cv::Rect &face : found) small[upscale] += face.width < 80;
            if (upscale == accurateUpscale) chosen = found;
        }
        if (chosen.empty()) continue;
        start = bench::Clock::now();
        const auto fullChips = alignedFaceChips(full, chosen, reduced.size(), *landmarks);
        chipFullTimes.push_back(bench::msSince(start) / chosen.size());
        start = bench::Clock::now();
        alignedFaceChips(reduced, chosen, reduced.size(), *landmarks);
        chipReducedTimes.push_back(bench::msSince(start) / chosen.size());
        start = bench::Clock::now();
        for (const CandidateChip &chip : fullChips) describer.describe(chip.chip);
        describeTimes.push_back(bench::msSince(start) / chosen.size());
        chippedFaces += static_cast<int>(chosen.size());
    }
    const double count = static_cast<double>(photos.size());
    printf("%d photos; decode %.1f ms (median); own Haar detector: %d faces, %.1f ms/photo\n",
           int(photos.size()), bench::median(decodeTimes), haarFaces,
           std::accumulate(haarTimes.begin(), haarTimes.end(), 0.0) / count);
    printf("HOG on the reduced photo enlarged  faces  under 80 px  ms/photo (mean)  median\n");
    for (double upscale : upscales)
        printf("  x%-4.2f %33d %12d %16.1f %7.1f\n", upscale, faces[upscale], small[upscale],
               std::accumulate(times[upscale].begin(), times[upscale].end(), 0.0) / count,
               bench::median(times[upscale]));
    printf(
        "per face (x%.2f, %d faces): landmarks+chip from the full photo %.2f ms, from the "
        "reduced photo %.2f ms; descriptor %.1f ms\n",
        accurateUpscale, chippedFaces, bench::median(chipFullTimes),
        bench::median(chipReducedTimes), bench::median(describeTimes));
    return 0;
}

// CPU time of this thread: a busy neighbour on the other core does not count.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

int road(const QString &folder) {
    const QFileInfoList photos =
        listPhotoTree(folder, QString(), {}, AccurateRoad().photoNameFilters()).photos;
    double start = threadCpuMs();
    const SharedLandmarkModel landmarks = loadLandmarkModel(findLandmarkModel(QString()));
    const double landmarkLoad = threadCpuMs() - start;
    start = threadCpuMs();
    FaceDescriber describer;
    describer.load();
    const double networkLoad = threadCpuMs() - start;
    start = threadCpuMs();
    checkOwnHogScan(QString::fromLatin1(detectorCheckImageName));
    findFacesHog(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(128)));
    const double detectorLoad = threadCpuMs() - start;
    printf(
        "once per process: landmark model %.0f ms, network %.0f ms, HOG detector and its check "
        "%.0f ms (%s)\n",
        landmarkLoad, networkLoad, detectorLoad,
        usingOwnHogScan()    ? "own scan"
        : usingAvx2HogScan() ? "AVX2"
                             : "portable");

    double decode = 0, scan = 0, chips = 0, describe = 0;
    int examined = 0, faces = 0;
    for (const QFileInfo &photo : photos) {
        start = threadCpuMs();
        const PhotoAnalysis analysis =
            decodeReducedPhotoScaled(photo.filePath(), AccurateRoad().photoFormats());
        decode += threadCpuMs() - start;
        if (analysis.verdict != PhotoVerdict::Examined) continue;
        ++examined;
        start = threadCpuMs();
        const FaceList found = findFacesHog(analysis.reduced);
        scan += threadCpuMs() - start;
        start = threadCpuMs();
        const std::vector<CandidateChip> cut =
            alignedFaceChips(analysis.reduced, found, analysis.reduced.size(), *landmarks);
        chips += threadCpuMs() - start;
        start = threadCpuMs();
        for (const CandidateChip &chip : cut) describer.describe(chip.chip);
        describe += threadCpuMs() - start;
        faces += static_cast<int>(found.size());
    }
    const double total = decode + scan + chips + describe;
    printf("%d photos, %d faces; CPU ms per photo, one thread:\n", examined, faces);
    const std::pair<const char *, double> steps[] = {{"decode and reduce", decode},
                                                     {"HOG scan (grey, enlarge, scan)", scan},
                                                     {"landmarks and chips", chips},
                                                     {"describe every face", describe},
                                                     {"total", total}};
    for (const auto &[name, ms] : steps)
        printf("  %-32s %8.1f  %5.1f %%\n", name, ms / std::max(examined, 1),
               100 * ms / std::max(total, 1e-9));
    return 0;
}

struct Described {
    QStringList people;  // on the photo
    QString source;      // the fixture file it was made from
    std::vector<FaceDescriptor> fromFull, fromReduced;
};

// File name -> the people on it, from the fixture table.
QMap<QString, QStringList> peopleOfFixtures(const QString &fixtures) {
    QMap<QString, QStringList> people;
    QFile table(fixtures + "/SOURCES.md");
    if (!table.open(QIODevice::ReadOnly)) return people;
    static const QRegularExpression row("^\\| ([^ |]+/[^ |]+) \\| ([^|]+) \\|",
                                        QRegularExpression::MultilineOption);
    for (auto match = row.globalMatch(QString::fromUtf8(table.readAll())); match.hasNext();) {
        const auto found = match.next();
        people.insert(QFileInfo(found.captured(1)).fileName(),
                      found.captured(2).trimmed().split(';'));
    }
    return people;
}

// Bench photo key -> fixture file name, from the script that makes the set.
QMap<QString, QString> benchSources() {
    QMap<QString, QString> sources;
    QFile script(SORTIVO_SOURCE_DIR "/scripts/make_bench_photos.sh");
    if (!script.open(QIODevice::ReadOnly)) return sources;
    static const QRegularExpression line("^([a-z0-9]+) ([^ ]+/[^ ]+\\.(jpg|png))",
                                         QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(QString::fromUtf8(script.readAll())); match.hasNext();) {
        const auto found = match.next();
        sources.insert(found.captured(1), QFileInfo(found.captured(2)).fileName());
    }
    return sources;
}

int chips(const QString &fixtures, const QString &benchSet) {
    const SharedLandmarkModel landmarks = loadLandmarkModel(findLandmarkModel(QString()));
    AccurateRoad road;
    if (!road.loadDetector(QString())) return 1;
    FaceDescriber describer;
    describer.load();
    const QMap<QString, QStringList> people = peopleOfFixtures(fixtures);
    const QMap<QString, QString> sources = benchSources();

    // The references: every fixture photo of a person the reference rule accepts.
    QMap<QString, FaceDescriptor> references;  // fixture file name -> descriptor
    const QString scratch = QDir::tempPath() + "/bench_accurate_face.png";
    QDirIterator fixture(fixtures, AccurateRoad().photoNameFilters(), QDir::Files,
                         QDirIterator::Subdirectories);
    QStringList fixturePaths;
    while (fixture.hasNext()) fixturePaths << fixture.next();
    fixturePaths.sort();
    for (const QString &path : fixturePaths)
        if (!QFileInfo(path).dir().dirName().startsWith('_') &&
            chooseReferencePhoto(path, road, scratch).outcome == ReferencePhoto::Outcome::Accepted)
            references.insert(QFileInfo(path).fileName(),
                              describer.describe(loadReferenceChip(localPath(scratch))));
    QFile::remove(scratch);

    // The searched photos: the fixtures themselves, or the bench set made from them.
    QStringList searched = fixturePaths;
    if (!benchSet.isEmpty()) {
        searched.clear();
        for (const QFileInfo &photo :
             listPhotoTree(benchSet, QString(), {}, AccurateRoad().photoNameFilters()).photos)
            searched << photo.filePath();
    }
    std::vector<Described> photos;
    for (const QString &path : searched) {
        QString source = QFileInfo(path).fileName();
        if (!benchSet.isEmpty())
            source = sources.value(QFileInfo(path).completeBaseName().section('_', 1));
        Described entry{people.value(source), source, {}, {}};
        const cv::Mat full = readPhoto(path);
        const cv::Mat reduced = reducePhoto(full);
        const FaceList faces = findFacesHog(reduced);
        for (const CandidateChip &chip : alignedFaceChips(full, faces, reduced.size(), *landmarks))
            entry.fromFull.push_back(describer.describe(chip.chip));
        for (const CandidateChip &chip :
             alignedFaceChips(reduced, faces, reduced.size(), *landmarks))
            entry.fromReduced.push_back(describer.describe(chip.chip));
        photos.push_back(entry);
    }

    printf("%d references, %d photos searched\n", int(references.size()), int(photos.size()));
    printf("chips from    threshold  found/possible  wrong\n");
    for (int source = 0; source < 2; ++source) {
        for (double threshold : {0.50, 0.55, 0.60}) {
            int found = 0, possible = 0, wrong = 0;
            for (auto reference = references.cbegin(); reference != references.cend();
                 ++reference) {
                const QStringList &referencePeople = people.value(reference.key());
                for (const Described &photo : photos) {
                    // The reference photo itself (or a copy made from it) is no find.
                    if (photo.source == reference.key()) continue;
                    const bool same = photo.people.contains(referencePeople.value(0));
                    possible += same;
                    bool match = false;
                    for (const FaceDescriptor &face : source ? photo.fromReduced : photo.fromFull)
                        match = match || faceDistance(reference.value(), face) < threshold;
                    found += match && same;
                    wrong += match && !same;
                }
            }
            printf("%-12s %10.2f %9d/%-6d %6d\n", source ? "reduced" : "full size", threshold,
                   found, possible, wrong);
        }
    }
    return 0;
}

}  // namespace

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

int scans(const QString &folder, const QString &otherModule) {
    const HogModule module = loadHogModule(QString::fromLatin1(hogModuleFileName));
    if (!module.ownScan) {
        fprintf(stderr, "bench_accurate: no own scan (no AVX2, or no module)\n");
        return 1;
    }
    const HogScan other = otherModule.isEmpty() ? nullptr : loadAvx2HogScan(otherModule);
    if (!otherModule.isEmpty() && !other) {
        fprintf(stderr, "bench_accurate: cannot load %s\n", qPrintable(otherModule));
        return 1;
    }
    const QFileInfoList photos =
        listPhotoTree(folder, QString(), {}, AccurateRoad().photoNameFilters()).photos;
    int scanned = 0, faces = 0, differ = 0, inexact = 0;
    double dlibMs = 0, ownMs = 0, otherMs = 0;
    for (const QFileInfo &photo : photos) {
        const PhotoAnalysis analysis =
            decodeReducedPhotoScaled(photo.filePath(), AccurateRoad().photoFormats());
        if (analysis.verdict != PhotoVerdict::Examined) continue;
        cv::Mat grey;
        cv::cvtColor(analysis.reduced, grey, cv::COLOR_BGR2GRAY);
        cv::resize(grey, grey, cv::Size(), accurateUpscale, accurateUpscale, cv::INTER_LINEAR);
        const QStringList portable = scanBoxes(sortivo_hog_scan_portable, grey);
        double start = threadCpuMs();
        const QStringList dlibs = scanBoxes(module.dlibScan, grey);
        dlibMs += threadCpuMs() - start;
        start = threadCpuMs();
        const QStringList own = scanBoxes(module.ownScan, grey);
        ownMs += threadCpuMs() - start;
        start = threadCpuMs();
        const QStringList others = other ? scanBoxes(other, grey) : portable;
        otherMs += threadCpuMs() - start;
        // Every feature and filter output of the own scan, bit for bit.
        if (module.ownCheck(grey.data, grey.cols, grey.rows, grey.step, 0) != 1) {
            ++inexact;
            printf("own scan not exact: %s\n", qPrintable(photo.filePath()));
        }
        if (dlibs != portable || own != portable || others != portable) {
            ++differ;
            printf("differs: %s\n  portable %s\n  module   %s\n  own      %s\n  other    %s\n",
                   qPrintable(photo.filePath()), qPrintable(portable.join(' ')),
                   qPrintable(dlibs.join(' ')), qPrintable(own.join(' ')),
                   qPrintable(others.join(' ')));
        }
        ++scanned;
        faces += static_cast<int>(portable.size());
    }
    printf(
        "%d photos, %d faces: %d photos where a scan's faces differ from the portable build's%s\n",
        scanned, faces, differ, other ? " (the other module's included)" : "");
    printf("%d photos where the own scan's features or filter outputs differ from dlib's\n",
           inexact);
    printf("CPU ms per photo: dlib's scan (module) %.1f, own scan %.1f (%.2fx)\n",
           dlibMs / std::max(1, scanned), ownMs / std::max(1, scanned), dlibMs / ownMs);
    if (other)
        printf("CPU ms per photo: the other module's scan %.1f (%.2fx the own scan's)\n",
               otherMs / std::max(1, scanned), otherMs / ownMs);
    return differ == 0 && inexact == 0 ? 0 : 3;
}

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    useSingleBlasThread();
    cv::setNumThreads(1);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg) fprintf(stderr, "%s\n", qPrintable(text));
    });
    const QStringList arguments = application.arguments();
    if (arguments.size() == 3 && arguments[1] == "detect") return detect(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == "road") return road(arguments[2]);
    if (arguments.size() >= 3 && arguments.size() <= 4 && arguments[1] == "scans")
        return scans(arguments[2], arguments.value(3));
    if (arguments.size() >= 3 && arguments.size() <= 4 && arguments[1] == "chips")
        return chips(arguments[2], arguments.value(3));
    fprintf(stderr,
            "usage: bench_accurate detect FOLDER | road FOLDER | scans FOLDER [MODULE] | chips "
            "FIXTURES [BENCH_SET]\n");
    return 2;
}
