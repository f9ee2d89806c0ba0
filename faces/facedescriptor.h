// Face chips and their descriptors, without the cost of the network type.
#pragma once

#include <dlib/matrix.h>
#include <dlib/pixel.h>

#include <string>

// A 150 x 150 face in true colours: the network's input.
using FaceChip = dlib::matrix<dlib::rgb_pixel>;
// 128 floats: the network's output for one chip.
using FaceDescriptor = dlib::matrix<float, 0, 1>;

// Opened by bare name, so it is looked up in the current working folder.
inline constexpr char modelFileName[] = "dlib_face_recognition_resnet_model_v1.dat";

// Fills faceDescriptorNet from the model file. Throws dlib::serialization_error
// when the file is missing, unreadable or holds another network; the network then
// keeps the weights it had, and describeFaceChip keeps refusing if it had none.
void loadDescriptorNet(const std::string &fileName = modelFileName);

bool descriptorNetLoaded();

// One chip, one batch. Throws dlib::fatal_error for a chip that is not 150 x 150
// and dlib::error when no model has been loaded yet.
FaceDescriptor describeFaceChip(const FaceChip &chip);

// A single-chip descriptor runs faster on one BLAS thread than on two here.
void useSingleBlasThread();
