// bench_peer [--processes N] PHOTO_FOLDER
//
// A peer for scale: the pipeline of the usual open face-recognition command
// line, in C++. Every photo is decoded to RGB, reduced to 1600 pixels on its
// longer side when larger, scanned by dlib's own HOG frontal face detector with
// one upsampling, and every face found gets its 68 landmarks, its aligned
// 150-pixel chip (padding 0.25) and its descriptor from the same network the
// program uses. The photos are split between N processes (2 by default), as
// the command line's --cpus does; each loads its own detector, landmark model
// and network. Prints the wall time and the CPU time (user+sys) of the whole
// run and of the photos alone. Run it in the run folder (the model file).

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "faces/descriptornet.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<std::string> listPhotos(const std::string &folder) {
    std::vector<std::string> photos;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder);
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        // Hidden folders hold the sets' sources (make_bench_photos.sh's .base).
        if (entry->path().filename().string().rfind('.', 0) == 0) {
            if (entry->is_directory()) entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file()) continue;
        std::string extension = entry->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".jpg" || extension == ".jpeg" || extension == ".png")
            photos.push_back(entry->path().string());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

// One process's share: every photo whose place in the list is `first` modulo
// `step`. Writes "photos faces loadCpu workCpu workWall" to `out`.
void runShare(const std::vector<std::string> &photos, size_t first, size_t step, int out) {
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor landmarks;
    dlib::deserialize("/usr/share/dlib/shape_predictor_68_face_landmarks.dat") >> landmarks;
    sortivo::FaceDescriptorNet network;
    dlib::deserialize("dlib_face_recognition_resnet_model_v1.dat") >> network;
    const double loadCpu = cpuSeconds(RUSAGE_SELF) - cpuStart;

    const auto start = Clock::now();
    int done = 0;
    long faces = 0;
    for (size_t i = first; i < photos.size(); i += step) {
        const cv::Mat bgr = cv::imread(photos[i], cv::IMREAD_COLOR);
        if (bgr.empty()) continue;
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        // The command line thumbnails giant photos to 1600 pixels first.
        const int longer = std::max(rgb.cols, rgb.rows);
        if (longer > 1600) {
            const double scale = 1600.0 / longer;
            cv::resize(rgb, rgb, cv::Size(), scale, scale, cv::INTER_AREA);
        }
        const dlib::cv_image<dlib::rgb_pixel> image(rgb);
        // dlib's detector with one upsampling: the image is doubled first.
        dlib::matrix<dlib::rgb_pixel> doubled;
        dlib::pyramid_up(image, doubled, dlib::pyramid_down<2>());
        std::vector<dlib::rectangle> boxes = detector(doubled);
        dlib::pyramid_down<2> down;
        for (dlib::rectangle &box : boxes) box = down.rect_down(box);
        for (const dlib::rectangle &box : boxes) {
            const dlib::full_object_detection shape = landmarks(image, box);
            dlib::matrix<dlib::rgb_pixel> chip;
            dlib::extract_image_chip(image, dlib::get_face_chip_details(shape, 150, 0.25), chip);
            const dlib::matrix<float, 0, 1> descriptor = network(chip);
            if (descriptor.size() != 128) std::abort();
        }
        faces += static_cast<long>(boxes.size());
        ++done;
    }
    const double workWall = secondsSince(start);
    const double workCpu = cpuSeconds(RUSAGE_SELF) - cpuStart - loadCpu;
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%d %ld %.6f %.6f %.6f\n", done, faces,
                                     loadCpu, workCpu, workWall);
    if (write(out, line, static_cast<size_t>(length)) != length) std::abort();
}

}  // namespace

int main(int argc, char **argv) {
    int processes = 2;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--processes") == 0 && i + 1 < argc)
            processes = std::max(1, std::atoi(argv[++i]));
        else
            folder = argv[i];
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: bench_peer [--processes N] PHOTO_FOLDER\n");
        return 2;
    }
    const std::vector<std::string> photos = listPhotos(folder);
    if (photos.empty()) {
        std::fprintf(stderr, "bench_peer: no photos in %s\n", folder.c_str());
        return 1;
    }
    int results[2];
    if (pipe(results) != 0) return 1;
    const auto start = Clock::now();
    for (int k = 0; k < processes; ++k) {
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            close(results[0]);
            runShare(photos, static_cast<size_t>(k), static_cast<size_t>(processes), results[1]);
            _exit(0);
        }
    }
    close(results[1]);
    for (int k = 0; k < processes; ++k) {
        int status = 0;
        wait(&status);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_peer: a process failed\n");
            return 1;
        }
    }
    const double wall = secondsSince(start);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    FILE *in = fdopen(results[0], "r");
    int done = 0;
    long faces = 0;
    double loadCpu = 0, workCpu = 0, workWall = 0;
    int shareDone = 0;
    long shareFaces = 0;
    double shareLoad = 0, shareCpu = 0, shareWall = 0;
    while (std::fscanf(in, "%d %ld %lf %lf %lf", &shareDone, &shareFaces, &shareLoad, &shareCpu,
                       &shareWall) == 5) {
        done += shareDone;
        faces += shareFaces;
        loadCpu += shareLoad;
        workCpu += shareCpu;
        workWall = std::max(workWall, shareWall);
    }
    std::printf("peer pipeline, %d processes: %d photos, %ld faces\n", processes, done, faces);
    std::printf("  whole run:   wall %.2f s, CPU %.2f s (%.2f photos/s)\n", wall, cpu, done / wall);
    std::printf("  photos only: wall %.2f s, CPU %.2f s (%.2f photos/s); loading CPU %.2f s\n",
                workWall, workCpu, done / workWall, loadCpu);
    return 0;
}
