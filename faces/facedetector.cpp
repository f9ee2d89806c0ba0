#include "faces/facedetector.h"

#include <opencv2/imgproc.hpp>

namespace {

double reductionFactor(int width) {
    if (width > 6000) return 0.18;
    if (width > 4000) return 0.25;
    if (width > 3000) return 0.33;
    if (width > 2000) return 0.5;
    if (width > 1500) return 0.7;
    return 1.0;
}

cv::Size reducedSize(const cv::Mat &photo) { return reducedPhotoSize(photo.size()); }

}  // namespace

cv::Size reducedPhotoSize(const cv::Size &photo) {
    const double factor = reductionFactor(photo.width);
    return {static_cast<int>(photo.width * factor), static_cast<int>(photo.height * factor)};
}

cv::Mat reducePhoto(const cv::Mat &photo) {
    cv::Mat reduced;
    cv::resize(photo, reduced, reducedSize(photo), 0, 0, cv::INTER_LINEAR);
    return reduced;
}

bool reducesToNothing(const cv::Mat &photo) { return reducedSize(photo).area() == 0; }

bool loadFaceCascade(cv::CascadeClassifier &cascade) {
    try {
        return cascade.load(cascadeFileName);
    } catch (const cv::Exception &) {
        return false;
    }
}

FaceList detectFaces(cv::CascadeClassifier &classifier, const cv::Mat &image) {
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    FaceList faces;
    classifier.detectMultiScale(grey, faces, 1.2, 3, 0, cv::Size(20, 20), cv::Size(0, 0));
    return faces;
}
