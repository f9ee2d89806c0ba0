// A PNG whose header lies about its size, for tests of the header limits.
#pragma once

#include <zlib.h>

#include <QByteArray>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

// A real, small PNG whose header then claims another size (with a valid CRC,
// so a decoder believes it).
inline QByteArray pngClaiming(quint32 width, quint32 height) {
    std::vector<uchar> encoded;
    cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(40, 80, 120)), encoded);
    QByteArray png(reinterpret_cast<const char *>(encoded.data()), int(encoded.size()));
    // Signature (8), IHDR length (4) and type (4), then width and height.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(png.constData() + 12), 4 + 13);
    for (int i = 0; i < 4; ++i) png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}
