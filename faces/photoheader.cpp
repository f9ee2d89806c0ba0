#include "faces/photoheader.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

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

}  // namespace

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

}  // namespace sortivo
