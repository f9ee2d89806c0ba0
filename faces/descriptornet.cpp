#include "faces/descriptornet.h"

#include <dlfcn.h>

#include <utility>

#include "faces/facedescriptor.h"

FaceDescriptorNet faceDescriptorNet;

namespace {
bool netLoaded = false;
}

void loadDescriptorNet(const std::string &fileName) {
    // A failed read may already have overwritten some layers, so read into a
    // scratch network and take it over only when the whole file was good.
    FaceDescriptorNet fresh;
    dlib::deserialize(fileName) >> fresh;
    faceDescriptorNet = std::move(fresh);
    netLoaded = true;
}

bool descriptorNetLoaded() { return netLoaded; }

FaceDescriptor describeFaceChip(const FaceChip &chip) {
    // An unloaded network holds no parameters; dlib would fail deep inside
    // the first layer with a far less helpful message.
    if (!netLoaded) throw dlib::error("describeFaceChip: no model file has been loaded");
    return faceDescriptorNet(std::vector<FaceChip>{chip}, 128)[0];
}

void useSingleBlasThread() {
    // dlib reaches BLAS through the system's alternatives, so OpenBLAS may or
    // may not be the library behind it: look the setter up instead of linking it.
    using SetThreads = void (*)(int);
    if (auto setThreads =
            reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
        setThreads(1);
    }
}
