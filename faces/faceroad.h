// A road is one way of finding and comparing faces: how a photo is decoded and
// reduced, how its faces are found and cut into chips, how many are examined
// and below which distance one matches, what makes a reference face, and which
// data files all of that needs. The search, the face index and both front ends
// ask the road; only makeFaceRoad knows which roads there are.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "faces/matchrule.h"
#include "faces/photoanalysis.h"
#include "faces/searchroad.h"

namespace sortivo {

// One thread's own tools for the photos of a search.
class RoadWorker {
public:
    virtual ~RoadWorker() = default;

    // Decodes, reduces and finds the faces of a photo. Never throws: any
    // failure of OpenCV, dlib or memory makes the photo unreadable.
    virtual PhotoAnalysis analyse(const QString &path) = 0;

    // Decodes a photo whose faces (`faces`, in the reduced photo's coordinates)
    // the face index knows, only to show it in `shownSize` (empty: at the
    // reduced photo's size). The faces are left to the caller. Never throws.
    virtual PhotoAnalysis decodeKnown(const QString &path, const FaceList &faces,
                                      const QSize &shownSize) = 0;

    // Compares the faces of an examined photo with `person` by the road's
    // rule, in list order until one is close to any of the person's faces,
    // framing each examined face on the reduced photo. With `known` the
    // descriptors are taken from it instead of described. Exceptions of
    // OpenCV and dlib pass through.
    virtual PhotoMatch compare(PhotoAnalysis &analysis, const ReferenceSet &person,
                               FaceDescriber &describer, const std::vector<FaceDescriptor> *known,
                               DistanceReport report) = 0;
    // The same for a person known by one face.
    PhotoMatch compare(PhotoAnalysis &analysis, const FaceDescriptor &reference,
                       FaceDescriber &describer, const std::vector<FaceDescriptor> *known,
                       DistanceReport report) {
        return compare(analysis, ReferenceSet{reference}, describer, known, report);
    }

    // What the face index keeps of a photo analysed afresh: the descriptors of
    // every face a search for another person would examine. None when the
    // index is not to keep this photo. Exceptions pass through.
    virtual std::optional<std::vector<FaceDescriptor>> descriptorsToKeep(
        const PhotoAnalysis &analysis, const PhotoMatch &match, FaceDescriber &describer) = 0;
};

// What the reference photo gave: its faces at full size, and the chip of one.
class FaceRoad {
public:
    virtual ~FaceRoad() = default;

    // The road's name in the record of copies: "standard" or "accurate".
    virtual QString recordName() const = 0;

    // ---- data files --------------------------------------------------------------

    // Loads what the detector needs from `dataFolder` (the current folder when
    // empty) and checks it, unless it was loaded from the same, unchanged
    // files before. False when a file is missing or broken.
    virtual bool loadDetector(const QString &dataFolder) = 0;
    // Names the detector's data file when loadDetector failed.
    virtual QString detectorMissingText() const = 0;
    // The loaded file that decides where faces and chips are: the face index
    // keys its entries on its content.
    virtual QString detectorDataPath() const = 0;

    // ---- photos of a search --------------------------------------------------------

    // The file names a search lists, any letter case.
    virtual QStringList photoNameFilters() const = 0;
    // The formats the road decodes, judged by content: a listed photo in any
    // other is unreadable.
    virtual PhotoFormats photoFormats() const = 0;
    // The file names of photos another road searches and this one leaves out:
    // a search counts them, so that the user learns of them.
    virtual QStringList leftOutNameFilters() const = 0;
    // The tools of one look-ahead worker; the detector must have been loaded.
    virtual std::unique_ptr<RoadWorker> makeWorker() const = 0;
    // The first line of every entry of a search, which names its number of photos.
    virtual QString entryText(int photoCount) const = 0;

    // ---- the face index ------------------------------------------------------------

    // Each road has entries of its own for the same photo; the version is
    // raised whenever the road's reduction, detection, chips or description
    // change, so that the index forgets what the old analysis stored.
    virtual int indexRoad() const = 0;
    virtual int analysisVersion() const = 0;

    // ---- the reference face --------------------------------------------------------

    // The file in the working folder that keeps the road's reference face.
    virtual QString storedFaceFileName() const = 0;
    // The formats of a reference photo the road decodes, judged by content,
    // and their file names, as a dialog offers them.
    virtual PhotoFormats referenceFormats() const = 0;
    virtual QStringList referenceNameFilters() const = 0;
    // The faces of the full-size reference photo, in the detector's order.
    virtual FaceList findReferenceFaces(const cv::Mat &photo) = 0;
    // The 150 x 150 blue-green-red chip of `face`, cut from the reference photo
    // with the frames of its usable faces drawn (`framed`) or without (`unframed`):
    // each road stores the chip its search describes. Empty when it cannot be cut.
    virtual cv::Mat cutReferenceChip(const cv::Mat &framed, const cv::Mat &unframed,
                                     const cv::Rect &face) = 0;
    // Whether another road would find exactly one face at least `minWidth`
    // pixels wide on a reference photo this road refused (`photo`, unframed):
    // the user is told to try it.
    virtual bool anotherRoadWouldAccept(const cv::Mat &photo, int minWidth) const = 0;
};

// The road the user chose. The only place that tells the roads apart.
std::shared_ptr<FaceRoad> makeFaceRoad(SearchRoad choice);

}  // namespace sortivo
