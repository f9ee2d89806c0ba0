#include "faces/photoheader.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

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
QSize bmpHeaderSize(const uchar *header, size_t size) {
    if (size < 26) return {};
    if (qFromLittleEndian<quint32>(header + 14) == 12)
        return QSize(qFromLittleEndian<quint16>(header + 18),
                     qFromLittleEndian<quint16>(header + 20));
    const qint32 width = qFromLittleEndian<qint32>(header + 18);
    const qint32 height = qFromLittleEndian<qint32>(header + 22);
    if (width <= 0 || height == 0 || height == std::numeric_limits<qint32>::min()) return {};
    return QSize(width, std::abs(height));
}

// Every WebP form (lossy, lossless, extended) states its canvas within its
// first 30 bytes.
QSize webpHeaderSize(const uchar *header, size_t size) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(header, size, &width, &height)) return {};
    return QSize(width, height);
}

// libheif reads the file's boxes through these, never its image data.
struct HeifFile {
    int descriptor;
    int64_t size;
    int64_t position;
};

int64_t heifPosition(void *file) { return static_cast<HeifFile *>(file)->position; }

int heifRead(void *data, size_t size, void *userdata) {
    auto *file = static_cast<HeifFile *>(userdata);
    auto *into = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t got = ::pread(file->descriptor, into, size, file->position);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 1;
        into += got;
        size -= static_cast<size_t>(got);
        file->position += got;
    }
    return 0;
}

int heifSeek(int64_t position, void *file) {
    static_cast<HeifFile *>(file)->position = position;
    return 0;
}

heif_reader_grow_status heifWaitForSize(int64_t target, void *file) {
    return target <= static_cast<HeifFile *>(file)->size ? heif_reader_grow_status_size_reached
                                                         : heif_reader_grow_status_size_beyond_eof;
}

// The primary image's size as its boxes state it (turned as the file says).
QSize heifHeaderSize(int descriptor) {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) return {};
    HeifFile file{descriptor, status.st_size, 0};
    static const heif_reader reader{1, heifPosition, heifRead, heifSeek, heifWaitForSize};
    const std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(),
                                                                          heif_context_free);
    if (!context ||
        heif_context_read_from_reader(context.get(), &reader, &file, nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return {};
    const QSize size(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    heif_image_handle_release(handle);
    return size.isValid() ? size : QSize();
}

PhotoFormat formatOf(const uchar *start, size_t size) {
    static constexpr uchar jpegSignature[] = {0xFF, 0xD8, 0xFF};
    if (size >= 3 && std::equal(std::begin(jpegSignature), std::end(jpegSignature), start))
        return PhotoFormat::Jpeg;
    if (size >= 8 && png_sig_cmp(start, 0, 8) == 0) return PhotoFormat::Png;
    if (size >= 2 && start[0] == 'B' && start[1] == 'M') return PhotoFormat::Bmp;
    if (size >= 12 && std::equal(start, start + 4, "RIFF") &&
        std::equal(start + 8, start + 12, "WEBP"))
        return PhotoFormat::WebP;
    if (size >= 12 && heif_check_filetype(start, 12) == heif_filetype_yes_supported)
        return PhotoFormat::Heif;
    return PhotoFormat::Unknown;
}

// Reads the format from the first bytes, then the size as the format's own
// library reads it.
PhotoHeader headerOf(int descriptor) {
    PhotoHeader header;
    uchar start[64];
    ssize_t got;
    do got = ::pread(descriptor, start, sizeof start, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return header;
    const size_t size = static_cast<size_t>(got);
    header.format = formatOf(start, size);
    switch (header.format) {
        case PhotoFormat::Jpeg:
        case PhotoFormat::Png: {
            const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) return header;
            const OpenFile file(::fdopen(copy, "rb"), &std::fclose);
            if (!file) {
                ::close(copy);
                return header;
            }
            header.size = header.format == PhotoFormat::Jpeg ? jpegHeaderSize(file.get())
                                                             : pngHeaderSize(file.get());
            break;
        }
        case PhotoFormat::Bmp:
            header.size = bmpHeaderSize(start, size);
            break;
        case PhotoFormat::WebP:
            header.size = webpHeaderSize(start, size);
            break;
        case PhotoFormat::Heif:
            header.size = heifHeaderSize(descriptor);
            break;
        case PhotoFormat::Unknown:
            break;
    }
    return header;
}

}  // namespace

QString photoFormatName(PhotoFormat format) {
    switch (format) {
        case PhotoFormat::Jpeg:
            return QStringLiteral("JPEG");
        case PhotoFormat::Png:
            return QStringLiteral("PNG");
        case PhotoFormat::Bmp:
            return QStringLiteral("BMP");
        case PhotoFormat::WebP:
            return QStringLiteral("WebP");
        case PhotoFormat::Heif:
            return QStringLiteral("HEIF");
        case PhotoFormat::Unknown:
            break;
    }
    return {};
}

PhotoHeader readPhotoHeader(const QString &path) {
    // Opened without waiting: a FIFO in a photo's place would wait for a writer.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return {};
    struct stat status;
    const PhotoHeader header = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)
                                   ? headerOf(descriptor)
                                   : PhotoHeader();
    ::close(descriptor);
    return header;
}

PhotoHeader photoHeader(int descriptor) { return headerOf(descriptor); }

QSize readHeaderPixelSize(const QString &path) { return readPhotoHeader(path).size; }

}  // namespace sortivo
