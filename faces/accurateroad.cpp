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
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <opencv2/imgproc.hpp>
#include <streambuf>
#include <vector>

#include "config/datafolder.h"
#include "faces/cascadedetector.h"
#include "faces/hogscan.h"
#include "faces/landmarkmodel.h"
#include "texts/messages.h"

namespace sortivo {

namespace {

// JPEG and PNG, and the formats phones and browsers save.
constexpr PhotoFormats accuratePhotoFormats = jpegAndPngFormats | phoneFormats;

}  // namespace

SharedLandmarkModel loadLandmarkModel(const QString &path) {
    return std::make_shared<const LandmarkModel>(path);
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

bool isKnownLandmarkModel(const QString &path) {
    // dlib trusts what the file claims: a forest of any size is allocated, and
    // a model with other than 68 points ends the process at the first face.
    // Only the model Debian's libdlib-data ships is used.
    static constexpr qint64 knownSize = 99'693'937;
    static const QByteArray knownSha1 =
        QByteArray::fromHex("c7b0e0780a4fda180f75aadf654838c1866ee5fb");
    const QFileInfo file(path);
    return file.isFile() && file.size() == knownSize && fileContentHash(path) == knownSha1;
}

QString findLandmarkModel(const QString &dataFolder) {
    const QString name = QString::fromLocal8Bit(landmarkModelFileName);
    const QStringList places = {dataFolder.isEmpty() ? QDir::currentPath() : dataFolder,
                                QCoreApplication::applicationDirPath(), installedDataFolder(),
                                QStringLiteral("/usr/share/dlib")};
    for (const QString &place : places) {
        if (place.isEmpty()) continue;
        const QString path = QDir(place).filePath(name);
        if (!QFileInfo(path).isFile()) continue;
        // Another file under the model's name is passed over, with a word.
        if (isKnownLandmarkModel(path)) return path;
        qWarning().noquote() << messages::text(messages::landmarkModelUnknown) + path;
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
        const dlib::full_object_detection shape = landmarks(view, box);
        CandidateChip chip;
        dlib::extract_image_chip(view, dlib::get_face_chip_details(shape, faceChipSize, 0.25),
                                 chip.chip);
        cv::cvtColor(dlib::toMat(chip.chip), chip.image, cv::COLOR_RGB2BGR);
        chips.push_back(std::move(chip));
    }
    return chips;
}

}  // namespace sortivo

namespace sortivo {

namespace {

class AccurateWorker : public RoadWorker {
public:
    explicit AccurateWorker(SharedLandmarkModel landmarks) : landmarks_(std::move(landmarks)) {}

    PhotoAnalysis analyse(const QString &path) override { return analyseWith(path, nullptr); }

    // A decoded photo also gets its faces' chips, so that the matching one can be shown.
    PhotoAnalysis decodeKnown(const QString &path, const FaceList &faces, const QSize &) override {
        return analyseWith(path, &faces);
    }

    PhotoMatch compare(PhotoAnalysis &analysis, const ReferenceSet &person,
                       FaceDescriber &describer, const std::vector<FaceDescriptor> *known,
                       DistanceReport report) override {
        const std::vector<CandidateChip> &chips = analysis.alignedChips;
        // The chips were cut before any frame was drawn, so frames never reach them.
        return examineFaces(analysis.reduced, analysis.faces, person, rule(), report,
                            [&](int j, cv::Mat &chipImage) {
                                const size_t at = static_cast<size_t>(j);
                                if (known) {
                                    if (at < chips.size()) chipImage = chips[at].image;
                                    return known->at(at);
                                }
                                chipImage = chips.at(at).image;
                                return describer.describe(chips.at(at).chip);
                            });
    }

    // None for a group larger than the index holds.
    std::optional<std::vector<FaceDescriptor>> descriptorsToKeep(
        const PhotoAnalysis &analysis, const PhotoMatch &match, FaceDescriber &describer) override {
        if (analysis.faces.size() > static_cast<size_t>(maxFacesPerPhoto)) return std::nullopt;
        std::vector<FaceDescriptor> descriptors = match.descriptors;
        for (size_t k = descriptors.size(); k < analysis.faces.size(); ++k)
            descriptors.push_back(describer.describe(analysis.alignedChips.at(k).chip));
        return descriptors;
    }

private:
    static MatchRule rule() { return MatchRule{0, accurateMatchThreshold}; }

