// The accurate road's face steps: dlib's HOG face detector, the 68-point
// landmark model and aligned 150 x 150 chips for the descriptor network.
#pragma once

#include <QString>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "faces/facechip.h"
#include "faces/facedetector.h"
#include "faces/faceroad.h"

namespace sortivo {

// Debian's libdlib-data installs it in /usr/share/dlib; never shipped by us.
inline constexpr char landmarkModelFileName[] = "shape_predictor_68_face_landmarks.dat";

// How much the reduced photo is enlarged before the HOG scan. The detector's
// window is 80 pixels wide, so without enlarging it misses the smaller faces
// of group photos reduced from camera size (57 of the bench set's 140 faces
// found). Enlarging by 1.75 finds faces down to about 46 pixels: 135 of the
// 140 that enlarging by 2 finds, for three quarters of its scan time.
inline constexpr double accurateUpscale = 1.75;

// The 68-point landmark model, loaded once and shared by every thread (its
// use does not change it).
class LandmarkModel;
using SharedLandmarkModel = std::shared_ptr<const LandmarkModel>;

// Throws dlib::serialization_error (or std::bad_alloc) when the file is
// missing, unreadable or holds something else.
SharedLandmarkModel loadLandmarkModel(const QString &path);

// The same, read once per file and program: reading takes about a second,
// and the reference photo, every pass and every resume need it.
SharedLandmarkModel sharedLandmarkModel(const QString &path);

// True when `path` holds the 68-point landmark model Debian's libdlib-data
// ships, byte for byte (its size first, then its content hash, remembered
// while the file is unchanged).
bool isKnownLandmarkModel(const QString &path);

// The first place holding the landmark model: `dataFolder` (the current folder
// when empty), the program's folder, the installed data folder, then Debian's
// dlib data folder. A file of that name that is not the known model is passed
// over with a warning naming it. Empty when no place holds the model.
QString findLandmarkModel(const QString &dataFolder);

// Faces of a blue-green-red photo found by dlib's HOG frontal face detector
// on the photo enlarged `upscale` times (bilinear), in the detector's order
// (strongest first) and the photo's own pixel coordinates. A face may reach
// past the photo's edge. Each thread keeps its own detector.
FaceList findFacesHog(const cv::Mat &photo, double upscale = accurateUpscale);

// The aligned chip of each face: `faces` are in the coordinates of a photo of
// `facesSize` pixels, `source` is the same photo at any size (the reference
// face is cut from the full-size photo, a searched photo's faces from the
// reduced one). Landmarks are found on `source`, and the chip is cut from it
// by get_face_chip_details(shape, 150, 0.25).
std::vector<CandidateChip> alignedFaceChips(const cv::Mat &source, const FaceList &faces,
                                            const cv::Size &facesSize,
                                            const LandmarkModel &landmarks);

// The accurate road: dlib's HOG detector on the reduced photo enlarged
// accurateUpscale times, 68 landmarks and aligned chips, every face, distance
// below accurateMatchThreshold. Reads HEIF and WebP photos too.
class AccurateRoad : public FaceRoad {
public:
    bool loadDetector(const QString &dataFolder) override;
    QString detectorMissingText() const override;
    QString detectorDataPath() const override { return landmarkPath_; }

    QStringList photoNameFilters() const override;
    PhotoFormats photoFormats() const override;
    QStringList leftOutNameFilters() const override;
    std::unique_ptr<RoadWorker> makeWorker() const override;
    QString entryText(int photoCount) const override;

    QString recordName() const override { return QStringLiteral("accurate"); }
    int indexRoad() const override { return 1; }
    // 2: grey HOG scan, enlarged 1.75 times. 3: the scan's sums in dlib's own
    // order, never fused (a box edge moved by a pixel on a few photos).
    int analysisVersion() const override { return 3; }

    QString storedFaceFileName() const override;
    PhotoFormats referenceFormats() const override;
    QStringList referenceNameFilters() const override;
    FaceList findReferenceFaces(const cv::Mat &photo) override;
    cv::Mat cutReferenceChip(const cv::Mat &framed, const cv::Mat &unframed,
                             const cv::Rect &face) override;
    bool anotherRoadWouldAccept(const cv::Mat &photo, int minWidth) const override;

private:
    QString landmarkPath_;
    SharedLandmarkModel landmarks_;
};

}  // namespace sortivo
