// The filter scan built for AVX-512; see hogfilters.h.
#include "faces/hogfilterkernel.h"

namespace sortivo::hog {

Area filterLevelAvx512(const FilterBank &bank, const std::vector<const float *> &planes, long rows,
                       long cols, float *saliency, std::vector<float> &scratch) {
    scratch.resize(static_cast<size_t>(bank.rows * cols));
    filterParts<Avx512>(bank, planes, rows, cols, saliency, scratch.data());
    return filterArea(bank, rows, cols);
}

}  // namespace sortivo::hog
