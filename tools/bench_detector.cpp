// bench_detector [--runs N] [--photos N] [--smoke] FOLDER
//
// Face detection CPU time per photo on one thread: the own detector's scalar and
// AVX2 code against OpenCV's detectMultiScale, on the photos below FOLDER
// (the set scripts/make_bench_photos.sh makes, or any folder of photos),
// reduced, made grey and equalised as the search does. Prints medians over
// the photos, the speed-ups and where the own detector spends its time, and
// fails when the own detector gives another list than OpenCV. Run it in the
// run folder: the cascade is opened by bare name.

#include <malloc.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDirIterator>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "faces/cascadedetector.h"
#include "faces/facedetector.h"

using namespace sortivo;

namespace {

using Path = CascadeDetector::Path;

// Only this thread's CPU time: the machine may be busy with other work.
double threadMs() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec * 1e-6;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double sum(const std::vector<double> &values) {
    double total = 0;
    for (const double value : values) total += value;
    return total;
}

QStringList photosBelow(const QString &folder) {
    QStringList photos;
    QDirIterator it(folder, {"*.jpg", "*.jpeg", "*.png"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) photos << it.next();
    std::sort(photos.begin(), photos.end());
    return photos;
}

// What detectFaces hands the classifier.
cv::Mat searchGrey(const cv::Mat &photo) {
    cv::Mat grey;
    cv::cvtColor(reducePhoto(photo), grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    return grey;
}

struct Contender {
    const char *name;
    std::function<std::vector<cv::Rect>(const cv::Mat &)> detect;
    std::vector<double> msPerPhoto;  // median of the runs on each photo
};

struct OwnPath {
    const char *name;
    Path path;
    CascadeDetector::StepTimes steps;
};

}  // namespace

int main(int argc, char **argv) {
    // As the program sets up its allocator (app/main.cpp): freed image buffers are kept.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Single-thread face detection time, own detector and OpenCV.");
    parser.addHelpOption();
    parser.addPositionalArgument("FOLDER", "photos, searched in subfolders too");
    parser.addOptions({
        {"runs", "detections per photo and detector, the median counts (default 3)", "N", "3"},
        {"photos", "at most this many photos (default: all)", "N", "0"},
        {"smoke", "three photos, one run: checks that the tool still works"},
    });
    parser.process(application);
    if (parser.positionalArguments().size() != 1) parser.showHelp(2);
    const bool smoke = parser.isSet("smoke");
    const int runs = smoke ? 1 : std::max(1, parser.value("runs").toInt());
    int photoLimit = smoke ? 3 : parser.value("photos").toInt();

    cv::setNumThreads(1);
    cv::CascadeClassifier opencv;
    CascadeDetector own;
    if (!loadFaceCascade(opencv) || !own.load(cascadeFileName)) {
        fprintf(stderr, "bench_detector: cannot use %s in the current folder\n", cascadeFileName);
        return 1;
    }
    QStringList photos = photosBelow(parser.positionalArguments()[0]);
    if (photoLimit > 0 && photos.size() > photoLimit) photos = photos.mid(0, photoLimit);
    if (photos.isEmpty()) {
        fprintf(stderr, "bench_detector: no photos below %s\n",
                qPrintable(parser.positionalArguments()[0]));
        return 1;
    }

    std::vector<OwnPath> ownPaths{{"own scalar", Path::Scalar, {}}};
    if (CascadeDetector::avx2Available())
        ownPaths.push_back({"own AVX2", Path::Avx2, {}});
    else
        printf("no AVX2 on this processor: the AVX2 code is not measured\n");
    std::vector<Contender> contenders;
    contenders.push_back({"OpenCV",
                          [&](const cv::Mat &grey) {
                              FaceList faces;
                              opencv.detectMultiScale(grey, faces, 1.2, 3, 0, cv::Size(20, 20),
                                                      cv::Size(0, 0));
                              return faces;
                          },
                          {}});
    for (OwnPath &own_path : ownPaths) {
        contenders.push_back({own_path.name,
                              [&own, &own_path](const cv::Mat &grey) {
                                  return own.detect(grey, own_path.path, own_path.steps);
                              },
                              {}});
    }

    int mismatches = 0;
    long faces = 0;
    for (const QString &file : photos) {
        const cv::Mat photo = cv::imread(localPath(file), cv::IMREAD_COLOR);
        if (photo.empty() || reducesToNothing(photo)) {
            fprintf(stderr, "bench_detector: skipping %s\n", qPrintable(file));
            continue;
        }
        const cv::Mat grey = searchGrey(photo);
        std::vector<std::vector<double>> times(contenders.size());
        std::vector<std::vector<cv::Rect>> found(contenders.size());
        // Runs alternate between the detectors so that a busy moment hits all alike.
        for (int run = 0; run < runs; ++run) {
            for (size_t c = 0; c < contenders.size(); ++c) {
                const double start = threadMs();
                found[c] = contenders[c].detect(grey);
                times[c].push_back(threadMs() - start);
            }
        }
        faces += static_cast<long>(found[0].size());
        for (size_t c = 0; c < contenders.size(); ++c) {
            contenders[c].msPerPhoto.push_back(median(times[c]));
            if (found[c] != found[0]) {
                ++mismatches;
                printf("MISMATCH %s on %s: %zu faces, OpenCV %zu\n", contenders[c].name,
                       qPrintable(file), found[c].size(), found[0].size());
            }
        }
    }

    const std::vector<double> &reference = contenders[0].msPerPhoto;
    printf("%zu photos (%ld faces), %d run%s each, one thread, CPU time per photo\n",
           reference.size(), faces, runs, runs == 1 ? "" : "s");
    printf("%-12s %12s %12s %10s\n", "", "median ms", "mean ms", "speed-up");
    for (const Contender &contender : contenders) {
        const double med = median(contender.msPerPhoto);
        printf("%-12s %12.1f %12.1f %9.2fx\n", contender.name, med,
               sum(contender.msPerPhoto) / contender.msPerPhoto.size(),
               med > 0 ? median(reference) / med : 0.0);
    }
    for (const OwnPath &own_path : ownPaths) {
        const CascadeDetector::StepTimes &s = own_path.steps;
        const double total = s.pyramid + s.integral + s.evaluation + s.grouping;
        if (total <= 0) continue;
        printf("%-12s pyramid %.1f %%, integral %.1f %%, evaluation %.1f %%, grouping %.2f %%\n",
               own_path.name, 100 * s.pyramid / total, 100 * s.integral / total,
               100 * s.evaluation / total, 100 * s.grouping / total);
    }
    if (mismatches) {
        printf("%d lists differ from OpenCV's\n", mismatches);
        return 1;
    }
    printf("every list equals OpenCV's\n");
    return 0;
}
