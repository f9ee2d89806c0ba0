// The HOG detector's filter scan on one pyramid level: the sum over a filter
// bank's separable parts of each part's row and column filtering of its
// feature plane. Every output equals that of dlib's chain of
// float_spatially_filter_image_separable calls bit for bit: each sum is
// added up in dlib's order (three interleaved partial sums in the columns
// dlib filters eight at a time, one running sum in its last few columns) and
// products are never fused with sums. What it gains is width: with AVX-512
// one register holds two of dlib's eight-column blocks, each lane its own sum.
// Needs dlib nowhere; the AVX2 module builds it beside dlib's own scan.
#pragma once

#include <vector>

namespace sortivo::hog {

// One rank-one part of a filter: `row` runs along a feature row, `col` down a
// column. All parts of a bank have the same lengths.
struct RankOneFilter {
    int plane;
    std::vector<float> row, col;
};

// The parts in the order dlib adds them up: plane by plane, part by part.
struct FilterBank {
    long rows = 0, cols = 0;  // the filter's size in cells
    std::vector<RankOneFilter> parts;
};

// The region of a level that the filters cover fully: dlib's non-border
// rectangle, the only part of the output its scan reads. Empty when
// right < left or bottom < top.
struct Area {
    long left, top, right, bottom;
};

// Fills `saliency` (rows x cols, rows `cols` floats apart) inside the area
// with the bank's response on the level whose planes are given (each rows x
// cols, the same layout). `scratch` is resized as needed.
Area filterLevelAvx2(const FilterBank &bank, const std::vector<const float *> &planes, long rows,
                     long cols, float *saliency, std::vector<float> &scratch);
// The same with AVX-512; only on processors that have AVX512F.
Area filterLevelAvx512(const FilterBank &bank, const std::vector<const float *> &planes, long rows,
                       long cols, float *saliency, std::vector<float> &scratch);

// The area the filterLevel functions fill for a bank on a level of rows x cols.
inline Area filterArea(const FilterBank &bank, long rows, long cols) {
    return Area{bank.cols / 2, bank.rows / 2, cols - (bank.cols - 1) / 2 - 1,
                rows - (bank.rows - 1) / 2 - 1};
}

}  // namespace sortivo::hog
