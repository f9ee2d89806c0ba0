// The screened filters with AVX2's 16-bit integer multiply-adds, for
// processors without AVX512_BF16; see hogscreen.h. Features, taps and row
// sums are rounded to integers of at most 2^13, products are summed exactly
// in 32 bits, and the bound follows each rounding: a feature is off by at
// most half a step of its scale, a tap by half a step of its part's, a row
// sum by the taps' and features' steps and by half a step of its shift.
// Also exactResponse, which every screen calls. Built with -ffp-contract=off:
// exactResponse rounds every product before adding it, as dlib does.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "faces/hogscreen.h"

namespace sortivo::hog {

namespace {

// Output columns are screened 16 at a time: the even ones in one register,
// the odd ones in another, since a multiply-add of pairs reads two adjacent
// inputs per lane. Sums keep that order within each block.
constexpr long blockWidth = 16;

// Rows of pairs kept: a column filter is at most ringRows - 2 taps long.
constexpr long ringRows = 64;

// The largest size of a rounded feature, tap or row sum; two of them
// multiplied and 31 such products summed stay below 2^31.
constexpr double largest = 8191;

// Taps rounded to integers with `scale`, in pairs, a zero tap first
// (`leadingZero`) or last to make up an odd count.
std::vector<uint32_t> integerPairs(const std::vector<float> &taps, double scale, bool leadingZero,
                                   long &sizeSum) {
    std::vector<int> rounded;
    if (leadingZero) rounded.push_back(0);
    for (float tap : taps) rounded.push_back(static_cast<int>(std::lrint(tap * scale)));
    if (rounded.size() % 2) rounded.push_back(0);
    sizeSum = 0;
    std::vector<uint32_t> pairs;
    for (size_t n = 0; n < rounded.size(); n += 2) {
        sizeSum += std::abs(rounded[n]) + std::abs(rounded[n + 1]);
        pairs.push_back(static_cast<uint16_t>(rounded[n]) |
                        static_cast<uint32_t>(static_cast<uint16_t>(rounded[n + 1])) << 16);
    }
    return pairs;
}

__m256i broadcast(uint32_t pair) { return _mm256_set1_epi32(static_cast<int>(pair)); }

// dlib's sum of `count` terms for one column: three interleaved sums where
// its filters run eight columns at a time, one running sum in the rest.
template <typename Term>
float dlibSum(bool threeSums, long count, Term term) {
    if (!threeSums) {
        float sum = 0;
        for (long n = 0; n < count; ++n) sum += term(n);
        return sum;
    }
    float a = 0, b = 0, c = 0;
    long n = 0;
    for (; n < count - 2; n += 3) {
        a += term(n);
        b += term(n + 1);
        c += term(n + 2);
    }
    for (; n < count; ++n) a += term(n);
    return a + (b + c);
}

// The row filter on `Blocks` blocks from block b of one row: the sums
// shifted right by `shift` (rounded) into `sumsHere`, and with the row
// before's into `pairsBefore`, each lane a column's two sums.
template <int Blocks>
inline void rowBlocks(const int16_t *line, long b, const std::vector<uint32_t> &taps, int shift,
                      int16_t *sumsHere, const int16_t *sumsBefore, int16_t *pairsBefore) {
    __m256i even[Blocks], odd[Blocks];
    for (int k = 0; k < Blocks; ++k) even[k] = odd[k] = _mm256_setzero_si256();
    for (size_t n = 0; n < taps.size(); ++n) {
        const __m256i tap = broadcast(taps[n]);
        for (int k = 0; k < Blocks; ++k) {
            const int16_t *const at = line + (b + k) * blockWidth + 2 * n;
            even[k] = _mm256_add_epi32(
                even[k],
                _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)), tap));
            odd[k] = _mm256_add_epi32(
                odd[k], _mm256_madd_epi16(
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1)), tap));
        }
    }
    const __m256i half = _mm256_set1_epi32(shift > 0 ? 1 << (shift - 1) : 0);
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int k = 0; k < Blocks; ++k) {
        const long at = (b + k) * blockWidth;
        // Lanes of each 128-bit half: four even columns, then four odd.
        const __m256i here =
            _mm256_packs_epi32(_mm256_sra_epi32(_mm256_add_epi32(even[k], half), count),
                               _mm256_sra_epi32(_mm256_add_epi32(odd[k], half), count));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sumsHere + at), here);
        const __m256i before =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sumsBefore + at));
        // Pairs of the even columns, then of the odd.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(pairsBefore + 2 * at),
                            _mm256_unpacklo_epi16(before, here));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(pairsBefore + 2 * at + blockWidth),
                            _mm256_unpackhi_epi16(before, here));
    }
}

