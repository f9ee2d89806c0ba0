#include "faces/photoanalysis.h"

#include <fcntl.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSize>
#include <algorithm>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "faces/photoheader.h"

namespace sortivo {

namespace {

// Closes the descriptor however the reading ends.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// The whole file from its start; empty when a read fails.
std::vector<uchar> readWhole(int descriptor, off_t size) {
    std::vector<uchar> bytes(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // shortened meanwhile: decoded as far as it goes
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The primary image, turned and mirrored as the file says.
cv::Mat decodeHeif(const std::vector<uchar> &bytes) {
    const std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(),
                                                                          heif_context_free);
    if (!context || heif_context_read_from_memory_without_copy(context.get(), bytes.data(),
                                                               bytes.size(), nullptr)
                            .code != heif_error_Ok)
        return {};
    heif_image_handle *handleRaw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handleRaw).code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handle(
        handleRaw, heif_image_handle_release);
    heif_image *imageRaw = nullptr;
    if (heif_decode_image(handle.get(), &imageRaw, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image, void (*)(const heif_image *)> image(imageRaw,
                                                                          heif_image_release);
    int stride = 0;
    const uint8_t *pixels =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0) return {};
    const cv::Mat rgb(height, width, CV_8UC3, const_cast<uint8_t *>(pixels),
                      static_cast<size_t>(stride));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// Opens, checks and reads one photo file whole; `bytes` is left empty unless
// the verdict is Examined. `header` is its format and the size its header
// claims (invalid when the header cannot be read: that is left to the decoder).
PhotoVerdict readPhotoFile(const QString &path, PhotoFormats formats, std::vector<uchar> &bytes,
                           PhotoHeader &header) {
    // Opened without waiting (a FIFO put in a photo's place would wait for
    // a writer for good), then read only when it is a regular file.
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return PhotoVerdict::Unreadable;
    struct stat status;
    if (::fstat(file.get(), &status) != 0) return PhotoVerdict::Unreadable;
    if (!S_ISREG(status.st_mode)) return PhotoVerdict::NotAFile;
    header = photoHeader(file.get());
    if (!formats.contains(header.format)) return PhotoVerdict::Unreadable;
    if (header.size.isValid() &&
        qint64(header.size.width()) * header.size.height() > maxReferencePixels)
        return PhotoVerdict::TooLarge;
    bytes = readWhole(file.get(), status.st_size);
    return bytes.empty() ? PhotoVerdict::Unreadable : PhotoVerdict::Examined;
}

cv::Mat decodeWhole(const std::vector<uchar> &bytes, PhotoFormat format) {
    return format == PhotoFormat::Heif ? decodeHeif(bytes) : cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// Opens, checks and decodes one photo; `photo` is left empty unless the
// verdict is Examined.
PhotoVerdict decodePhoto(const QString &path, PhotoFormats formats, cv::Mat &photo) {
    std::vector<uchar> bytes;
    PhotoHeader header;
    const PhotoVerdict verdict = readPhotoFile(path, formats, bytes, header);
    if (verdict != PhotoVerdict::Examined) return verdict;
    photo = decodeWhole(bytes, header.format);
    if (photo.empty()) return PhotoVerdict::Unreadable;
    if (reducesToNothing(photo)) {
        photo = cv::Mat();
        return PhotoVerdict::TooThin;
    }
    return PhotoVerdict::Examined;
}

// How much smaller than its own size a JPEG can be decoded (libjpeg scales
// while decoding: 2, 4 or 8) and still be at least its reduced size, in
// either orientation, as its EXIF orientation may turn it. 1 for other formats.
int jpegDecodeScale(const PhotoHeader &photo) {
    const QSize &header = photo.size;
    if (!header.isValid() || photo.format != PhotoFormat::Jpeg) return 1;
    for (const int scale : {8, 4, 2}) {
        bool fits = true;
        for (const cv::Size full : {cv::Size(header.width(), header.height()),
                                    cv::Size(header.height(), header.width())}) {
            const cv::Size reduced = reducedPhotoSize(full);
            fits = fits && reduced.width <= (full.width + scale - 1) / scale &&
                   reduced.height <= (full.height + scale - 1) / scale;
        }
        if (fits) return scale;
    }
    return 1;
}

// The accurate road's reduced photo. A JPEG reduced to half its size or less
// is decoded at a smaller scale (for about half the decoding time of a
// camera photo), then reduced the rest of the way.
PhotoVerdict decodeScaledReducedPhoto(const QString &path, PhotoFormats formats, cv::Mat &reduced) {
    std::vector<uchar> bytes;
    PhotoHeader photoHeader;
    const PhotoVerdict verdict = readPhotoFile(path, formats, bytes, photoHeader);
    if (verdict != PhotoVerdict::Examined) return verdict;
    const QSize &header = photoHeader.size;
    const int scale = jpegDecodeScale(photoHeader);
    if (scale == 1) {
        const cv::Mat photo = decodeWhole(bytes, photoHeader.format);
        if (photo.empty()) return PhotoVerdict::Unreadable;
        if (reducesToNothing(photo)) return PhotoVerdict::TooThin;
        reduced = reducePhoto(photo);
        return PhotoVerdict::Examined;
    }
    const cv::Mat scaled = cv::imdecode(bytes, scale == 8   ? cv::IMREAD_REDUCED_COLOR_8
                                               : scale == 4 ? cv::IMREAD_REDUCED_COLOR_4
                                                            : cv::IMREAD_REDUCED_COLOR_2);
    if (scaled.empty()) return PhotoVerdict::Unreadable;
    // The decoder turns the photo as its EXIF orientation says; the header does not.
    const bool turned = header.width() != header.height() &&
                        (scaled.cols > scaled.rows) != (header.width() > header.height());
    const cv::Size size = reducedPhotoSize(turned ? cv::Size(header.height(), header.width())
                                                  : cv::Size(header.width(), header.height()));
    if (size.area() == 0) return PhotoVerdict::TooThin;
    cv::resize(scaled, reduced, size, 0, 0, cv::INTER_LINEAR);
    return PhotoVerdict::Examined;
}

}  // namespace

QStringList jpegAndPngNameFilters() {
    return {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.jpe"),
            QStringLiteral("*.png")};
}

QStringList jpegPngAndBmpNameFilters() {
    return {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
            QStringLiteral("*.bmp"), QStringLiteral("*.jpe")};
}

QStringList phoneFormatNameFilters() {
    return {QStringLiteral("*.heic"), QStringLiteral("*.heif"), QStringLiteral("*.webp")};
}

PhotoAnalysis decodeReducedPhoto(const QString &path, PhotoFormats formats) {
    PhotoAnalysis result;
    try {
        cv::Mat photo;
        result.verdict = decodePhoto(path, formats, photo);
        if (result.verdict != PhotoVerdict::Examined) return result;
        result.reduced = reducePhoto(photo);
    } catch (const std::exception &) {
        // cv::Exception and std::bad_alloc alike: this photo only.
        result = PhotoAnalysis();
    }
    return result;
}

PhotoAnalysis decodeReducedPhotoScaled(const QString &path, PhotoFormats formats) {
    PhotoAnalysis result;
    try {
        result.verdict = decodeScaledReducedPhoto(path, formats, result.reduced);
    } catch (const std::exception &) {
        result = PhotoAnalysis();
    }
    if (result.verdict != PhotoVerdict::Examined) result.reduced.release();
    return result;
}

namespace {

// The JPEG decode flag for a photo of `full` pixels shown fitted into `shown`:
// the smallest DCT scaling that covers the reduced photo's shown size, or the
// whole photo when none is smaller than the reduced photo.
int shownDecodeFlags(const cv::Size &full, const QSize &shown, int &divisor) {
    const cv::Size reduced = reducedPhotoSize(full);
    const double fit = std::min(
        {1.0, shown.width() / double(reduced.width), shown.height() / double(reduced.height)});
    const double wantedWidth = reduced.width * fit;
    const double wantedHeight = reduced.height * fit;
    const std::pair<int, int> scalings[] = {{8, cv::IMREAD_REDUCED_COLOR_8},
                                            {4, cv::IMREAD_REDUCED_COLOR_4},
                                            {2, cv::IMREAD_REDUCED_COLOR_2}};
    for (const auto &[by, flags] : scalings) {
        // The decoder rounds up.
        const int width = (full.width + by - 1) / by;
        const int height = (full.height + by - 1) / by;
        if (width >= wantedWidth && height >= wantedHeight && width < reduced.width) {
            divisor = by;
            return flags;
        }
    }
    divisor = 1;
    return cv::IMREAD_COLOR;
}

}  // namespace

PhotoAnalysis decodePhotoToShow(const QString &path, const QSize &shownSize, PhotoFormats formats) {
    if (shownSize.isEmpty()) return decodeReducedPhoto(path, formats);
    PhotoAnalysis result;
    try {
        // Read once: the header decides the scale, the bytes are decoded.
        std::vector<uchar> bytes;
        PhotoHeader header;
        result.verdict = readPhotoFile(path, formats, bytes, header);
        if (result.verdict != PhotoVerdict::Examined) return result;
        cv::Size full(header.size.width(), header.size.height());
        int divisor = 1;
        const bool scalable = header.size.isValid() && header.format == PhotoFormat::Jpeg;
        const int flags = scalable ? shownDecodeFlags(full, shownSize, divisor) : cv::IMREAD_COLOR;
        const cv::Mat photo = header.format == PhotoFormat::Heif ? decodeWhole(bytes, header.format)
                                                                 : cv::imdecode(bytes, flags);
        if (photo.empty()) {
            result.verdict = PhotoVerdict::Unreadable;
            return result;
        }
        if (divisor == 1) {
            // Decoded whole: reduced as every photo is.
            if (reducesToNothing(photo)) {
                result.verdict = PhotoVerdict::TooThin;
                return result;
            }
            result.reduced = reducePhoto(photo);
            return result;
        }
        // Turned upright by its orientation tag: the reduced photo is too.
        const bool turned = (photo.cols > photo.rows) != (full.width > full.height);
        if (turned) std::swap(full.width, full.height);
        const cv::Size reduced = reducedPhotoSize(full);
        if (reduced.area() == 0) {
            result.verdict = PhotoVerdict::TooThin;
            return result;
        }
        result.reduced = photo;
        result.shownScale = photo.cols / double(reduced.width);
    } catch (const std::exception &) {
        // cv::Exception and std::bad_alloc alike: this photo only.
        result = PhotoAnalysis();
    }
    return result;
}

PhotoVerdict readPhoto(const QString &path, PhotoFormats formats, cv::Mat &photo) {
    photo.release();
    try {
        return decodePhoto(path, formats, photo);
    } catch (const std::exception &) {
        photo.release();
        return PhotoVerdict::Unreadable;
    }
}

cv::Mat readPhoto(const QString &path, PhotoFormats formats) {
    cv::Mat photo;
    readPhoto(path, formats, photo);
    return photo;
}

}  // namespace sortivo
