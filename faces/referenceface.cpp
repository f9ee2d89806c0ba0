#include "faces/referenceface.h"

#include <dlib/image_io.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "faces/facechip.h"

namespace sortivo {

namespace {

bool isPngName(const QString &name) {
    return name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
}

// Decodes as both the pictures and dlib's loader read a stored face file.
ReferenceFace decodeReferenceFace(std::shared_ptr<FaceRoad> road, const QByteArray &encoded) {
    ReferenceFace face;
    try {
        const std::vector<uchar> bytes(encoded.begin(), encoded.end());
        const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        if (image.cols != faceChipSize || image.rows != faceChipSize) return {};
        const auto *data = reinterpret_cast<const unsigned char *>(encoded.constData());
        const size_t size = static_cast<size_t>(encoded.size());
        static constexpr unsigned char pngSignature[] = {0x89, 'P', 'N', 'G'};
        if (size >= 4 && std::equal(pngSignature, pngSignature + 4, data))
            dlib::load_png(face.chip, data, size);
        else
            dlib::load_jpeg(face.chip, data, size);
        // dlib ends the process on a second fatal error, so a chip of the
        // wrong size never reaches the network.
        if (face.chip.nr() != faceChipSize || face.chip.nc() != faceChipSize) return {};
        face.image = image;
    } catch (const std::exception &) {
        return {};
    }
    face.road = std::move(road);
    face.encoded = encoded;
    return face;
}

}  // namespace

ReferenceFace referenceFaceFromChip(std::shared_ptr<FaceRoad> road, const cv::Mat &chip) {
    if (!road || chip.empty()) return {};
    std::vector<uchar> encoded;
    try {
        const bool png = isPngName(road->storedFaceFileName());
        if (!cv::imencode(png ? ".png" : ".jpg", chip, encoded)) return {};
    } catch (const cv::Exception &) {
        return {};
    }
    return decodeReferenceFace(
        std::move(road),
        QByteArray(reinterpret_cast<const char *>(encoded.data()), int(encoded.size())));
}

QList<QByteArray> ReferenceFace::encodedFaces() const {
    QList<QByteArray> faces{encoded};
    for (const ReferenceFace &further : furtherFaces) faces << further.encoded;
    return faces;
}

QString furtherFacePath(const QString &firstPath, int number) {
    const QFileInfo first(firstPath);
    const QString suffix = first.suffix();
    QString base = firstPath;
    if (!suffix.isEmpty()) base.chop(suffix.size() + 1);
    base += QLatin1Char('-') + QString::number(number);
    return suffix.isEmpty() ? base : base + QLatin1Char('.') + suffix;
}

ReferenceFace readStoredPerson(std::shared_ptr<FaceRoad> road, const QString &firstPath) {
    ReferenceFace person = readStoredReferenceFace(road, firstPath);
    if (!person.valid()) return person;
    for (int number = 2;; ++number) {
        const ReferenceFace further =
            readStoredReferenceFace(road, furtherFacePath(firstPath, number));
        if (!further.valid()) break;
        person.furtherFaces.push_back(further);
    }
    return person;
}

ReferenceFace readStoredReferenceFace(std::shared_ptr<FaceRoad> road, const QString &path) {
    QFile file(path);
    // Only a regular file: opening a FIFO would wait for a writer.
    if (!road || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return {};
    // A stored face is a small picture; anything far larger is something else.
    if (file.size() > 4 * 1024 * 1024) return {};
    return decodeReferenceFace(std::move(road), file.readAll());
}

}  // namespace sortivo
