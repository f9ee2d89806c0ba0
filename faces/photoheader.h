// What a photo file is and the pixel size its header claims, both read from
// its content without decoding its pixels: every photo is checked against
// maxPhotoPixels before it is decoded, and decoded only in a format its road reads.
#pragma once

#include <QSize>
#include <QString>
#include <QtGlobal>
#include <initializer_list>

namespace sortivo {

// Detection runs on the reference photo at full size, so its time and memory
// grow with the pixel count. 50 million pixels keeps every ordinary camera
// photo (45-megapixel cameras exist) and bounds both; messages::referenceTooLarge
// names this limit. Searched photos are held to it too.
inline constexpr qint64 maxReferencePixels = 50'000'000;

// The formats the roads decode, told apart by their first bytes.
enum class PhotoFormat { Unknown, Jpeg, Png, Bmp, WebP, Heif };

// A set of photo formats, as a road reads them.
class PhotoFormats {
public:
    constexpr PhotoFormats(std::initializer_list<PhotoFormat> formats) {
        for (const PhotoFormat format : formats) bits_ |= bit(format);
    }
    constexpr bool contains(PhotoFormat format) const {
        return format != PhotoFormat::Unknown && (bits_ & bit(format)) != 0;
    }
    constexpr PhotoFormats operator|(PhotoFormats other) const {
        other.bits_ |= bits_;
        return other;
    }

private:
    static constexpr unsigned bit(PhotoFormat format) {
        return 1u << static_cast<unsigned>(format);
    }
    unsigned bits_ = 0;
};

// The name a user knows the format by ("HEIF", "WebP"); empty for Unknown.
QString photoFormatName(PhotoFormat format);

struct PhotoHeader {
    PhotoFormat format = PhotoFormat::Unknown;
    QSize size;  // invalid when the header cannot be read
};

// The format of the file at `path` and the size its header claims, read
// without decoding the pixels (HEIF by libheif's parse of its boxes, WebP by
// libwebp's header reader).
PhotoHeader readPhotoHeader(const QString &path);

// The same for the open file `descriptor` (its position is left undefined).
PhotoHeader photoHeader(int descriptor);

// readPhotoHeader(path).size.
QSize readHeaderPixelSize(const QString &path);

}  // namespace sortivo
