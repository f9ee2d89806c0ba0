// Face chips and their descriptors, without the cost of the network type.
#pragma once

#include <dlib/matrix.h>
#include <dlib/pixel.h>

#include <memory>
#include <string>

#include "faces/filestamp.h"

namespace sortivo {

// A 150 x 150 face in true colours: the network's input.
using FaceChip = dlib::matrix<dlib::rgb_pixel>;
// 128 floats: the network's output for one chip.
using FaceDescriptor = dlib::matrix<float, 0, 1>;

// Opened by bare name, so it is looked up in the current working folder.
inline constexpr char modelFileName[] = "dlib_face_recognition_resnet_model_v1.dat";

// The descriptor network with its weights. Running it changes buffers inside
// its layers, so each thread that describes faces owns one: a search makes its
// own, as does every test and tool.
class FaceDescriber {
public:
    FaceDescriber();
    ~FaceDescriber();
    FaceDescriber(const FaceDescriber &) = delete;
    FaceDescriber &operator=(const FaceDescriber &) = delete;

    // Reads the weights from the model file. Throws dlib::serialization_error
    // when the file is missing, unreadable or holds another network; the
    // network then keeps the weights it had, and describe keeps refusing if it
    // had none.
    void load(const std::string &fileName = modelFileName);
    // Reads the weights as load does, unless they are those of this very
    // file, unchanged since it was read: a program that searches again keeps
    // its network.
    void loadUnlessCurrent(const std::string &fileName = modelFileName);
    // Takes a copy of the weights `source` holds, read from the same file: a
    // network describes one chip at a time, so each thread needs its own.
    void copyNetworkOf(const FaceDescriber &source);
    bool loaded() const { return loaded_; }

    // One chip, one batch. Throws dlib::fatal_error for a chip that is not
    // 150 x 150 and dlib::error when no model has been loaded yet.
    FaceDescriptor describe(const FaceChip &chip);
    FaceDescriptor operator()(const FaceChip &chip) { return describe(chip); }

private:
    struct Network;
    std::unique_ptr<Network> network_;
    bool loaded_ = false;
    std::string loadedFile_;
    FileStamp loadedStamp_;  // taken before the read
};

// A single-chip descriptor runs faster on one BLAS thread than on two here.
void useSingleBlasThread();

}  // namespace sortivo
