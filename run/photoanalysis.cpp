#include "run/photoanalysis.h"

#include <libheif/heif.h>

#include <QFile>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "faces/accurateroad.h"
#include "faces/facefinder.h"

PhotoAnalysis analysePhoto(const QString &path, FaceFinder *finder) {
    PhotoAnalysis result;
    try {
        const cv::Mat photo = cv::imread(localPath(path), cv::IMREAD_COLOR);
        if (photo.empty()) return result;
        if (reducesToNothing(photo)) {
            result.verdict = PhotoVerdict::TooThin;
            return result;
        }
        result.reduced = reducePhoto(photo);
        if (finder) result.faces = finder->find(result.reduced);
        result.verdict = PhotoVerdict::Examined;
    } catch (const std::exception &) {
        // cv::Exception and std::bad_alloc alike: this photo only.
        result = PhotoAnalysis();
    }
    return result;
}

namespace {

bool looksLikeHeif(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray start = file.read(12);
    return heif_check_filetype(reinterpret_cast<const uint8_t *>(start.constData()),
                               start.size()) == heif_filetype_yes_supported;
}

// The primary image, turned and mirrored as the file says.
cv::Mat readHeif(const QString &path) {
    const std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(),
                                                                          heif_context_free);
    if (!context ||
        heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr)
                .code != heif_error_Ok)
        return {};
    heif_image_handle *handleRaw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handleRaw).code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handle(
        handleRaw, heif_image_handle_release);
    heif_image *imageRaw = nullptr;
    if (heif_decode_image(handle.get(), &imageRaw, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image, void (*)(const heif_image *)> image(imageRaw,
                                                                          heif_image_release);
    int stride = 0;
    const uint8_t *pixels =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0) return {};
    const cv::Mat rgb(height, width, CV_8UC3, const_cast<uint8_t *>(pixels),
                      static_cast<size_t>(stride));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

}  // namespace

cv::Mat readPhoto(const QString &path) {
    try {
        if (looksLikeHeif(path)) return readHeif(path);
        return cv::imread(localPath(path), cv::IMREAD_COLOR);
    } catch (const std::exception &) {
        return {};
    }
}

PhotoAnalysis analysePhotoAccurately(const QString &path, const LandmarkModel &landmarks,
                                     const FaceList *knownFaces) {
    PhotoAnalysis result;
    try {
        const cv::Mat photo = readPhoto(path);
        if (photo.empty()) return result;
        if (reducesToNothing(photo)) {
            result.verdict = PhotoVerdict::TooThin;
            return result;
        }
        result.reduced = reducePhoto(photo);
        result.faces = knownFaces ? *knownFaces : findFacesHog(result.reduced);
        // Cut from the reduced photo: on camera-size photos chips from the full-size
        // photo found the same photos (115 of 120 below 0.55, bench set) at
        // about twice the cost per face.
        result.alignedChips =
            alignedFaceChips(result.reduced, result.faces, result.reduced.size(), landmarks);
        result.verdict = PhotoVerdict::Examined;
    } catch (const std::exception &) {
        // cv::Exception, dlib::error and std::bad_alloc alike: this photo only.
        result = PhotoAnalysis();
    }
    return result;
}
