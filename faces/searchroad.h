// The two ways a search finds and compares faces.
#pragma once

namespace sortivo {

enum class SearchRoad {
    // Haar cascade on the reduced photo, unaligned chips, the first eight
    // faces, distance below 0.46.
    Standard,
    // dlib's HOG detector, 68 landmarks and aligned chips, every face,
    // distance below 0.55: finds more of a person's photos, more slowly.
    Accurate,
};

}  // namespace sortivo
