// The scan itself. Built once into the program as sortivo_hog_scan_portable
// and once into the AVX2 module under the name HOG_SCAN_FUNCTION gives.
#include <dlib/image_processing/frontal_face_detector.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

// Declared again here: hogscan.h needs Qt, which the AVX2 module does without.
namespace sortivo {
std::string embeddedFrontalDetector();
}

#ifndef HOG_SCAN_FUNCTION
#define HOG_SCAN_FUNCTION sortivo_hog_scan_portable
#endif

namespace {

// dlib's frontal face detector as dlib serializes it, decompressed by the build
// (hogscan_writedetector): dlib's own decompression took about half a second.
const unsigned char serializedFrontalDetector[] = {
#include "hogscan_detector.inc"
};

dlib::frontal_face_detector decodeFrontalDetector() {
    std::istringstream in(sortivo::embeddedFrontalDetector());
    dlib::frontal_face_detector detector;
    dlib::deserialize(detector, in);
    return detector;
}

// A view of caller-owned grey pixels in dlib's generic image interface.
struct GreyView {
    const uint8_t *pixels;
    long width;
    long height;
    size_t stride;
};

}  // namespace

namespace dlib {
template <>
struct image_traits<GreyView> {
    typedef unsigned char pixel_type;
};
}  // namespace dlib

namespace {

long num_rows(const GreyView &image) { return image.height; }
long num_columns(const GreyView &image) { return image.width; }
const void *image_data(const GreyView &image) { return image.pixels; }
long width_step(const GreyView &image) { return static_cast<long>(image.stride); }

}  // namespace

std::string sortivo::embeddedFrontalDetector() {
    return std::string(reinterpret_cast<const char *>(serializedFrontalDetector),
                       sizeof serializedFrontalDetector);
}

extern "C" __attribute__((visibility("default"))) int HOG_SCAN_FUNCTION(
    const uint8_t *grey, int width, int height, size_t stride,
    void (*found)(void *, long, long, long, long), void *context) {
    try {
        // The detector keeps scratch state while it scans: one per thread,
        // each a copy of one decoded once.
        static const dlib::frontal_face_detector decoded = decodeFrontalDetector();
        thread_local dlib::frontal_face_detector detector = decoded;
        const std::vector<dlib::rectangle> boxes = detector(GreyView{grey, width, height, stride});
        for (const dlib::rectangle &box : boxes)
            found(context, box.left(), box.top(), box.right(), box.bottom());
        return static_cast<int>(boxes.size());
    } catch (const std::exception &) {
        return -1;
    }
}
