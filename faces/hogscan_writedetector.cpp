// Build step: writes dlib's frontal face detector, serialized as dlib reads it,
// as a list of byte values for hogscan.cpp to embed. dlib's header holds it
// compressed, and decompressing it cost every process about half a second of
// CPU; the bytes are dlib's own, so the detector is the very same.
#include <dlib/image_processing/frontal_face_detector.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const std::string bytes = dlib::get_serialized_frontal_faces();
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out) return 1;
    for (size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(out, "%u,%s", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])),
                     i % 24 == 23 ? "\n" : "");
    return std::fclose(out) == 0 && !bytes.empty() ? 0 : 1;
}
