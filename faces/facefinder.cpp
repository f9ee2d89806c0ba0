#include "faces/facefinder.h"

#include <QDir>
#include <QFileInfo>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace sortivo {

bool FaceFinder::load(const std::string &cascadePath) {
    useOwn_ = false;
    try {
        if (!classifier_.load(cascadePath)) return false;
    } catch (const cv::Exception &) {
        return false;
    }
    own_.load(cascadePath);
    return true;
}

bool FaceFinder::checkOwnDetector(const std::string &checkImagePath) {
    useOwn_ = own_.loaded() && cascadeDetectorAgrees(own_, classifier_, checkImagePath);
    return useOwn_;
}

void FaceFinder::loadWhenNeeded(const std::string &cascadePath, bool useOwnDetector) {
    pendingCascade_ = cascadePath;
    pendingOwn_ = useOwnDetector;
}

FaceList FaceFinder::find(const cv::Mat &photo) {
    if (!pendingCascade_.empty()) {
        if (!load(pendingCascade_)) throw std::runtime_error("cannot load " + pendingCascade_);
        useOwnDetector(pendingOwn_);
        pendingCascade_.clear();
    }
    if (!useOwn_) return detectFaces(classifier_, photo);
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    return own_.detect(grey);
}

std::string checkImageBeside(const std::string &cascadePath) {
    const QString folder = QFileInfo(QString::fromLocal8Bit(cascadePath.c_str())).path();
    return QDir(folder).filePath(detectorCheckImageName).toLocal8Bit().toStdString();
}

}  // namespace sortivo
