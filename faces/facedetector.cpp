#include "faces/facedetector.h"

#include <opencv2/imgproc.hpp>

namespace sortivo {

namespace {

double reductionFactor(int width) {
    if (width > 6000) return 0.18;
    if (width > 4000) return 0.25;
    if (width > 3000) return 0.33;
    if (width > 2000) return 0.5;
    if (width > 1500) return 0.7;
    return 1.0;
}

}  // namespace

cv::Size reducedPhotoSize(const cv::Size &photoSize) {
    const double factor = reductionFactor(photoSize.width);
    return {static_cast<int>(photoSize.width * factor),
            static_cast<int>(photoSize.height * factor)};
}

cv::Mat reducePhoto(const cv::Mat &photo) {
    cv::Mat reduced;
    cv::resize(photo, reduced, reducedPhotoSize(photo.size()), 0, 0, cv::INTER_LINEAR);
    return reduced;
}

bool reducesToNothing(const cv::Mat &photo) { return reducedPhotoSize(photo.size()).area() == 0; }

bool loadFaceCascade(cv::CascadeClassifier &cascade, const std::string &path) {
    try {
        return cascade.load(path);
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

}  // namespace sortivo
