// The face a search looks for, as a value: the road that found it and its
// chip exactly as the stored face file holds it. A search is given this value
// when it starts and keeps it to its end, whoever writes the stored file.
// A person known from several reference photos is the first photo's face
// with the others' faces beside it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "faces/facedescriptor.h"
#include "faces/faceroad.h"

namespace sortivo {

struct ReferenceFace {
    std::shared_ptr<FaceRoad> road;
    QByteArray encoded;  // the stored face file's bytes: JPEG or PNG, as the road stores it
    cv::Mat image;       // those bytes decoded, blue-green-red, for showing
    FaceChip chip;       // the same face as the network's input
    // The faces of the person's further reference photos, in the order given,
    // on the same road; each holds no further faces of its own.
    std::vector<ReferenceFace> furtherFaces;

    bool valid() const { return road && !image.empty(); }
    // The person's faces as files hold them, first face first: two values
    // with the same faces look for the same person.
    QList<QByteArray> encodedFaces() const;
};

// The face of a chip just cut: encoded as `road` stores it, then read back as
// a search reads the stored file, so that a search described the same pixels
// whether it was given the value or read the file. Invalid when the chip
// cannot be encoded or is not 150 x 150.
ReferenceFace referenceFaceFromChip(std::shared_ptr<FaceRoad> road, const cv::Mat &chip);

// Where the `number`th face of a person (counted from 2) is stored beside the
// first one's file `firstPath`: myface.jpg keeps the first, myface-2.jpg the
// second, and so on.
QString furtherFacePath(const QString &firstPath, int number);

// The face stored in a file by an earlier reference photo. Invalid when the
// file is missing, undecodable or not a 150 x 150 picture. Never throws.
ReferenceFace readStoredReferenceFace(std::shared_ptr<FaceRoad> road, const QString &path);

// The same, with the further faces stored beside it (furtherFacePath), up to
// the first number that is missing or unreadable.
ReferenceFace readStoredPerson(std::shared_ptr<FaceRoad> road, const QString &firstPath);

}  // namespace sortivo
