// One face detector per thread: the classifier, loaded once, and the steps
// that turn a photo into its face list.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#include <string>

#include "faces/facedetector.h"

class FaceFinder {
public:
    // False when the cascade file is missing or damaged.
    bool load(const std::string &cascadePath = cascadeFileName);
    bool loaded() const { return !classifier_.empty(); }

    // The faces of a blue-green-red photo in the detector's order. The list is
    // the same on every machine only while OpenCV runs on one thread (see
    // SingleThreadedOpenCv): with more, candidates arrive in the order the
    // threads finish.
    FaceList find(const cv::Mat &photo);

private:
    cv::CascadeClassifier classifier_;
};
