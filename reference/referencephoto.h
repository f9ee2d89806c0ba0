// Choosing the reference photo: count its usable faces, frame them, and store
// the one face that the search will look for. Used by the window and the
// command line alike; shows nothing itself.
#pragma once

#include <QSize>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "faces/facedetector.h"
#include "faces/faceroad.h"
#include "faces/photoheader.h"

namespace sortivo {

// Narrower faces are too small to describe reliably.
inline constexpr int minReferenceFaceWidth = 100;

struct ReferencePhoto {
    enum class Outcome {
        Accepted,
        NoUsableFace,
        TooManyFaces,
        NotAFile,
        TooLarge,
        DetectorMissing,  // the road's detector could not be loaded
        NotStored,
        Unreadable,     // exists, but its content cannot be decoded
        FormatNotRead,  // a photo format another road reads (`format` names it)
    };
    Outcome outcome = Outcome::NoUsableFace;
    cv::Mat framedPhoto;      // blue-green-red, frames (green, thickness 5) around usable faces;
                              // empty when not decoded
    int usableFaceCount = 0;  // rectangles at least minReferenceFaceWidth wide
    cv::Rect storedFace;      // the one usable face when accepted
    cv::Mat faceChip;         // its 150 x 150 chip as stored (frame included); empty otherwise
    QSize pixelSize;          // as read from the file header; invalid when not read
    PhotoFormat format = PhotoFormat::Unknown;  // as its content shows
    // Refused for its faces (none usable, or several), while another road
    // finds exactly one usable face on it.
    bool anotherRoadWouldAccept = false;
};

using DetectFaces = std::function<FaceList(const cv::Mat &bgrPhoto)>;
// The 150 x 150 blue-green-red chip of `face`, cut from the photo with the
// frames of its usable faces (`framed`) or without them (`unframed`).
using CutFaceChip =
    std::function<cv::Mat(const cv::Mat &framed, const cv::Mat &unframed, const cv::Rect &face)>;
// True when another road would accept the unframed photo that was refused
// for its faces.
using AnotherRoadAccepts = std::function<bool(const cv::Mat &unframed)>;

// What the standard rule decodes, judged by content.
inline constexpr PhotoFormats standardReferenceFormats{PhotoFormat::Jpeg, PhotoFormat::Png,
                                                       PhotoFormat::Bmp};

// Only a regular file (or a link to one) is opened: anything else that exists
// (a FIFO, a device, a folder) is NotAFile at once. Its content must be in one
// of `formats`: a HEIF or WebP photo otherwise is FormatNotRead, any other
// content Unreadable. A photo whose header claims more than maxReferencePixels
// is TooLarge before it is decoded. Otherwise reads the photo (Unreadable when
// it cannot be decoded), detects faces at full size with `detect`
// (DetectorMissing when it is empty), counts the faces at least
// minReferenceFaceWidth wide and frames only those. With exactly one, stores
// its 150 x 150 chip (frame included, true colours) as a JPEG at
// `storedFacePath`: Accepted, or NotStored when it cannot be written. A
// missing photo counts as one without usable faces. The stored face is left
// alone unless the outcome is Accepted. With `storedFacePath` empty nothing is
// written: the chip stays in faceChip for storeReferenceFace. With `cutChip`
// the chip is cut by it. A photo refused for its faces is shown to
// `anotherRoad`, which sets anotherRoadWouldAccept.
ReferencePhoto chooseReferencePhoto(const QString &path, const DetectFaces &detect,
                                    const QString &storedFacePath, const CutFaceChip &cutChip = {},
                                    PhotoFormats formats = standardReferenceFormats,
                                    const AnotherRoadAccepts &anotherRoad = {});

// The same by the rule of `road`, whose detector is loaded: its decoding, its
// faces and its chip.
ReferencePhoto chooseReferencePhoto(const QString &path, FaceRoad &road,
                                    const QString &storedFacePath);

// Writes `chip` at `path` (as PNG when the name ends in .png, else as JPEG),
// readable by its owner only, replacing the file in one step (a reader sees
// the old face or the new one, never half).
bool storeReferenceFace(const cv::Mat &chip, const QString &path);

// Stores a person's faces: the first chip at `firstPath`, the others beside
// it (furtherFacePath), and removes further faces an earlier person left
// there, so the stored person is exactly these faces. False when one cannot
// be written.
bool storePersonFaces(const std::vector<cv::Mat> &chips, const QString &firstPath);

// Removes the further faces stored beside `firstPath` after the first `kept`
// faces: a person chosen from one photo is that face alone.
void removeFurtherFaces(const QString &firstPath, int kept);

// A picture of a person's face is nobody else's business: takes group and
// other rights away from the stored face, if it exists (a link is left alone).
void keepStoredFacePrivate(const QString &path);

}  // namespace sortivo
