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

#include "faces/accurateroad.h"
#include "faces/facechip.h"

namespace sortivo {

namespace {

using FileCloser = int (*)(FILE *);
using OpenFile = std::unique_ptr<FILE, FileCloser>;

// libjpeg ends the process on an error unless the handler jumps back.
struct JpegErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jumpOnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorJump *>(info->err)->back, 1);
}

void ignoreJpegMessage(j_common_ptr) {}

// Only objects without destructors live between setjmp and a jump.
QSize jpegHeaderSize(FILE *file) {
    jpeg_decompress_struct info;
    JpegErrorJump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOnJpegError;
    error.manager.output_message = ignoreJpegMessage;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    const QSize size(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    jpeg_destroy_decompress(&info);
    return size;
}

[[noreturn]] void jumpOnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void ignorePngWarning(png_structp, png_const_charp) {}

QSize pngHeaderSize(FILE *file) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnPngError, ignorePngWarning);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const QSize size(static_cast<int>(png_get_image_width(png, info)),
                     static_cast<int>(png_get_image_height(png, info)));
    png_destroy_read_struct(&png, &info, nullptr);
    return size;
}

// The file header followed by the information header, whose first field is
// its own size: 12 bytes with 16-bit sizes in the oldest form, else 32-bit
// sizes (the height negative for rows stored top down).
QSize bmpHeaderSize(FILE *file) {
    uchar header[26];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) return {};
    if (qFromLittleEndian<quint32>(header + 14) == 12)
        return QSize(qFromLittleEndian<quint16>(header + 18),
                     qFromLittleEndian<quint16>(header + 20));
    const qint32 width = qFromLittleEndian<qint32>(header + 18);
    const qint32 height = qFromLittleEndian<qint32>(header + 22);
    if (width <= 0 || height == 0 || height == std::numeric_limits<qint32>::min()) return {};
    return QSize(width, std::abs(height));
}

qint64 pixelCount(const QSize &size) { return qint64(size.width()) * size.height(); }

QSize headerSize(FILE *file) {
    uchar signature[8];
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature) return {};
    std::rewind(file);

    static constexpr uchar jpegSignature[] = {0xFF, 0xD8, 0xFF};
    if (std::equal(std::begin(jpegSignature), std::end(jpegSignature), signature))
        return jpegHeaderSize(file);
    if (png_sig_cmp(signature, 0, sizeof signature) == 0) return pngHeaderSize(file);
    if (signature[0] == 'B' && signature[1] == 'M') return bmpHeaderSize(file);
    return {};
}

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

DetectFaces cascadeFaceDetector() {
    auto classifier = std::make_shared<cv::CascadeClassifier>();
    if (!loadFaceCascade(*classifier)) return {};
    return [classifier](const cv::Mat &bgrPhoto) { return detectFaces(*classifier, bgrPhoto); };
}

QSize readHeaderPixelSize(const QString &path) {
    // "e": the descriptor is not left open in a program started meanwhile.
    const OpenFile file(std::fopen(QFile::encodeName(path).constData(), "rbe"), &std::fclose);
    return file ? headerSize(file.get()) : QSize();
}

QSize headerPixelSize(int descriptor) {
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return {};
    const OpenFile file(::fdopen(copy, "rb"), &std::fclose);
    if (!file) {
        ::close(copy);
        return {};
    }
    return headerSize(file.get());
}

ReferencePhoto chooseReferencePhoto(const QString &path, const DetectFaces &detect,
                                    const QString &storedFacePath, const CutFaceChip &cutChip) {
    using Outcome = ReferencePhoto::Outcome;
    ReferencePhoto result;
    // Decided from the file's status alone: opening a FIFO waits for a writer.
    // A missing file is left to the decoder, which finds nothing in it.
    const QFileInfo file(path);
    if (file.exists() && !file.isFile()) {
        result.outcome = Outcome::NotAFile;
        return result;
    }
    result.pixelSize = readHeaderPixelSize(path);
    if (pixelCount(result.pixelSize) > maxReferencePixels) {
        result.outcome = Outcome::TooLarge;
        return result;
    }
    if (!detect) {
        result.outcome = Outcome::CascadeMissing;
        return result;
    }

    FaceList faces;
    try {
        result.framedPhoto = cv::imread(localPath(path), cv::IMREAD_COLOR);
        if (!result.framedPhoto.empty()) faces = detect(result.framedPhoto);
    } catch (const std::exception &) {
        // cv::Exception and std::bad_alloc alike: a photo that cannot be read.
        faces.clear();
    }

    // Frames are drawn on the shown photo only; a cut chip never holds one.
    const cv::Mat unframed = cutChip ? result.framedPhoto.clone() : cv::Mat();
    std::vector<cv::Rect> usableFaces;
    for (const cv::Rect &face : faces) {
        if (face.width < minReferenceFaceWidth) continue;
        drawReferenceFrame(result.framedPhoto, face);
        usableFaces.push_back(face);
    }
    result.usableFaceCount = static_cast<int>(usableFaces.size());

    if (usableFaces.empty()) {
        result.outcome = Outcome::NoUsableFace;
    } else if (usableFaces.size() > 1) {
        result.outcome = Outcome::TooManyFaces;
    } else {
        result.storedFace = usableFaces.front();
        try {
            result.faceChip = cutChip ? cutChip(unframed, result.storedFace)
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

void keepStoredFacePrivate(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::chmod(name.constData(), status.st_mode & S_IRWXU);
}

ReferencePhoto chooseAccurateReferencePhoto(const QString &path, const LandmarkModel *landmarks,
                                            const QString &storedFacePath) {
    if (!landmarks) return chooseReferencePhoto(path, {}, storedFacePath);
    // Usable faces are at least 100 pixels wide, above the HOG window's 80:
    // the full-size photo needs no upsampling.
    const DetectFaces detect = [](const cv::Mat &photo) { return findFacesHog(photo, 1.0); };
    const CutFaceChip cut = [landmarks](const cv::Mat &photo, const cv::Rect &face) {
        return alignedFaceChips(photo, {face}, photo.size(), *landmarks).at(0).image;
    };
    return chooseReferencePhoto(path, detect, storedFacePath, cut);
}

}  // namespace sortivo
