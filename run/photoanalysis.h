// The part of a photo's examination that needs no face network: decoding,
// reducing and finding the faces. Look-ahead workers run it ahead of the photo
// in hand.
#pragma once

#include <QSize>
#include <QString>
#include <opencv2/core.hpp>

#include "faces/facechip.h"
#include "faces/facedetector.h"
#include "index/photoverdict.h"

namespace sortivo {

class FaceFinder;
class LandmarkModel;

struct PhotoAnalysis {
    PhotoVerdict verdict = PhotoVerdict::Unreadable;
    cv::Mat reduced;         // blue-green-red; empty unless examined
    FaceList faces;          // in the reduced photo's coordinates, detector's order
    bool fromIndex = false;  // the faces (and their descriptors) are the face index's
    // The accurate road's aligned chip of every face, in list order, cut from
    // the reduced photo before any frame is drawn. Empty on the standard road.
    std::vector<CandidateChip> alignedChips;
    // Below 1 when `reduced` was decoded smaller than the reduced photo, only to
    // be shown: its size against the reduced photo's, to which `faces` belong.
    double shownScale = 1.0;
};

// Decodes, reduces and searches one photo. With `finder` null the faces are
// not searched (they are known already) and only the reduced photo is made.
// Only a regular file is read, and only when its header claims no more than
// maxReferencePixels pixels (a header that cannot be read is left to the decoder).
// Never throws: any failure of OpenCV or of memory makes the photo unreadable.
PhotoAnalysis analysePhoto(const QString &path, FaceFinder *finder);

// Decodes a photo whose faces are already known only to show it, fitted into
// `shownSize` and never enlarged. A JPEG is decoded at 1/2, 1/4 or 1/8 of its
// size by the decoder's own DCT scaling, the smallest that still covers what
// the reduced photo would show; `reduced` then holds that picture and
// shownScale its scale. Any other photo is decoded and reduced as by
// analysePhoto. The faces are left to the caller. Never throws.
PhotoAnalysis decodePhotoToShow(const QString &path, const QSize &shownSize);

// Decodes a photo into blue-green-red: HEIF files (recognised by their
// content) with libheif, every other format with OpenCV. Empty when it cannot
// be decoded. Never throws.
cv::Mat readPhoto(const QString &path);

// The accurate road's analysis: decodes and reduces (a JPEG of camera size
// decoded at a smaller scale on the way), finds the faces with the HOG detector
// on the reduced photo and cuts each one's aligned chip from it. With
// `knownFaces` the faces are taken from it instead of searched (the chips are
// still cut, for showing). Never throws.
PhotoAnalysis analysePhotoAccurately(const QString &path, const LandmarkModel &landmarks,
                                     const FaceList *knownFaces = nullptr);

}  // namespace sortivo
