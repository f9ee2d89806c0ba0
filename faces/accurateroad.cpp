#include "faces/accurateroad.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/assign_image.h>
#include <dlib/opencv/cv_image.h>
#include <dlib/opencv/to_open_cv.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cmath>
#include <mutex>
#include <opencv2/imgproc.hpp>

#ifndef SORTIVO_INSTALLED_DATA_DIR
#define SORTIVO_INSTALLED_DATA_DIR "/usr/share/sortivo"
#endif

class LandmarkModel {
public:
    dlib::shape_predictor predictor;
};

SharedLandmarkModel loadLandmarkModel(const QString &path) {
    auto model = std::make_shared<LandmarkModel>();
    dlib::deserialize(localPath(path)) >> model->predictor;
    return model;
}

SharedLandmarkModel sharedLandmarkModel(const QString &path) {
    static std::mutex guard;
    static QString loadedPath;
    static SharedLandmarkModel loaded;
    const std::lock_guard<std::mutex> lock(guard);
    if (!loaded || loadedPath != path) {
        loaded = loadLandmarkModel(path);
        loadedPath = path;
    }
    return loaded;
}

QString findLandmarkModel(const QString &dataFolder) {
    const QString name = QString::fromLocal8Bit(landmarkModelFileName);
    const QStringList places = {dataFolder.isEmpty() ? QDir::currentPath() : dataFolder,
                                QCoreApplication::applicationDirPath(),
                                QStringLiteral(SORTIVO_INSTALLED_DATA_DIR),
                                QStringLiteral("/usr/share/dlib")};
    for (const QString &place : places) {
        if (place.isEmpty()) continue;
        const QString path = QDir(place).filePath(name);
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

FaceList findFacesHog(const cv::Mat &photo, double upscale) {
    // The detector keeps scratch state while it scans: one per thread, each a
    // copy of one decoded once (decoding takes about a second).
    static const dlib::frontal_face_detector decoded = dlib::get_frontal_face_detector();
    thread_local dlib::frontal_face_detector detector = decoded;
    cv::Mat scanned = photo;
    if (upscale > 1.0) cv::resize(photo, scanned, cv::Size(), upscale, upscale, cv::INTER_LINEAR);
    const std::vector<dlib::rectangle> boxes = detector(dlib::cv_image<dlib::bgr_pixel>(scanned));
    const double scaleX = static_cast<double>(photo.cols) / scanned.cols;
    const double scaleY = static_cast<double>(photo.rows) / scanned.rows;
    FaceList faces;
    faces.reserve(boxes.size());
    for (const dlib::rectangle &box : boxes) {
        const int left = static_cast<int>(std::lround(box.left() * scaleX));
        const int top = static_cast<int>(std::lround(box.top() * scaleY));
        faces.emplace_back(left, top,
                           static_cast<int>(std::lround((box.right() + 1) * scaleX)) - left,
                           static_cast<int>(std::lround((box.bottom() + 1) * scaleY)) - top);
    }
    return faces;
}

std::vector<CandidateChip> alignedFaceChips(const cv::Mat &source, const FaceList &faces,
                                            const cv::Size &facesSize,
                                            const LandmarkModel &landmarks) {
    const double scaleX = static_cast<double>(source.cols) / facesSize.width;
    const double scaleY = static_cast<double>(source.rows) / facesSize.height;
    const dlib::cv_image<dlib::bgr_pixel> view(source);
    std::vector<CandidateChip> chips;
    chips.reserve(faces.size());
    for (const cv::Rect &face : faces) {
        const dlib::rectangle box(std::lround(face.x * scaleX), std::lround(face.y * scaleY),
                                  std::lround((face.x + face.width) * scaleX) - 1,
                                  std::lround((face.y + face.height) * scaleY) - 1);
        const dlib::full_object_detection shape = landmarks.predictor(view, box);
        CandidateChip chip;
        dlib::extract_image_chip(view, dlib::get_face_chip_details(shape, faceChipSize, 0.25),
                                 chip.chip);
        cv::cvtColor(dlib::toMat(chip.chip), chip.image, cv::COLOR_RGB2BGR);
        chips.push_back(std::move(chip));
    }
    return chips;
}
