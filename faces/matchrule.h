// Deciding whether a photo shows the reference person.
#pragma once

#include <QLoggingCategory>
#include <functional>
#include <vector>
#include <opencv2/core.hpp>

#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"

inline constexpr double matchThreshold = 0.46;
inline constexpr int maxFacesPerPhoto = 8;

// Euclidean distance, summed in single precision in index order.
float faceDistance(const FaceDescriptor &a, const FaceDescriptor &b);

// A distance strictly below the threshold, compared in double precision; NaN never matches.
bool isMatch(float distance);

// Green in blue-green-red order, 4 pixels wide: the frame of an examined face.
void drawFaceFrame(cv::Mat &photo, const cv::Rect &face);

struct PhotoMatch {
    bool matched = false;
    int faceIndex = -1;  // position of the matching face in the face list
    cv::Mat chipImage;   // that face's 150 x 150 chip image, blue-green-red
    std::vector<FaceDescriptor> descriptors;  // of every examined face, in list order
};

using DescribeChip = std::function<FaceDescriptor(const FaceChip &)>;

// Examines the first maxFacesPerPhoto faces in list order until one matches:
// each is cut out, described, compared, framed on `reducedPhoto` and its distance
// written to the debug output. Exceptions of OpenCV and dlib pass through.
PhotoMatch examinePhoto(cv::Mat &reducedPhoto, const FaceList &faces,
                        const FaceDescriptor &reference,
                        const DescribeChip &describe = describeFaceChip);

// The same rule on descriptors worked out earlier (`known` holds at least the
// examined faces' descriptors, in list order). Frames and the chip image need
// the photo: with an empty `reducedPhoto` only the decision and the debug
// lines are made.
PhotoMatch examineKnownFaces(cv::Mat &reducedPhoto, const FaceList &faces,
                             const std::vector<FaceDescriptor> &known,
                             const FaceDescriptor &reference);

// Each examined face's distance is a debug message of this category, written
// only when asked: QT_LOGGING_RULES="sortivo.distance.debug=true", or the
// command line's --verbose.
Q_DECLARE_LOGGING_CATEGORY(faceDistanceLog)