// The column filter on `Blocks` blocks from block b of one output row, in
// float with `factor`, added to `out` unless this is the first part.
template <int Blocks>
inline void columnBlocks(const int16_t *const *pairRows, long b, const std::vector<uint32_t> &taps,
                         float factor, bool first, float *out) {
    __m256i even[Blocks], odd[Blocks];
    for (int k = 0; k < Blocks; ++k) even[k] = odd[k] = _mm256_setzero_si256();
    for (size_t m = 0; m < taps.size(); ++m) {
        const __m256i tap = broadcast(taps[m]);
        for (int k = 0; k < Blocks; ++k) {
            const int16_t *const pair = pairRows[m] + 2 * (b + k) * blockWidth;
            even[k] = _mm256_add_epi32(
                even[k], _mm256_madd_epi16(
                             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pair)), tap));
            odd[k] = _mm256_add_epi32(
                odd[k],
                _mm256_madd_epi16(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pair + blockWidth)), tap));
        }
    }
    const __m256 scale = _mm256_set1_ps(factor);
    for (int k = 0; k < Blocks; ++k) {
        float *const at = out + (b + k) * blockWidth;
        __m256 evenSum = _mm256_mul_ps(_mm256_cvtepi32_ps(even[k]), scale);
        __m256 oddSum = _mm256_mul_ps(_mm256_cvtepi32_ps(odd[k]), scale);
        if (!first) {
            evenSum = _mm256_add_ps(evenSum, _mm256_loadu_ps(at));
            oddSum = _mm256_add_ps(oddSum, _mm256_loadu_ps(at + blockWidth / 2));
        }
        _mm256_storeu_ps(at, evenSum);
        _mm256_storeu_ps(at + blockWidth / 2, oddSum);
    }
}

}  // namespace

ScreenBank screenBankInt16(const FilterBank &bank) {
    ScreenBank screen;
    screen.integer = true;
    for (const RankOneFilter &part : bank.parts) {
        double rowSize = 0, colSize = 0, rowLargest = 0, colLargest = 0;
        for (float tap : part.row) {
            rowSize += std::fabs(tap);
            rowLargest = std::max(rowLargest, static_cast<double>(std::fabs(tap)));
        }
        for (float tap : part.col) {
            colSize += std::fabs(tap);
            colLargest = std::max(colLargest, static_cast<double>(std::fabs(tap)));
        }
        ScreenBank::Part screened;
        screened.plane = part.plane;
        screened.colCount = static_cast<long>(part.col.size());
        screened.leadingZero = part.col.size() % 2 != 0;
        screened.rowScale = rowLargest > 0 ? largest / rowLargest : 1;
        screened.colScale = colLargest > 0 ? largest / colLargest : 1;
        long rowSteps = 0, colSteps = 0;
        screened.row = integerPairs(part.row, screened.rowScale, false, rowSteps);
        screened.col = integerPairs(part.col, screened.colScale, screened.leadingZero, colSteps);
        // The shift that keeps every row sum within `largest`, whatever the
        // features: they are rounded to at most `largest` too.
        screened.shift = 0;
        while (largest * static_cast<double>(rowSteps) / std::ldexp(1.0, screened.shift) >
               largest - 1)
            ++screened.shift;
        screened.rowSize = rowSize;
        screened.colSize = colSize;
        screened.size = rowSize * colSize;
        screened.rowTaps = static_cast<long>(part.row.size());
        screen.parts.push_back(std::move(screened));
        screen.sumLength += static_cast<long>(part.row.size() + part.col.size()) + 4;
    }
    return screen;
}

