// Deciding whether a photo shows the reference person.
#pragma once

#include <QLoggingCategory>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "faces/facechip.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"

namespace sortivo {

inline constexpr double matchThreshold = 0.46;
inline constexpr int maxFacesPerPhoto = 8;

// Aligned chips bring the same person's faces closer together, so the
// accurate road affords a wider threshold. Measured on a labelled collection
// of 132 searches: below 0.46 it found 78 % of a person's photos, below 0.55
// 95 % with 3 wrong copies, below 0.6 (dlib's own figure) 97 % but with 32
// wrong copies. 0.55 keeps nearly all of the finds and almost none of the errors.
inline constexpr double accurateMatchThreshold = 0.55;

// Euclidean distance, summed in single precision in index order.
float faceDistance(const FaceDescriptor &a, const FaceDescriptor &b);

// The faces of one person, from one or more reference photos, in the order given.
using ReferenceSet = std::vector<FaceDescriptor>;

// A face's distance to the person: the smallest to any of their faces, so a
// face matches when it is close to any one of them. NaN when there are none.
float distanceToPerson(const ReferenceSet &person, const FaceDescriptor &face);

// A distance strictly below `threshold`, compared in double precision; NaN never matches.
bool isMatch(float distance, double threshold = matchThreshold);

// Green in blue-green-red order, 4 pixels wide: the frame of an examined face.
void drawFaceFrame(cv::Mat &photo, const cv::Rect &face);

struct PhotoMatch {
    bool matched = false;
    int faceIndex = -1;                       // position of the matching face in the face list
    cv::Mat chipImage;                        // that face's 150 x 150 chip image, blue-green-red
    std::vector<FaceDescriptor> descriptors;  // of every examined face, in list order
    std::vector<float> distances;             // theirs to the reference person, in list order
};

// When the examining functions below write each face's distance.
enum class DistanceReport {
    AsExamined,  // at once, face by face
    Deferred,    // not at all: the caller writes them later with reportDistances
};

// How a road decides: the first `facesExamined` faces in list order (every
// face when 0), until one is closer than `threshold`.
struct MatchRule {
    int facesExamined = maxFacesPerPhoto;
    double threshold = matchThreshold;
};

// Face j's descriptor; `chipImage` receives its chip image when there is one.
using DescriptorOf = std::function<FaceDescriptor(int j, cv::Mat &chipImage)>;

// Examines the faces by `rule` until one matches: each is described by
// `descriptorOf`, compared, framed on `reducedPhoto` (unless it is empty) and
// its distance written to the debug output as `report` says. Exceptions of
// OpenCV and dlib pass through.
PhotoMatch examineFaces(cv::Mat &reducedPhoto, const FaceList &faces, const ReferenceSet &person,
                        const MatchRule &rule, DistanceReport report,
                        const DescriptorOf &descriptorOf);

// Each examined face's distance is a debug message of this category, written
// only when asked: QT_LOGGING_RULES="sortivo.distance.debug=true", or the
// command line's --verbose.
Q_DECLARE_LOGGING_CATEGORY(faceDistanceLog)

// Writes the distances of a photo examined with DistanceReport::Deferred, as
// examining it would have.
void reportDistances(const PhotoMatch &match);

}  // namespace sortivo
