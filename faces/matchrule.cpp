#include "faces/matchrule.h"

#include <QDebug>
#include <QMessageLogger>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

float faceDistance(const FaceDescriptor &a, const FaceDescriptor &b) {
    float sum = 0.0f;
    for (long i = 0; i < a.size(); ++i) {
        const float difference = a(i) - b(i);
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

bool isMatch(float distance) { return static_cast<double>(distance) < matchThreshold; }

void drawFaceFrame(cv::Mat &photo, const cv::Rect &face) {
    cv::rectangle(photo, face, cv::Scalar(0, 255, 0, 0), 4, cv::LINE_8, 0);
}

PhotoMatch examinePhoto(cv::Mat &reducedPhoto, const FaceList &faces,
                        const FaceDescriptor &reference, const DescribeChip &describe) {
    PhotoMatch result;
    const int examined = std::min<int>(static_cast<int>(faces.size()), maxFacesPerPhoto);
    for (int j = 0; j < examined; ++j) {
        CandidateChip candidate = makeFaceChip(reducedPhoto, faces[j]);
        const float distance = faceDistance(reference, describe(candidate.chip));
        drawFaceFrame(reducedPhoto, faces[j]);
        QMessageLogger().debug() << distance;
        if (isMatch(distance)) {
            result.matched = true;
            result.faceIndex = j;
            result.chipImage = candidate.image;
            break;
        }
    }
    return result;
}