void screenLevelPrepareInt16(const std::vector<const float *> &planes, long rows, long cols,
                             ScreenLevel &level) {
    level.rows = rows;
    level.cols = cols;
    level.stride = (cols + 2 * 32 + 31) / 32 * 32;
    level.values.resize(static_cast<size_t>(31 * rows * level.stride));
    float levelLargest = 0;
    for (int i = 0; i < 31; ++i) {
        float planeLargest = 0;
        const float *const in = planes[static_cast<size_t>(i)];
        for (long j = 0; j < rows * cols; ++j)
            planeLargest = std::max(planeLargest, std::fabs(in[j]));
        level.planeMax[i] = planeLargest;
        levelLargest = std::max(levelLargest, planeLargest);
    }
    level.featureScale = levelLargest > 0 ? largest / levelLargest : 1;
    const __m256 scale = _mm256_set1_ps(static_cast<float>(level.featureScale));
    for (int i = 0; i < 31; ++i) {
        int16_t *const out =
            reinterpret_cast<int16_t *>(level.values.data()) + i * rows * level.stride;
        for (long r = 0; r < rows; ++r) {
            const float *const in = planes[static_cast<size_t>(i)] + r * cols;
            int16_t *const line = out + r * level.stride;
            long c = 0;
            for (; c + 16 <= cols; c += 16) {
                const __m256i low =
                    _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + c), scale));
                const __m256i high =
                    _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + c + 8), scale));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(line + c),
                                    _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xd8));
            }
            for (; c < cols; ++c)
                line[c] = static_cast<int16_t>(
                    std::lrint(in[c] * static_cast<float>(level.featureScale)));
            std::fill(line + cols, line + level.stride, 0);
        }
    }
}

