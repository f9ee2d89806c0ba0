// Face chips: the 150 x 150 network input, cut from a search photo or read
// back from the stored reference face.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "faces/facedescriptor.h"

namespace sortivo {

inline constexpr int faceChipSize = 150;

struct CandidateChip {
    cv::Mat image;  // 150 x 150, blue-green-red, for display
    FaceChip chip;  // the same pixels as red, green, blue slots
};

// Cuts `face` out of the reduced photo and stretches it to 150 x 150.
CandidateChip makeFaceChip(const cv::Mat &reducedPhoto, const cv::Rect &face);

// Reads the stored reference face whole. Throws dlib::image_load_error when the
// file is missing or cannot be decoded.
FaceChip loadReferenceChip(const std::string &path);

}  // namespace sortivo
