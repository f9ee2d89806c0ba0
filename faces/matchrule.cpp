#include "faces/matchrule.h"

#include <QDebug>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace sortivo {

float faceDistance(const FaceDescriptor &a, const FaceDescriptor &b) {
    float sum = 0.0f;
    for (long i = 0; i < a.size(); ++i) {
        const float difference = a(i) - b(i);
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

// Debug messages of this category are off unless a logging rule turns them on.
Q_LOGGING_CATEGORY(faceDistanceLog, "sortivo.distance", QtInfoMsg)

bool isMatch(float distance) { return static_cast<double>(distance) < matchThreshold; }

bool isMatch(float distance, SearchRoad road) {
    if (road == SearchRoad::Standard) return isMatch(distance);
    return static_cast<double>(distance) < accurateMatchThreshold;
}

void drawFaceFrame(cv::Mat &photo, const cv::Rect &face) {
    cv::rectangle(photo, face, cv::Scalar(0, 255, 0, 0), 4, cv::LINE_8, 0);
}

namespace {

// Walks the faces the road examines until one matches. `descriptorOf`
// gives face j's descriptor and, when it cut one, its chip image.
template <typename DescriptorOf>
PhotoMatch examineInOrder(cv::Mat &reducedPhoto, const FaceList &faces,
                          const FaceDescriptor &reference, DistanceReport report,
                          DescriptorOf descriptorOf, SearchRoad road = SearchRoad::Standard) {
    PhotoMatch result;
    const int examined = road == SearchRoad::Standard
                             ? std::min<int>(static_cast<int>(faces.size()), maxFacesPerPhoto)
                             : static_cast<int>(faces.size());
    for (int j = 0; j < examined; ++j) {
        cv::Mat chipImage;
        result.descriptors.push_back(descriptorOf(j, chipImage));
        const float distance = faceDistance(reference, result.descriptors.back());
        result.distances.push_back(distance);
        if (!reducedPhoto.empty()) drawFaceFrame(reducedPhoto, faces[j]);
        if (report == DistanceReport::AsExamined) qCDebug(faceDistanceLog) << distance;
        if (isMatch(distance, road)) {
            result.matched = true;
            result.faceIndex = j;
            result.chipImage = chipImage;
            break;
        }
    }
    return result;
}

}  // namespace

void reportDistances(const PhotoMatch &match) {
    for (float distance : match.distances) qCDebug(faceDistanceLog) << distance;
}

PhotoMatch examinePhoto(cv::Mat &reducedPhoto, const FaceList &faces,
                        const FaceDescriptor &reference, const DescribeChip &describe,
                        DistanceReport report) {
    return examineInOrder(reducedPhoto, faces, reference, report, [&](int j, cv::Mat &chipImage) {
        CandidateChip candidate = makeFaceChip(reducedPhoto, faces[j]);
        chipImage = candidate.image;
        return describe(candidate.chip);
    });
}

PhotoMatch examineKnownFaces(cv::Mat &reducedPhoto, const FaceList &faces,
                             const std::vector<FaceDescriptor> &known,
                             const FaceDescriptor &reference, DistanceReport report) {
    return examineInOrder(reducedPhoto, faces, reference, report, [&](int j, cv::Mat &chipImage) {
        // The chip is cut before the frame is drawn, as when it is described.
        if (!reducedPhoto.empty()) chipImage = makeFaceChip(reducedPhoto, faces[j]).image;
        return known.at(static_cast<size_t>(j));
    });
}

PhotoMatch examineAlignedFaces(cv::Mat &reducedPhoto, const FaceList &faces,
                               const std::vector<CandidateChip> &chips,
                               const FaceDescriptor &reference, const DescribeChip &describe,
                               DistanceReport report) {
    // The chips were cut before any frame was drawn, so frames never reach them.
    return examineInOrder(
        reducedPhoto, faces, reference, report,
        [&](int j, cv::Mat &chipImage) {
            const CandidateChip &candidate = chips.at(static_cast<size_t>(j));
            chipImage = candidate.image;
            return describe(candidate.chip);
        },
        SearchRoad::Accurate);
}

PhotoMatch examineKnownAlignedFaces(cv::Mat &reducedPhoto, const FaceList &faces,
                                    const std::vector<CandidateChip> &chips,
                                    const std::vector<FaceDescriptor> &known,
                                    const FaceDescriptor &reference, DistanceReport report) {
    return examineInOrder(
        reducedPhoto, faces, reference, report,
        [&](int j, cv::Mat &chipImage) {
            const size_t at = static_cast<size_t>(j);
            if (at < chips.size()) chipImage = chips[at].image;
            return known.at(at);
        },
        SearchRoad::Accurate);
}

}  // namespace sortivo
