#include "reference/referencephoto.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "faces/facechip.h"
#include "faces/photoanalysis.h"
#include "faces/referenceface.h"

namespace sortivo {

namespace {

qint64 pixelCount(const QSize &size) { return qint64(size.width()) * size.height(); }

void drawReferenceFrame(cv::Mat &photo, const cv::Rect &face) {
    cv::rectangle(photo, face, cv::Scalar(0, 255, 0, 0), 5, cv::LINE_8, 0);
}

// Stretching the blue-green-red photo and writing it as it is gives the bytes
// of saveReferenceChip on the same photo in red-green-blue order.
cv::Mat cutFaceChip(const cv::Mat &framedPhoto, const cv::Rect &face) {
    cv::Mat chip;
    try {
        cv::resize(framedPhoto(face), chip, cv::Size(faceChipSize, faceChipSize), 0, 0,
                   cv::INTER_LINEAR);
    } catch (const cv::Exception &) {
        chip.release();
    }
    return chip;
}

}  // namespace

ReferencePhoto chooseReferencePhoto(const QString &path, const DetectFaces &detect,
                                    const QString &storedFacePath, const CutFaceChip &cutChip,
                                    PhotoFormats formats, const AnotherRoadAccepts &anotherRoad) {
    using Outcome = ReferencePhoto::Outcome;
    ReferencePhoto result;
    // Decided from the file's status alone: opening a FIFO waits for a writer.
    // A missing file is left to the decoder, which finds nothing in it.
    const QFileInfo file(path);
    if (file.exists() && !file.isFile()) {
        result.outcome = Outcome::NotAFile;
        return result;
    }
    const PhotoHeader header = readPhotoHeader(path);
    result.pixelSize = header.size;
    result.format = header.format;
    if (file.exists() && !formats.contains(header.format)) {
        const bool readElsewhere = allPhotoFormats.contains(header.format);
        result.outcome = readElsewhere ? Outcome::FormatNotRead : Outcome::Unreadable;
        return result;
    }
    if (pixelCount(result.pixelSize) > maxReferencePixels) {
        result.outcome = Outcome::TooLarge;
        return result;
    }
    if (!detect) {
        result.outcome = Outcome::DetectorMissing;
        return result;
    }

    FaceList faces;
    const PhotoVerdict read = readPhoto(path, formats, result.framedPhoto);
    if (file.exists() && read != PhotoVerdict::Examined && read != PhotoVerdict::TooThin) {
        result.outcome = Outcome::Unreadable;
        return result;
    }
    try {
        if (!result.framedPhoto.empty()) faces = detect(result.framedPhoto);
    } catch (const std::exception &) {
        // cv::Exception and std::bad_alloc alike: nothing found on it.
        faces.clear();
    }

    // Frames are drawn on the shown photo only; a cut chip never holds one.
    const cv::Mat unframed = cutChip || anotherRoad ? result.framedPhoto.clone() : cv::Mat();
    std::vector<cv::Rect> usableFaces;
    for (const cv::Rect &face : faces) {
        if (face.width < minReferenceFaceWidth) continue;
        drawReferenceFrame(result.framedPhoto, face);
        usableFaces.push_back(face);
    }
    result.usableFaceCount = static_cast<int>(usableFaces.size());

    if (usableFaces.size() != 1) {
        result.outcome = usableFaces.empty() ? Outcome::NoUsableFace : Outcome::TooManyFaces;
        result.anotherRoadWouldAccept = anotherRoad && !unframed.empty() && anotherRoad(unframed);
    } else {
        result.storedFace = usableFaces.front();
        try {
            result.faceChip = cutChip ? cutChip(result.framedPhoto, unframed, result.storedFace)
                                      : cutFaceChip(result.framedPhoto, result.storedFace);
        } catch (const std::exception &) {
            // dlib's landmarks or OpenCV on a strange photo: nothing to store.
            result.faceChip = cv::Mat();
        }
        const bool stored =
            !result.faceChip.empty() &&
            (storedFacePath.isEmpty() || storeReferenceFace(result.faceChip, storedFacePath));
        result.outcome = stored ? Outcome::Accepted : Outcome::NotStored;
    }
    return result;
}

bool storeReferenceFace(const cv::Mat &chip, const QString &path) {
    std::vector<uchar> encoded;
    try {
        // The accurate road's face is a PNG: lossless, so both programs compare
        // with exactly the face that was cut.
        const bool png =
            QFileInfo(path).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
        if (chip.empty() || !cv::imencode(png ? ".png" : ".jpg", chip, encoded)) return false;
    } catch (const cv::Exception &) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The temporary file takes an existing face's rights; these replace them.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return false;
    const qint64 size = static_cast<qint64>(encoded.size());
    if (file.write(reinterpret_cast<const char *>(encoded.data()), size) != size) return false;
    return file.commit();
}

bool storePersonFaces(const std::vector<cv::Mat> &chips, const QString &firstPath) {
    if (chips.empty()) return false;
    for (size_t i = 0; i < chips.size(); ++i) {
        const QString path = i == 0 ? firstPath : furtherFacePath(firstPath, int(i) + 1);
        if (!storeReferenceFace(chips[i], path)) return false;
    }
    removeFurtherFaces(firstPath, int(chips.size()));
    return true;
}

void removeFurtherFaces(const QString &firstPath, int kept) {
    // Reading stops at the first missing number, so removing the next one is
    // enough; the rest go too, should a number have been missing before.
    for (int number = std::max(kept, 1) + 1;; ++number) {
        const QString stale = furtherFacePath(firstPath, number);
        if (!QFileInfo(stale).isFile() || !QFile::remove(stale)) break;
    }
}

void keepStoredFacePrivate(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::chmod(name.constData(), status.st_mode & S_IRWXU);
}

ReferencePhoto chooseReferencePhoto(const QString &path, FaceRoad &road,
                                    const QString &storedFacePath) {
    return chooseReferencePhoto(
        path, [&road](const cv::Mat &photo) { return road.findReferenceFaces(photo); },
        storedFacePath,
        [&road](const cv::Mat &framed, const cv::Mat &unframed, const cv::Rect &face) {
            return road.cutReferenceChip(framed, unframed, face);
        },
        road.referenceFormats(),
        [&road](const cv::Mat &unframed) {
            return road.anotherRoadWouldAccept(unframed, minReferenceFaceWidth);
        });
}

}  // namespace sortivo
