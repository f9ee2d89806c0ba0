#include "faces/facefinder.h"

bool FaceFinder::load(const std::string &cascadePath) {
    try {
        return classifier_.load(cascadePath);
    } catch (const cv::Exception &) {
        return false;
    }
}

FaceList FaceFinder::find(const cv::Mat &photo) { return detectFaces(classifier_, photo); }
