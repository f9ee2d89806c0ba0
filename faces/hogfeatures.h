// The HOG detector's feature pyramid computed by own code: every level of
// the grey image as dlib's pyramid_down<6> scales it, and each level's 31
// fHOG planes as dlib's extract_fhog_features gives them, bit for bit. What
// costs per pixel (the scaling's interpolation, the gradients, their
// orientation and the votes' weights) runs sixteen pixels at a time with
// AVX-512 or eight with AVX2, and each cell's features as many cells at a
// time, each lane doing exactly dlib's float operations in dlib's order; the
// votes are added into the histograms one by one in dlib's order. Built into
// the AVX2 module; the AVX-512 parts run only on processors that have
// AVX512F.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sortivo::hog {

// One level's features: 31 planes of rows x cols floats, one after another,
// with the zero border dlib gives them for the filters' size.
struct FeatureLevel {
    long rows = 0, cols = 0;
    std::vector<float> values;
    const float *plane(int index) const { return values.data() + index * rows * cols; }
};

// What decides the pyramid's shape, as dlib's scanner has it.
struct PyramidShape {
    int cellSize = 8;
    long filterRows = 1, filterCols = 1;
    unsigned long minLevelWidth = 1, minLevelHeight = 1, maxLevels = 1;
};

// The columns of a level as dlib's histogram loop treats them: the pixels
// before `vectorEnd` take its eight-wide formulas, the rest its scalar ones.
struct HistogramColumns {
    long vectorEnd = 0;
    std::vector<int> cell;         // histogram column of the vote to the left
    std::vector<float> near, far;  // eight-wide: vx1, vx0; scalar: the same
};

// Reused between calls on one thread, so that a scan allocates nothing.
struct PyramidScratch {
    std::vector<uint8_t> levelImages[2];
    std::vector<float> histograms, band, norms, rowValues;
    std::vector<int> rowInts;
    HistogramColumns columns;
};

// dlib's feature pyramid of the grey image (rows `stride` bytes apart) as
// scan_fhog_pyramid<pyramid_down<6>> builds it with its default extractor.
// The first only on processors that have AVX512F, the second on those that
// have AVX2; both give the same features.
void featurePyramidAvx512(const uint8_t *grey, long width, long height, size_t stride,
                          const PyramidShape &shape, std::vector<FeatureLevel> &levels,
                          PyramidScratch &scratch);
void featurePyramidAvx2(const uint8_t *grey, long width, long height, size_t stride,
                        const PyramidShape &shape, std::vector<FeatureLevel> &levels,
                        PyramidScratch &scratch);

// The kernels, in hogfeatures_avx512.cpp and hogfeatures_avx2.cpp (eight
// lanes where the first have sixteen, each doing the same operations); the
// driver (hogfeatures.cpp) hands them tables computed with dlib's own types,
// so that every per-pixel value that depends only on a row or a column is
// dlib's by construction.

// A grey image's gradients run from -255 to 255 each way: the orientation
// dlib snaps each of them to (0 to 17), computed once per process with
// dlib's float operations, at gy * orientationRange + gx + orientationCentre;
// four bytes can be read from any entry.
constexpr int orientationRange = 511;
constexpr int orientationCentre = 255 * orientationRange + 255;
const uint8_t *orientationTable();

// Bilinear scaling of one output row, in the columns where dlib's resize
// runs four at a time: out[c] from columns left[c] and left[c] + 1 of the
// rows `top` and `bottom`, which can be read 32 bytes past left[c].
void scaleRowAvx512(const uint8_t *top, const uint8_t *bottom, float bottomShare, float topShare,
                    const int *left, const float *rightShare, const float *leftShare, long columns,
                    uint8_t *out);

// Adds the votes of image row `row` (its neighbours `above` and `below`,
// each readable 32 bytes past `visibleCols`) into a band of two histogram
// rows, upper and lower, kept side by side: for each cell and orientation
// the upper row's sum, then the lower's. Each sum takes the row's votes in
// dlib's order, with the row's weights vy1 (upper) and vy0 (lower). Pixels 1
// to visibleCols - 1 vote.
void voteRowAvx512(const uint8_t *above, const uint8_t *row, const uint8_t *below, long visibleCols,
                   const HistogramColumns &columns, float upperWeight, float lowerWeight,
                   float *band, std::vector<float> &values, std::vector<int> &ints);

// The 31 features of each cell from its histogram (`histograms`, 18 floats
// per cell, rows `histCols` cells apart, with dlib's border of one cell) and
// the energies of the cells around it (`norms`, rows `normCols` apart): rows
// featureRows x featureCols of the planes (each planeRows x planeCols, one
// after another), from row `rowOffset` and column `colOffset` on.
void cellFeaturesAvx512(const float *histograms, long histCols, const float *norms, long normCols,
                        long featureRows, long featureCols, float *planes, long planeRows,
                        long planeCols, long rowOffset, long colOffset);

void scaleRowAvx2(const uint8_t *top, const uint8_t *bottom, float bottomShare, float topShare,
                  const int *left, const float *rightShare, const float *leftShare, long columns,
                  uint8_t *out);
void voteRowAvx2(const uint8_t *above, const uint8_t *row, const uint8_t *below, long visibleCols,
                 const HistogramColumns &columns, float upperWeight, float lowerWeight, float *band,
                 std::vector<float> &values, std::vector<int> &ints);
void cellFeaturesAvx2(const float *histograms, long histCols, const float *norms, long normCols,
                      long featureRows, long featureCols, float *planes, long planeRows,
                      long planeCols, long rowOffset, long colOffset);

}  // namespace sortivo::hog
