// The pixel size a photo file's header claims, read without decoding its
// pixels: every photo is checked against maxPhotoPixels before it is decoded.
#pragma once

#include <QSize>
#include <QString>
#include <QtGlobal>

namespace sortivo {

// Detection runs on the reference photo at full size, so its time and memory
// grow with the pixel count. 50 million pixels keeps every ordinary camera
// photo (45-megapixel cameras exist) and bounds both; messages::referenceTooLarge
// names this limit. Searched photos are held to it too.
inline constexpr qint64 maxReferencePixels = 50'000'000;

// The size a JPEG, PNG or BMP file's header claims, read without decoding the
// pixels. Invalid for other formats and for a header that cannot be read.
QSize readHeaderPixelSize(const QString &path);

// The size the header of the open file `descriptor` claims, read as
// readHeaderPixelSize does (the descriptor's position is left undefined).
QSize headerPixelSize(int descriptor);

}  // namespace sortivo
