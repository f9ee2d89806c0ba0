#include "faces/accurateroad.h"

#include <dlib/image_processing.h>
#include <dlib/image_transforms/assign_image.h>
#include <dlib/opencv/cv_image.h>
#include <dlib/opencv/to_open_cv.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cmath>
#include <mutex>
#include <new>
#include <opencv2/imgproc.hpp>

#include "faces/hogscan.h"

#ifndef SORTIVO_INSTALLED_DATA_DIR
#define SORTIVO_INSTALLED_DATA_DIR "/usr/share/sortivo"
#endif

namespace sortivo {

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
    // The detector keeps the strongest of the colour channels' gradients; on
    // grey it finds the same faces for about three quarters of the time.
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    if (upscale > 1.0) cv::resize(grey, grey, cv::Size(), upscale, upscale, cv::INTER_LINEAR);
    struct Found {
        double scaleX, scaleY;
        FaceList faces;
    } found{static_cast<double>(photo.cols) / grey.cols,
            static_cast<double>(photo.rows) / grey.rows,
            {}};
    const HogFaceFound collect = [](void *context, long left, long top, long right, long bottom) {
        Found &into = *static_cast<Found *>(context);
        const int x = static_cast<int>(std::lround(left * into.scaleX));
        const int y = static_cast<int>(std::lround(top * into.scaleY));
        into.faces.emplace_back(x, y, static_cast<int>(std::lround((right + 1) * into.scaleX)) - x,
                                static_cast<int>(std::lround((bottom + 1) * into.scaleY)) - y);
    };
    if (fastestHogScan()(grey.data, grey.cols, grey.rows, grey.step, collect, &found) < 0)
        throw std::bad_alloc();
    return std::move(found.faces);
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

}  // namespace sortivo
