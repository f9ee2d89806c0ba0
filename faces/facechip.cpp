#include "faces/facechip.h"

#include <dlib/image_io.h>
#include <dlib/image_transforms/assign_image.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace sortivo {

namespace {

cv::Mat stretchToChip(const cv::Mat &photo, const cv::Rect &face) {
    cv::Mat resized;
    cv::resize(photo(face), resized, cv::Size(faceChipSize, faceChipSize), 0, 0, cv::INTER_LINEAR);
    return resized;
}

}  // namespace

CandidateChip makeFaceChip(const cv::Mat &reducedPhoto, const cv::Rect &face) {
    CandidateChip result;
    result.image = stretchToChip(reducedPhoto, face);
    dlib::assign_image(result.chip, dlib::cv_image<dlib::bgr_pixel>(result.image));
    return result;
}

FaceChip loadReferenceChip(const std::string &path) {
    FaceChip chip;
    dlib::load_image(chip, path);
    return chip;
}

}  // namespace sortivo
