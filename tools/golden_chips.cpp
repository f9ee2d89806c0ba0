// golden_chips OUTDIR PHOTO...
//
// Writes the chip of each photo's first face, as the search finds it (reduced
// photo, Haar detection, stretched 150 x 150 cut), to OUTDIR/<photo name>.ppm.
// Binary PPM keeps the exact bytes and is trivial to read from any language.
// Run it in the run folder: the cascade is opened by bare name.

#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "faces/facechip.h"
#include "faces/facedetector.h"

using namespace sortivo;

int main(int argc, char **argv) {
    if (argc < 3) {
        std::cerr << "usage: golden_chips OUTDIR PHOTO...\n";
        return 2;
    }
    cv::CascadeClassifier classifier(cascadeFileName);
    if (classifier.empty()) {
        std::cerr << "golden_chips: cannot load " << cascadeFileName
                  << " from the working folder\n";
        return 1;
    }
    const std::filesystem::path outDir = argv[1];
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const cv::Mat photo = cv::imread(argv[i], cv::IMREAD_COLOR);
        if (photo.empty()) {
            std::cerr << argv[i] << ": cannot be decoded\n";
            status = 1;
            continue;
        }
        const cv::Mat reduced = reducePhoto(photo);
        const FaceList faces = detectFaces(classifier, reduced);
        if (faces.empty()) {
            std::cerr << argv[i] << ": no face\n";
            status = 1;
            continue;
        }
        const CandidateChip chip = makeFaceChip(reduced, faces[0]);
        const auto name = outDir / (std::filesystem::path(argv[i]).stem().string() + ".ppm");
        if (!cv::imwrite(name.string(), chip.image)) {
            std::cerr << name << ": cannot be written\n";
            status = 1;
            continue;
        }
        std::cout << name.string() << ": photo " << photo.cols << "x" << photo.rows << ", reduced "
                  << reduced.cols << "x" << reduced.rows << ", face " << faces[0].x << ","
                  << faces[0].y << " " << faces[0].width << "x" << faces[0].height << "\n";
    }
    return status;
}
