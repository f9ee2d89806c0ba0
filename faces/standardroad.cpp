#include "faces/standardroad.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "faces/accurateroad.h"
#include "faces/facechip.h"
#include "texts/messages.h"

namespace sortivo {

namespace {

// The faces on a photo decoded smaller only to be shown.
FaceList shownFaces(const FaceList &faces, double scale) {
    if (scale == 1.0) return faces;
    FaceList shown;
    for (const cv::Rect &face : faces) {
        const cv::Point topLeft(cvRound(face.x * scale), cvRound(face.y * scale));
        const cv::Point bottomRight(cvRound(face.br().x * scale), cvRound(face.br().y * scale));
        shown.emplace_back(topLeft, bottomRight);
    }
    return shown;
}

class StandardWorker : public RoadWorker {
public:
    StandardWorker(const std::string &cascadePath, bool ownDetector) {
        finder_.loadWhenNeeded(cascadePath, ownDetector);
    }

    PhotoAnalysis analyse(const QString &path) override {
        PhotoAnalysis result = decodeReducedPhoto(path, jpegAndPngFormats);
        if (result.verdict != PhotoVerdict::Examined) return result;
        try {
            result.faces = finder_.find(result.reduced);
        } catch (const std::exception &) {
            // cv::Exception and std::bad_alloc alike: this photo only.
            result = PhotoAnalysis();
        }
        return result;
    }

    PhotoAnalysis decodeKnown(const QString &path, const FaceList &,
                              const QSize &shownSize) override {
        return decodePhotoToShow(path, shownSize, jpegAndPngFormats);
    }

    PhotoMatch compare(PhotoAnalysis &analysis, const ReferenceSet &person,
                       FaceDescriber &describer, const std::vector<FaceDescriptor> *known,
                       DistanceReport report) override {
        cv::Mat &reduced = analysis.reduced;
        if (known) {
            const FaceList faces = shownFaces(analysis.faces, analysis.shownScale);
            return examineFaces(reduced, faces, person, MatchRule(), report,
                                [&](int j, cv::Mat &chipImage) {
                                    // Cut before the frame is drawn, as when it is described.
                                    if (!reduced.empty())
                                        chipImage = makeFaceChip(reduced, faces[j]).image;
                                    return known->at(static_cast<size_t>(j));
                                });
        }
        return examineFaces(reduced, analysis.faces, person, MatchRule(), report,
                            [&](int j, cv::Mat &chipImage) {
                                CandidateChip candidate = makeFaceChip(reduced, analysis.faces[j]);
                                chipImage = candidate.image;
                                return describer.describe(candidate.chip);
                            });
    }

    std::optional<std::vector<FaceDescriptor>> descriptorsToKeep(
        const PhotoAnalysis &analysis, const PhotoMatch &match, FaceDescriber &describer) override {
        std::vector<FaceDescriptor> descriptors = match.descriptors;
        const size_t wanted = std::min<size_t>(analysis.faces.size(), maxFacesPerPhoto);
        if (descriptors.size() < wanted) {
            // The examination stopped at a match with the frames of the faces up
            // to it drawn: the next chips are cut as a search that went on would.
            cv::Mat framed = analysis.reduced.clone();
            for (size_t k = descriptors.size(); k < wanted; ++k) {
                descriptors.push_back(
                    describer.describe(makeFaceChip(framed, analysis.faces[k]).chip));
                drawFaceFrame(framed, analysis.faces[k]);
            }
        }
        return descriptors;
    }

private:
    FaceFinder finder_;
};

}  // namespace

bool StandardRoad::loadDetector(const QString &dataFolder) {
    cascadePath_ = dataFolder.isEmpty() ? QString::fromLocal8Bit(cascadeFileName)
                                        : QDir(dataFolder).filePath(cascadeFileName);
    const std::string cascade = localPath(cascadePath_);
    const std::string checkImage = checkImageBeside(cascade);
    LoadedCascade now{cascadePath_, fileStamp(cascadePath_),
                      fileStamp(QFile::decodeName(checkImage.c_str()))};
    if (loaded_ && now.cascade.valid() && loaded_->path == now.path &&
        loaded_->cascade == now.cascade && loaded_->checkImage == now.checkImage)
        return true;
    loaded_.reset();
    finder_ = FaceFinder();
    if (!finder_.load(cascade)) return false;
    finder_.checkOwnDetector(checkImage);
    loaded_ = now;
    return true;
}

QString StandardRoad::detectorMissingText() const {
    return messages::text(messages::cascadeLoadFailed);
}

QStringList StandardRoad::photoNameFilters() const { return jpegAndPngNameFilters(); }

PhotoFormats StandardRoad::photoFormats() const { return jpegAndPngFormats; }

QStringList StandardRoad::leftOutNameFilters() const { return phoneFormatNameFilters(); }

std::unique_ptr<RoadWorker> StandardRoad::makeWorker() const {
    return std::make_unique<StandardWorker>(localPath(cascadePath_), finder_.usesOwnDetector());
}

QString StandardRoad::entryText(int photoCount) const {
    return messages::text(messages::searchEntryLine, photoCount);
}

QString StandardRoad::storedFaceFileName() const { return QStringLiteral("myface.jpg"); }

PhotoFormats StandardRoad::referenceFormats() const {
    return jpegAndPngFormats | PhotoFormats{PhotoFormat::Bmp};
}

QStringList StandardRoad::referenceNameFilters() const { return jpegPngAndBmpNameFilters(); }

FaceList StandardRoad::findReferenceFaces(const cv::Mat &photo) { return finder_.find(photo); }

cv::Mat StandardRoad::cutReferenceChip(const cv::Mat &framed, const cv::Mat &,
                                       const cv::Rect &face) {
    // The stored face is the framed photo's: stretched as it is and written
    // in blue-green-red order.
    cv::Mat chip;
    try {
        cv::resize(framed(face), chip, cv::Size(faceChipSize, faceChipSize), 0, 0,
                   cv::INTER_LINEAR);
    } catch (const cv::Exception &) {
        chip.release();
    }
    return chip;
}

bool StandardRoad::anotherRoadWouldAccept(const cv::Mat &photo, int minWidth) const {
    // The accurate road's rule on the same photo: HOG faces at full size.
    try {
        const FaceList faces = findFacesHog(photo, 1.0);
        return std::count_if(faces.begin(), faces.end(), [minWidth](const cv::Rect &face) {
                   return face.width >= minWidth;
               }) == 1;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace sortivo
