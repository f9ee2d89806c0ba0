// dlib's HOG frontal face detector behind a plain C interface, so that the
// same scan can be built twice: portable (SSE2) into the program, and for
// AVX2 into a shared module loaded only on processors that have AVX2. dlib's
// scan is a header template; built with AVX2 flags in the program itself, its
// instantiations would clash with the portable ones, and the linker could
// hand AVX2 code to a processor without it. The module exports nothing but
// its scan function, so its copies stay its own.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sortivo {

extern "C" {

// Called once for each face found, strongest first; the box's corners are
// inclusive pixel coordinates of the scanned image and may lie outside it.
typedef void (*HogFaceFound)(void *context, long left, long top, long right, long bottom);

// Scans an 8-bit grey image whose rows are `stride` bytes apart. Returns the
// number of faces, or -1 when the scan failed (out of memory). Never throws.
typedef int (*HogScan)(const uint8_t *grey, int width, int height, size_t stride,
                       HogFaceFound found, void *context);

// Compares the own scan with dlib's on an image (see hogscan.cpp): 1 when they
// agree exactly, 0 when not, -1 when the check could not run. With `fault`
// the own scan is deliberately wrong: 1 in a filter, 2 in a feature.
typedef int (*HogScanCheck)(const uint8_t *grey, int width, int height, size_t stride, int fault);

// The portable build, part of every program.
int sortivo_hog_scan_portable(const uint8_t *grey, int width, int height, size_t stride,
                              HogFaceFound found, void *context);
}

// The file name of the AVX2 module, and the symbols it exports: dlib's scan,
// the own scan and the own scan's check.
inline constexpr char hogModuleFileName[] = "libsortivo-hog-avx2.so";
inline constexpr char hogModuleSymbol[] = "sortivo_hog_scan_avx2";
inline constexpr char hogModuleOwnSymbol[] = "sortivo_hog_scan_own";
inline constexpr char hogModuleCheckSymbol[] = "sortivo_hog_check_own";

// The scans of one AVX2 module; all null when it is missing.
struct HogModule {
    HogScan dlibScan = nullptr;
    HogScan ownScan = nullptr;
    HogScanCheck ownCheck = nullptr;
};

// The scans of the module at `modulePath`, all null when the processor lacks
// AVX2 or the module cannot be loaded.
HogModule loadHogModule(const QString &modulePath);
// The AVX2 module's build of dlib's scan, or null as above.
HogScan loadAvx2HogScan(const QString &modulePath);

// The fastest scan this processor runs that is known to find what dlib finds:
// the own scan once checkOwnHogScan has found it exact; else dlib's scan of
// the AVX2 module when the processor has AVX2 and the module is found (by the
// program's library search path, then in the installed module folder); else
// the portable build.
HogScan fastestHogScan();

// True when fastestHogScan() is in the AVX2 module.
bool usingAvx2HogScan();
// True when fastestHogScan() is the own scan.
bool usingOwnHogScan();

// Runs the own scan's check on the grey check image at `checkImagePath`,
// enlarged as the accurate road enlarges photos, and lets fastestHogScan()
// use the own scan only when it agrees with dlib's exactly. The result is
// kept while the image is unchanged. Returns usingOwnHogScan().
bool checkOwnHogScan(const QString &checkImagePath);
// Makes the own scan wrong in every later check (the check then fails).
void setHogScanFaultForTesting(bool on);

// The serialized frontal face detector both scans decode: the bytes dlib's
// get_serialized_frontal_faces() decompresses, decompressed by the build.
std::string embeddedFrontalDetector();

}  // namespace sortivo
