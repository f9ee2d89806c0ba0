#include "faces/descriptornet.h"

#include <dlfcn.h>

#include <QFile>
#include <utility>

#include "faces/facedescriptor.h"

namespace sortivo {

struct FaceDescriber::Network {
    FaceDescriptorNet net;
};

FaceDescriber::FaceDescriber() : network_(std::make_unique<Network>()) {}

FaceDescriber::~FaceDescriber() = default;

void FaceDescriber::load(const std::string &fileName) {
    // A failed read may already have overwritten some layers, so read into a
    // scratch network and take it over only when the whole file was good.
    const FileStamp stamp = fileStamp(QFile::decodeName(fileName.c_str()));
    auto fresh = std::make_unique<Network>();
    dlib::deserialize(fileName) >> fresh->net;
    network_ = std::move(fresh);
    loaded_ = true;
    loadedFile_ = fileName;
    loadedStamp_ = stamp;
}

void FaceDescriber::loadUnlessCurrent(const std::string &fileName) {
    if (loaded_ && fileName == loadedFile_ && loadedStamp_.valid() &&
        fileStamp(QFile::decodeName(fileName.c_str())) == loadedStamp_)
        return;
    load(fileName);
}

void FaceDescriber::copyNetworkOf(const FaceDescriber &source) {
    network_ = std::make_unique<Network>(*source.network_);
    loaded_ = source.loaded_;
    loadedFile_ = source.loadedFile_;
    loadedStamp_ = source.loadedStamp_;
}

FaceDescriptor FaceDescriber::describe(const FaceChip &chip) {
    // An unloaded network holds no parameters; dlib would fail deep inside
    // the first layer with a far less helpful message.
    if (!loaded_) throw dlib::error("FaceDescriber::describe: no model file has been loaded");
    return network_->net(std::vector<FaceChip>{chip}, 128)[0];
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

}  // namespace sortivo
