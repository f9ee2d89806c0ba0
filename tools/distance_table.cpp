// distance_table FOLDER
//
// Prints the descriptor distance between every two photos of a folder tree,
// each photo represented by the first face that the search finds in it
// (reduced photo, Haar detection, stretched chip). Photos without a face are
// listed and marked. Distances below the match threshold carry a '*'.
// A summary compares photos by their first-level subfolder, taken as the
// person's name; subfolders starting with '_' are left out of it.
// Run it in the run folder: the cascade and the model file are opened by bare name.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "faces/matchrule.h"

using namespace sortivo;

namespace fs = std::filesystem;

namespace {

struct Photo {
    std::string name;    // relative to the folder
    std::string person;  // first-level subfolder
    int faceCount = 0;
    int faceWidth = 0;
    std::optional<FaceDescriptor> descriptor;
};

bool isPhoto(const fs::path &path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: distance_table FOLDER\n";
        return 2;
    }
    cv::CascadeClassifier classifier(cascadeFileName);
    if (classifier.empty()) {
        std::cerr << "distance_table: cannot load " << cascadeFileName << "\n";
        return 1;
    }
    FaceDescriber describer;
    describer.load();

    const fs::path root = argv[1];
    std::vector<fs::path> paths;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && isPhoto(entry.path())) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());

    std::vector<Photo> photos;
    for (const fs::path &path : paths) {
        Photo photo;
        const fs::path relative = fs::relative(path, root);
        photo.name = relative.generic_string();
        photo.person = relative.has_parent_path() ? relative.begin()->string() : "";
        const cv::Mat image = cv::imread(path.string(), cv::IMREAD_COLOR);
        if (!image.empty() && !reducesToNothing(image)) {
            const cv::Mat reduced = reducePhoto(image);
            const FaceList faces = detectFaces(classifier, reduced);
            photo.faceCount = static_cast<int>(faces.size());
            if (!faces.empty()) {
                photo.faceWidth = faces[0].width;
                photo.descriptor = describer.describe(makeFaceChip(reduced, faces[0]).chip);
            }
        }
        photos.push_back(photo);
    }

    std::printf("Photos (first face of each, as the search finds it; width in reduced pixels):\n");
    for (size_t i = 0; i < photos.size(); ++i) {
        if (photos[i].descriptor)
            std::printf("%3zu  %-58s faces %2d, first %3d px\n", i + 1, photos[i].name.c_str(),
                        photos[i].faceCount, photos[i].faceWidth);
        else
            std::printf("%3zu  %-58s NO FACE\n", i + 1, photos[i].name.c_str());
    }

    std::printf("\nDistances ('*' below %.2f, '-' no face):\n    ", matchThreshold);
    for (size_t j = 0; j < photos.size(); ++j) std::printf("%6zu", j + 1);
    std::printf("\n");
    for (size_t i = 0; i < photos.size(); ++i) {
        std::printf("%3zu ", i + 1);
        for (size_t j = 0; j < photos.size(); ++j) {
            if (!photos[i].descriptor || !photos[j].descriptor) {
                std::printf("%6s", "-");
                continue;
            }
            const float d = faceDistance(*photos[i].descriptor, *photos[j].descriptor);
            std::printf(" %.3f%s", d, isMatch(d) ? "*" : " ");
        }
        std::printf("\n");
    }

    // Same person against different people, over the named subfolders.
    int same = 0, sameBelow = 0, different = 0, differentBelow = 0;
    float sameMin = 1e9f, sameMax = 0, differentMin = 1e9f;
    for (size_t i = 0; i < photos.size(); ++i) {
        for (size_t j = i + 1; j < photos.size(); ++j) {
            const Photo &a = photos[i], &b = photos[j];
            if (!a.descriptor || !b.descriptor || a.person.empty() || b.person.empty() ||
                a.person[0] == '_' || b.person[0] == '_')
                continue;
            const float d = faceDistance(*a.descriptor, *b.descriptor);
            if (a.person == b.person) {
                ++same;
                sameBelow += isMatch(d);
                sameMin = std::min(sameMin, d);
                sameMax = std::max(sameMax, d);
            } else {
                ++different;
                differentBelow += isMatch(d);
                differentMin = std::min(differentMin, d);
            }
        }
    }
    std::printf("\nSame person: %d pairs, %d below the threshold, %.3f to %.3f\n", same, sameBelow,
                same ? sameMin : 0.0f, sameMax);
    std::printf("Different people: %d pairs, %d below the threshold, smallest %.3f\n", different,
                differentBelow, different ? differentMin : 0.0f);
    return 0;
}
