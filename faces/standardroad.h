// The standard road: OpenCV's Haar cascade (or the own detector vouched for
// by its self-check) on the reduced photo, unaligned chips, the first eight
// faces, distance below 0.46.
#pragma once

#include <optional>

#include "faces/facefinder.h"
#include "faces/faceroad.h"
#include "faces/filestamp.h"

namespace sortivo {

class StandardRoad : public FaceRoad {
public:
    bool loadDetector(const QString &dataFolder) override;
    QString detectorMissingText() const override;
    QString detectorDataPath() const override { return cascadePath_; }

    QStringList photoNameFilters() const override;
    PhotoFormats photoFormats() const override;
    QStringList leftOutNameFilters() const override;
    std::unique_ptr<RoadWorker> makeWorker() const override;
    QString entryText(int photoCount) const override;

    QString recordName() const override { return QStringLiteral("standard"); }
    int indexRoad() const override { return 0; }
    int analysisVersion() const override { return 1; }

    QString storedFaceFileName() const override;
    PhotoFormats referenceFormats() const override;
    QStringList referenceNameFilters() const override;
    FaceList findReferenceFaces(const cv::Mat &photo) override;
    cv::Mat cutReferenceChip(const cv::Mat &framed, const cv::Mat &unframed,
                             const cv::Rect &face) override;
    bool anotherRoadWouldAccept(const cv::Mat &photo, int minWidth) const override;

private:
    // The cascade and the self-check's verdict, kept while the cascade and its
    // check image stay as they were: a repeat search checks nothing again.
    struct LoadedCascade {
        QString path;
        FileStamp cascade;
        FileStamp checkImage;
    };
    QString cascadePath_;
    std::optional<LoadedCascade> loaded_;
    // Loaded and checked; finds the reference photo's faces.
    FaceFinder finder_;
};

}  // namespace sortivo
