#include "faces/matchrule.h"

#include <QDebug>
#include <algorithm>
#include <cmath>
#include <limits>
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

float distanceToPerson(const ReferenceSet &person, const FaceDescriptor &face) {
    if (person.empty()) return std::numeric_limits<float>::quiet_NaN();
    float nearest = faceDistance(person.front(), face);
    for (size_t i = 1; i < person.size(); ++i)
        nearest = std::min(nearest, faceDistance(person[i], face));
    return nearest;
}

// Debug messages of this category are off unless a logging rule turns them on.
Q_LOGGING_CATEGORY(faceDistanceLog, "sortivo.distance", QtInfoMsg)

bool isMatch(float distance, double threshold) { return static_cast<double>(distance) < threshold; }

void drawFaceFrame(cv::Mat &photo, const cv::Rect &face) {
    cv::rectangle(photo, face, cv::Scalar(0, 255, 0, 0), 4, cv::LINE_8, 0);
}

PhotoMatch examineFaces(cv::Mat &reducedPhoto, const FaceList &faces, const ReferenceSet &person,
                        const MatchRule &rule, DistanceReport report,
                        const DescriptorOf &descriptorOf) {
    PhotoMatch result;
    const int found = static_cast<int>(faces.size());
    const int examined = rule.facesExamined > 0 ? std::min(found, rule.facesExamined) : found;
    for (int j = 0; j < examined; ++j) {
        cv::Mat chipImage;
        result.descriptors.push_back(descriptorOf(j, chipImage));
        const float distance = distanceToPerson(person, result.descriptors.back());
        result.distances.push_back(distance);
        if (!reducedPhoto.empty()) drawFaceFrame(reducedPhoto, faces[j]);
        if (report == DistanceReport::AsExamined) qCDebug(faceDistanceLog) << distance;
        if (isMatch(distance, rule.threshold)) {
            result.matched = true;
            result.faceIndex = j;
            result.chipImage = chipImage;
            break;
        }
    }
    return result;
}

void reportDistances(const PhotoMatch &match) {
    for (float distance : match.distances) qCDebug(faceDistanceLog) << distance;
}

}  // namespace sortivo
