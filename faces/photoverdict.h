// What the examination of one photo concluded. The face index keeps it, so a
// value once given never changes its meaning.
#pragma once

namespace sortivo {

enum class PhotoVerdict {
    Examined = 0,    // reduced and searched for faces
    Unreadable = 1,  // could not be decoded (or OpenCV failed on it)
    TooThin = 2,     // the reduction would leave no pixels
    TooLarge = 3,    // its header claims more than maxReferencePixels pixels
    NotAFile = 4,    // not a regular file (a FIFO, a device, a folder)
};

}  // namespace sortivo
