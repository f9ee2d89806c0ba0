// The part of a photo's examination that needs no face network: decoding,
// reducing and finding the faces. Look-ahead workers run it ahead of the photo
// in hand.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

#include "faces/facechip.h"
#include "faces/facedetector.h"
#include "faces/photoheader.h"
#include "faces/photoverdict.h"

namespace sortivo {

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

// The file names of JPEG (*.jpg, *.jpeg, *.jpe) and PNG photos.
QStringList jpegAndPngNameFilters();
inline constexpr PhotoFormats jpegAndPngFormats{PhotoFormat::Jpeg, PhotoFormat::Png};

// The file names of JPEG, PNG and BMP photos, as a reference dialog has
// always offered them (PNG first).
QStringList jpegPngAndBmpNameFilters();

// The file names of the formats phones and browsers save (HEIF, WebP).
QStringList phoneFormatNameFilters();
inline constexpr PhotoFormats phoneFormats{PhotoFormat::Heif, PhotoFormat::WebP};

// Every format a photo is decoded from.
inline constexpr PhotoFormats allPhotoFormats =
    jpegAndPngFormats | phoneFormats | PhotoFormats{PhotoFormat::Bmp};

// Decodes and reduces one photo; the faces are left to the road. Only a
// regular file is read, only when its content is in one of `formats` (a TIFF
// named .jpg is no JPEG: unreadable), and only when its header claims no more
// than maxReferencePixels pixels (a header that cannot be read is left to the
// decoder). Never throws: any failure of OpenCV or of memory makes the photo
// unreadable.
PhotoAnalysis decodeReducedPhoto(const QString &path, PhotoFormats formats);

// The same, a JPEG reduced to half its size or less decoded at a smaller
// scale on the way (about half the decoding time of a camera photo). Never
// throws.
PhotoAnalysis decodeReducedPhotoScaled(const QString &path, PhotoFormats formats);

// Decodes a photo whose faces are already known only to show it, fitted into
// `shownSize` and never enlarged. A JPEG is decoded at 1/2, 1/4 or 1/8 of its
// size by the decoder's own DCT scaling, the smallest that still covers what
// the reduced photo would show; `reduced` then holds that picture and
// shownScale its scale. Any other photo is decoded and reduced as by
// decodeReducedPhoto. The faces are left to the caller. Never throws.
PhotoAnalysis decodePhotoToShow(const QString &path, const QSize &shownSize, PhotoFormats formats);

// Decodes a photo in one of `formats` (told by its content) into
// blue-green-red: HEIF with libheif, the others with OpenCV. The verdict says
// why `photo` is empty. Never throws.
PhotoVerdict readPhoto(const QString &path, PhotoFormats formats, cv::Mat &photo);

// The same, for a caller that needs no reason: empty when not decoded.
cv::Mat readPhoto(const QString &path, PhotoFormats formats = allPhotoFormats);

}  // namespace sortivo
