// bench_faces [--single-blas] [--cv-threads N] [--runs N] PHOTO
//
// Median times of the steps of a search on this machine: loading the model
// file, reading a 1920 x 1280 JPEG, reducing it, detecting faces on a photo
// 1500 pixels wide, and describing one chip per call. The test photos are
// made from PHOTO by scaling it. Run it in the run folder: the cascade and the
// model file are opened by bare name.

#include <dlfcn.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"

using namespace sortivo;

namespace {

// Median wall time in milliseconds of `runs` calls, after one call to warm up.
double medianMs(int runs, const std::function<void()> &step) {
    step();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    const size_t mid = times.size() / 2;
    return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

int blasThreads() {
    using GetThreads = int (*)();
    auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    return get ? get() : -1;
}

}  // namespace

int main(int argc, char **argv) {
    bool singleBlas = false;
    int cvThreads = -1;
    int runs = 21;
    std::string source;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--single-blas")) {
            singleBlas = true;
        } else if (!std::strcmp(argv[i], "--cv-threads") && i + 1 < argc) {
            cvThreads = std::stoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, std::stoi(argv[++i]));
        } else if (source.empty() && argv[i][0] != '-') {
            source = argv[i];
        } else {
            source.clear();
            break;
        }
    }
    if (source.empty()) {
        std::cerr << "usage: bench_faces [--single-blas] [--cv-threads N] [--runs N] PHOTO\n";
        return 2;
    }
    if (singleBlas) useSingleBlasThread();
    if (cvThreads >= 0) cv::setNumThreads(cvThreads);

    const cv::Mat original = cv::imread(source, cv::IMREAD_COLOR);
    cv::CascadeClassifier classifier(cascadeFileName);
    if (original.empty() || classifier.empty()) {
        std::cerr << "bench_faces: cannot read " << source << " or " << cascadeFileName << "\n";
        return 1;
    }
    QTemporaryDir scratch;
    const std::string jpeg = scratch.filePath("photo-1920x1280.jpg").toStdString();
    cv::Mat large, wide;
    cv::resize(original, large, cv::Size(1920, 1280), 0, 0, cv::INTER_AREA);
    cv::resize(original, wide, cv::Size(1500, 1000), 0, 0, cv::INTER_AREA);
    if (!scratch.isValid() || !cv::imwrite(jpeg, large)) {
        std::cerr << "bench_faces: cannot write " << jpeg << "\n";
        return 1;
    }
    const FaceList wideFaces = detectFaces(classifier, wide);
    if (wideFaces.empty()) {
        std::cerr << "bench_faces: no face in " << source << "\n";
        return 1;
    }
    const FaceChip chip = makeFaceChip(wide, wideFaces[0]).chip;

    std::printf("BLAS threads %d, OpenCV threads %d, %d runs per step\n", blasThreads(),
                cv::getNumThreads(), runs);
    FaceDescriber describer;
    const int loadRuns = std::min(runs, 7);
    std::printf("%-40s %9.2f ms\n", "model load", medianMs(loadRuns, [&] { describer.load(); }));
    std::printf("%-40s %9.2f ms\n", "read 1920 x 1280 JPEG",
                medianMs(runs, [&] { cv::imread(jpeg, cv::IMREAD_COLOR); }));
    std::printf("%-40s %9.2f ms\n", "reducePhoto 1920 x 1280",
                medianMs(runs, [&] { reducePhoto(large); }));
    std::printf("%-40s %9.2f ms\n", "detectFaces 1500 x 1000",
                medianMs(runs, [&] { detectFaces(classifier, wide); }));
    std::printf("%-40s %9.2f ms\n", "describeFaceChip (one chip)",
                medianMs(runs, [&] { describer.describe(chip); }));
    return 0;
}