Area screenLevelInt16(const FilterBank &bank, const ScreenBank &screen, const ScreenLevel &level,
                      const std::vector<const float *> &planes, double threshold,
                      std::vector<Candidate> &candidates, double &margin, ScreenScratch &scratch,
                      float *screened) {
    candidates.clear();
    margin = 0;
    const long rows = level.rows, cols = level.cols;
    const ScreenGrid grid = screenGrid(bank, rows, cols, blockWidth);
    if (grid.empty()) return grid.area;
    const long firstRow = grid.firstRow, lastRow = grid.lastRow, blocks = grid.blocks;
    const long width = grid.width;

    // How far a screened response can be from the exact one. A feature is
    // off by at most dx, a row tap by dt, a column tap by dc (half a step
    // each), and a row sum, after its shift, by half a step of the shift
    // more; the products and sums of integers are exact. The float sums'
    // rounding, here and in dlib, is covered many times by the last term.
    const double dx = 0.501 / level.featureScale;
    double bound = 0, weight = 0;
    for (const ScreenBank::Part &part : screen.parts) {
        const double features = level.planeMax[part.plane];
        const double dt = 0.501 / part.rowScale, dc = 0.501 / part.colScale;
        const double rowError = part.rowSize * dx +
                                static_cast<double>(part.rowTaps) * features * dt +
                                static_cast<double>(part.rowTaps) * dt * dx +
                                std::ldexp(0.5, part.shift) / (part.rowScale * level.featureScale);
        bound += part.colSize * rowError +
                 static_cast<double>(part.colCount) * dc * (part.rowSize * features + rowError);
        weight += part.size * features;
    }
    margin =
        screen.marginScale *
        (bound + 4 * (screen.sumLength + 16) * std::ldexp(1.0, -24) * (weight + bound) + 1e-30);
    const float below = floatBelow(threshold - margin);

    scratch.rowRing.assign(static_cast<size_t>(2 * width), 0);
    scratch.pairRing.resize(static_cast<size_t>(ringRows * 2 * width));
    scratch.sums.resize(static_cast<size_t>((lastRow - firstRow) * width));
    int16_t *const rowRing = reinterpret_cast<int16_t *>(scratch.rowRing.data());
    int16_t *const pairRing = reinterpret_cast<int16_t *>(scratch.pairRing.data());
    float *const sums = scratch.sums.data();
    const auto rowSums = [&](long r) { return rowRing + ((r + 2) % 2) * width; };
    const auto pairs = [&](long r) { return pairRing + ((r + 1) % ringRows) * 2 * width; };

    bool first = true;
    for (const ScreenBank::Part &part : screen.parts) {
        if (part.colCount + 2 > ringRows) return {0, 0, -1, -1};
        const float factor = static_cast<float>(
            std::ldexp(1.0, part.shift) / (part.rowScale * level.featureScale * part.colScale));
        const int16_t *const plane = reinterpret_cast<const int16_t *>(level.plane(part.plane));
        std::fill(rowSums(-1), rowSums(-1) + width, 0);
        for (long r = 0; r < rows; ++r) {
            const int16_t *const line = plane + r * level.stride;
            int16_t *const sumsHere = rowSums(r);
            const int16_t *const sumsBefore = rowSums(r - 1);
            int16_t *const pairsBefore = pairs(r - 1);
            inGroups(blocks, [&](auto group, long b) {
                rowBlocks<group()>(line, b, part.row, part.shift, sumsHere, sumsBefore,
                                   pairsBefore);
            });
            const long outRow = r - part.colCount + 1 + firstRow;
            if (outRow < firstRow || outRow >= lastRow) continue;
            const long top = r - part.colCount + 1 - (part.leadingZero ? 1 : 0);
            float *const out = sums + (outRow - firstRow) * width;
            const int16_t *pairRows[ringRows];
            for (size_t m = 0; m < part.col.size(); ++m)
                pairRows[m] = pairs(top + 2 * static_cast<long>(m));
            inGroups(blocks, [&](auto group, long b) {
                columnBlocks<group()>(pairRows, b, part.col, factor, first, out);
            });
        }
        first = false;
    }

    const __m256 limit = _mm256_set1_ps(below);
    collectCandidates<blockWidth>(
        bank, planes, rows, cols, grid, sums, below,
        [&](const float *block) {
            return _mm256_movemask_ps(
                       _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(block), limit, _CMP_NLT_UQ),
                                    _mm256_cmp_ps(_mm256_loadu_ps(block + blockWidth / 2), limit,
                                                  _CMP_NLT_UQ))) != 0;
        },
        candidates, screened);
    return grid.area;
}

float exactResponse(const FilterBank &bank, const std::vector<const float *> &planes, long rows,
                    long cols, long r, long c) {
    (void)rows;
    const long firstRow = bank.rows / 2;
    const long firstCol = bank.cols / 2;
    const long lastCol = cols - (bank.cols - 1) / 2;
    // dlib's eight-wide loop covers whole blocks of eight output columns.
    const long blocks = lastCol - firstCol >= 8 ? (lastCol - firstCol) / 8 : 0;
    const bool threeSums = c < firstCol + 8 * blocks;
    float out = 0;
    bool first = true;
    for (const RankOneFilter &part : bank.parts) {
        const float *const in = planes[static_cast<size_t>(part.plane)];
        const long rowCount = static_cast<long>(part.row.size());
        const float value = dlibSum(threeSums, static_cast<long>(part.col.size()), [&](long m) {
            const float *const line = in + (r - firstRow + m) * cols - firstCol;
            const float rowSum = dlibSum(threeSums, rowCount, [&](long n) {
                return line[c + n] * part.row[static_cast<size_t>(n)];
            });
            return rowSum * part.col[static_cast<size_t>(m)];
        });
        out = first ? value : out + value;
        first = false;
    }
    return out;
}

}  // namespace sortivo::hog
