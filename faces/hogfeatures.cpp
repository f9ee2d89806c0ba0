// The feature pyramid's driver; see hogfeatures.h. Whatever depends only on a
// level, a row or a column is computed here with dlib's own expressions and
// types, in the module's flags, so that it is dlib's value by construction;
// the kernels get it as tables.
#include "faces/hogfeatures.h"

#include <dlib/image_transforms/image_pyramid.h>
#include <dlib/pixel.h>
#include <dlib/simd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sortivo::hog {

namespace {

// The per-pixel kernels of one processor's build.
struct Kernels {
    decltype(&scaleRowAvx512) scaleRow;
    decltype(&voteRowAvx512) voteRow;
    decltype(&cellFeaturesAvx512) cellFeatures;
};

// Bytes readable past a row's last pixel: the kernels load up to 32 bytes
// from a pixel on.
constexpr long rowPadding = 64;

// A grey level image in a buffer of padded rows.
struct LevelImage {
    uint8_t *pixels;
    long width, height, stride;
    const uint8_t *row(long r) const { return pixels + r * stride; }
    uint8_t *row(long r) { return pixels + r * stride; }
};

LevelImage levelImage(std::vector<uint8_t> &buffer, long width, long height) {
    const long stride = width + rowPadding;
    buffer.resize(static_cast<size_t>(stride * (height + 1)));
    return LevelImage{buffer.data(), width, height, stride};
}

// dlib's resize_image with bilinear interpolation for grey images of the
// same pixel type, the way pyramid_down<6> calls it.
void scaleDown(const Kernels &kernels, const LevelImage &in, LevelImage &out,
               PyramidScratch &scratch) {
    if (out.width == 0 || out.height == 0 || in.width == 0 || in.height == 0) return;
    const double x_scale = (in.width - 1) / (double)std::max<long>((out.width - 1), 1);
    const double y_scale = (in.height - 1) / (double)std::max<long>((out.height - 1), 1);

    // The columns dlib computes four at a time, exactly as it does: the same
    // for every row.
    const long tableSize = out.width + 4;
    scratch.rowInts.assign(static_cast<size_t>(tableSize), 0);
    scratch.rowValues.assign(static_cast<size_t>(2 * tableSize), 0.0f);
    int *const lefts = scratch.rowInts.data();
    float *const rightShares = scratch.rowValues.data();
    float *const leftShares = rightShares + tableSize;
    long vectorEnd = 0;
    {
        double x = -4 * x_scale;
        const dlib::simd4f _x_scale = 4 * x_scale;
        dlib::simd4f _x(x, x + x_scale, x + 2 * x_scale, x + 3 * x_scale);
        long c = 0;
        for (;; c += 4) {
            _x += _x_scale;
            dlib::simd4i left = dlib::simd4i(_x);
            dlib::simd4f _lr_frac = _x - left;
            dlib::simd4f _inv_lr_frac = 1 - _lr_frac;
            dlib::simd4i right = left + 1;
            dlib::int32 fleft[4];
            dlib::int32 fright[4];
            left.store(fleft);
            right.store(fright);
            if (fright[3] >= in.width || c + 4 > out.width) break;
            std::copy(fleft, fleft + 4, lefts + c);
            _lr_frac.store(rightShares + c);
            _inv_lr_frac.store(leftShares + c);
        }
        vectorEnd = c;
    }

    double y = -y_scale;
    for (long r = 0; r < out.height; ++r) {
        y += y_scale;
        const long top = static_cast<long>(std::floor(y));
        const long bottom = std::min(top + 1, in.height - 1);
        const double tb_frac = y - top;
        const float _tb_frac = tb_frac;
        const float _inv_tb_frac = 1 - tb_frac;
        kernels.scaleRow(in.row(top), in.row(bottom), _tb_frac, _inv_tb_frac, lefts, rightShares,
                         leftShares, vectorEnd, out.row(r));
        // dlib's remaining columns, one by one.
        double x = -x_scale + vectorEnd * x_scale;
        for (long c = vectorEnd; c < out.width; ++c) {
            x += x_scale;
            const long left = static_cast<long>(std::floor(x));
            const long right = std::min(left + 1, in.width - 1);
            const float lr_frac = x - left;
            float tl = 0, tr = 0, bl = 0, br = 0;
            dlib::assign_pixel(tl, in.row(top)[left]);
            dlib::assign_pixel(tr, in.row(top)[right]);
            dlib::assign_pixel(bl, in.row(bottom)[left]);
            dlib::assign_pixel(br, in.row(bottom)[right]);
            float temp = (1 - tb_frac) * ((1 - lr_frac) * tl + lr_frac * tr) +
                         tb_frac * ((1 - lr_frac) * bl + lr_frac * br);
            dlib::assign_pixel(out.row(r)[c], temp);
        }
    }
}

// The columns of dlib's histogram loop, with its eight-wide formulas up to
// where that loop stops and its scalar ones after.
void histogramColumns(long visible_nc, int cell_size, HistogramColumns &columns) {
    const size_t size = static_cast<size_t>(std::max(visible_nc, 1L) + 16);
    columns.cell.assign(size, 0);
    columns.near.assign(size, 0.0f);
    columns.far.assign(size, 0.0f);
    int x;
    for (x = 1; x < visible_nc - 7; x += 8) {
        dlib::simd8f xx(x, x + 1, x + 2, x + 3, x + 4, x + 5, x + 6, x + 7);
        dlib::simd8f xp = (xx + 0.5) / (float)cell_size + 0.5;
        dlib::simd8i ixp = dlib::simd8i(xp);
        dlib::simd8f vx0 = xp - ixp;
        dlib::simd8f vx1 = 1.0f - vx0;
        ixp.store(columns.cell.data() + x);
        vx0.store(columns.far.data() + x);
        vx1.store(columns.near.data() + x);
    }
    columns.vectorEnd = x;
    for (; x < visible_nc; x++) {
        const float xp = ((double)x + 0.5) / (double)cell_size - 0.5;
        const int ixp = (int)std::floor(xp);
        const float vx0 = xp - ixp;
        const float vx1 = 1.0 - vx0;
        columns.cell[static_cast<size_t>(x)] = ixp + 1;
        columns.far[static_cast<size_t>(x)] = vx0;
        columns.near[static_cast<size_t>(x)] = vx1;
    }
}

// dlib's impl_extract_fhog_features for cell sizes above one, into `level`.
void extractFeatures(const Kernels &kernels, const LevelImage &img, const PyramidShape &shape,
                     FeatureLevel &level, PyramidScratch &scratch) {
    const int cell_size = shape.cellSize;
    const int cells_nr = (int)((float)img.height / (float)cell_size + 0.5);
    const int cells_nc = (int)((float)img.width / (float)cell_size + 0.5);
    const int hog_nr = std::max(cells_nr - 2, 0);
    const int hog_nc = std::max(cells_nc - 2, 0);
    if (hog_nr == 0 || hog_nc == 0) {
        level.rows = level.cols = 0;
        level.values.clear();
        return;
    }
    const long histCols = cells_nc + 2;
    scratch.histograms.assign(static_cast<size_t>((cells_nr + 2) * histCols * 18), 0.0f);
    scratch.norms.assign(static_cast<size_t>(cells_nr * cells_nc), 0.0f);
    float *const hist = scratch.histograms.data();
    float *const norm = scratch.norms.data();
    const auto histAt = [&](long r, long c) { return hist + (r * histCols + c) * 18; };

    const int filter_rows_padding = static_cast<int>(shape.filterRows);
    const int filter_cols_padding = static_cast<int>(shape.filterCols);
    const int padding_rows_offset = (filter_rows_padding - 1) / 2;
    const int padding_cols_offset = (filter_cols_padding - 1) / 2;
    level.rows = hog_nr + filter_rows_padding - 1;
    level.cols = hog_nc + filter_cols_padding - 1;
    level.values.resize(static_cast<size_t>(31 * level.rows * level.cols));
    // Zero border, as dlib's init_hog leaves it: every value outside the rows
    // and columns written below.
    for (int o = 0; o < 31; ++o) {
        float *const plane = level.values.data() + o * level.rows * level.cols;
        for (long r = 0; r < level.rows; ++r) {
            float *const line = plane + r * level.cols;
            if (r < padding_rows_offset || r >= padding_rows_offset + hog_nr) {
                std::fill(line, line + level.cols, 0.0f);
            } else {
                std::fill(line, line + padding_cols_offset, 0.0f);
                std::fill(line + padding_cols_offset + hog_nc, line + level.cols, 0.0f);
            }
        }
    }

    const int visible_nr = std::min((long)cells_nr * cell_size, img.height) - 1;
    const int visible_nc = std::min((long)cells_nc * cell_size, img.width) - 1;
    HistogramColumns &columns = scratch.columns;
    histogramColumns(visible_nc, cell_size, columns);
    // The rows of one band of cells vote into the same two histogram rows:
    // those are kept interleaved while the band's rows vote, then put back.
    scratch.band.resize(static_cast<size_t>(2 * histCols * 18));
    float *const band = scratch.band.data();
    const long bandValues = histCols * 18;
    const auto loadBand = [&](int iyp) {
        const float *const upper = histAt(iyp + 1, 0), *const lower = histAt(iyp + 2, 0);
        for (long i = 0; i < bandValues; ++i) {
            band[2 * i] = upper[i];
            band[2 * i + 1] = lower[i];
        }
    };
    const auto storeBand = [&](int iyp) {
        float *const upper = histAt(iyp + 1, 0), *const lower = histAt(iyp + 2, 0);
        for (long i = 0; i < bandValues; ++i) {
            upper[i] = band[2 * i];
            lower[i] = band[2 * i + 1];
        }
    };
    int bandRow = 0;
    for (int y = 1; y < visible_nr; y++) {
        const float yp = ((float)y + 0.5) / (float)cell_size - 0.5;
        const int iyp = (int)std::floor(yp);
        const float vy0 = yp - iyp;
        const float vy1 = 1.0 - vy0;
        if (y == 1 || iyp != bandRow) {
            if (y != 1) storeBand(bandRow);
            loadBand(iyp);
            bandRow = iyp;
        }
        kernels.voteRow(img.row(y - 1), img.row(y), img.row(y + 1), visible_nc, columns, vy1, vy0,
                        band, scratch.rowValues, scratch.rowInts);
    }
    if (visible_nr > 1) storeBand(bandRow);

    // Each cell's energy, as dlib sums it.
    for (int r = 0; r < cells_nr; ++r) {
        for (int c = 0; c < cells_nc; ++c) {
            const float *const h = histAt(r + 1, c + 1);
            float &energy = norm[r * cells_nc + c];
            for (int o = 0; o < 9; o++) energy += (h[o] + h[o + 9]) * (h[o] + h[o + 9]);
        }
    }

    kernels.cellFeatures(hist, histCols, norm, cells_nc, hog_nr, hog_nc, level.values.data(),
                         level.rows, level.cols, padding_rows_offset, padding_cols_offset);
}

void featurePyramid(const Kernels &kernels, const uint8_t *grey, long width, long height,
                    size_t stride, const PyramidShape &shape, std::vector<FeatureLevel> &levels,
                    PyramidScratch &scratch) {
    // As many levels as dlib's create_fhog_pyramid makes.
    unsigned long count = 0;
    dlib::rectangle rect(0, 0, width - 1, height - 1);
    const dlib::pyramid_down<6> pyr;
    do {
        rect = pyr.rect_down(rect);
        ++count;
    } while (rect.width() >= shape.minLevelWidth && rect.height() >= shape.minLevelHeight &&
             count < shape.maxLevels);
    levels.resize(count);

    LevelImage image = levelImage(scratch.levelImages[0], width, height);
    for (long r = 0; r < height; ++r) std::memcpy(image.row(r), grey + r * stride, width);
    extractFeatures(kernels, image, shape, levels[0], scratch);
    for (unsigned long i = 1; i < count; ++i) {
        // pyramid_down<6>'s size of the next level.
        const long down_rows = ((6 - 1) * image.height) / 6 + 0.5;
        const long down_cols = ((6 - 1) * image.width) / 6 + 0.5;
        LevelImage down = levelImage(scratch.levelImages[i % 2], down_cols, down_rows);
        scaleDown(kernels, image, down, scratch);
        extractFeatures(kernels, down, shape, levels[i], scratch);
        image = down;
    }
}

}  // namespace

void featurePyramidAvx512(const uint8_t *grey, long width, long height, size_t stride,
                          const PyramidShape &shape, std::vector<FeatureLevel> &levels,
                          PyramidScratch &scratch) {
    featurePyramid({scaleRowAvx512, voteRowAvx512, cellFeaturesAvx512}, grey, width, height, stride,
                   shape, levels, scratch);
}

void featurePyramidAvx2(const uint8_t *grey, long width, long height, size_t stride,
                        const PyramidShape &shape, std::vector<FeatureLevel> &levels,
                        PyramidScratch &scratch) {
    featurePyramid({scaleRowAvx2, voteRowAvx2, cellFeaturesAvx2}, grey, width, height, stride,
                   shape, levels, scratch);
}

}  // namespace sortivo::hog