    PhotoAnalysis analyseWith(const QString &path, const FaceList *knownFaces) {
        PhotoAnalysis result = decodeReducedPhotoScaled(path, accuratePhotoFormats);
        if (result.verdict != PhotoVerdict::Examined) return result;
        try {
            result.faces = knownFaces ? *knownFaces : findFacesHog(result.reduced);
            // Cut from the reduced photo: on camera-size photos chips from the
            // full-size photo found the same photos (115 of 120 below 0.55, bench
            // set) at about twice the cost per face.
            result.alignedChips =
                alignedFaceChips(result.reduced, result.faces, result.reduced.size(), *landmarks_);
        } catch (const std::exception &) {
            // cv::Exception, dlib::error and std::bad_alloc alike: this photo only.
            result = PhotoAnalysis();
        }
        return result;
    }

    SharedLandmarkModel landmarks_;
};

}  // namespace

namespace {

// The check image the standard road checks its own detector with, looked for
// where the landmark model is looked for.
QString findHogCheckImage(const QString &dataFolder) {
    const QStringList places = {dataFolder.isEmpty() ? QDir::currentPath() : dataFolder,
                                QCoreApplication::applicationDirPath(), installedDataFolder()};
    for (const QString &place : places) {
        if (place.isEmpty()) continue;
        const QString path = QDir(place).filePath(QString::fromLatin1(detectorCheckImageName));
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

}  // namespace

bool AccurateRoad::loadDetector(const QString &dataFolder) {
    // Every pass: the own scan is used only once it has found exactly what
    // dlib's finds on the check image (kept while the image is unchanged).
    checkOwnHogScan(findHogCheckImage(dataFolder));
    landmarkPath_ = findLandmarkModel(dataFolder);
    landmarks_.reset();
    try {
        if (!landmarkPath_.isEmpty()) landmarks_ = sharedLandmarkModel(landmarkPath_);
    } catch (const std::exception &) {
        // Named as missing by detectorMissingText.
    }
    return landmarks_ != nullptr;
}

QString AccurateRoad::detectorMissingText() const {
    return messages::text(messages::landmarkModelMissing);
}

QStringList AccurateRoad::photoNameFilters() const {
    // The formats phones and browsers save, too.
    return jpegAndPngNameFilters() + phoneFormatNameFilters();
}

PhotoFormats AccurateRoad::photoFormats() const { return accuratePhotoFormats; }

QStringList AccurateRoad::leftOutNameFilters() const { return {}; }

std::unique_ptr<RoadWorker> AccurateRoad::makeWorker() const {
    return std::make_unique<AccurateWorker>(landmarks_);
}

QString AccurateRoad::entryText(int photoCount) const {
    return messages::text(messages::searchEntryAccurateLine, photoCount);
}

QString AccurateRoad::storedFaceFileName() const {
    // Lossless, so both programs compare with exactly the face that was cut.
    return QStringLiteral("myface-accurate.png");
}

PhotoFormats AccurateRoad::referenceFormats() const {
    return accuratePhotoFormats | PhotoFormats{PhotoFormat::Bmp};
}

QStringList AccurateRoad::referenceNameFilters() const {
    return jpegPngAndBmpNameFilters() + phoneFormatNameFilters();
}

FaceList AccurateRoad::findReferenceFaces(const cv::Mat &photo) {
    // Usable faces are at least 100 pixels wide, above the HOG window's 80:
    // the full-size photo needs no upsampling.
    return findFacesHog(photo, 1.0);
}

cv::Mat AccurateRoad::cutReferenceChip(const cv::Mat &, const cv::Mat &unframed,
                                       const cv::Rect &face) {
    return alignedFaceChips(unframed, {face}, unframed.size(), *landmarks_).at(0).image;
}

bool AccurateRoad::anotherRoadWouldAccept(const cv::Mat &, int) const { return false; }

}  // namespace sortivo
