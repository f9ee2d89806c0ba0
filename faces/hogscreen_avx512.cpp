// The screened filters with bfloat16 dot products; see hogscreen.h. Built
// with AVX512F, AVX512BW and AVX512_BF16.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "faces/hogscreen.h"

namespace sortivo::hog {

namespace {

// Output columns are screened 32 at a time: the even ones in one register,
// the odd ones in another, since a dot product of pairs reads two adjacent
// inputs per lane. Sums and pairs keep that order within each block.
constexpr long blockWidth = 32;

// Rows of pairs kept: a column filter is at most ringRows - 2 taps long.
constexpr long ringRows = 64;

__mmask16 firstLanes(long count) {
    if (count <= 0) return 0;
    return count >= 16 ? __mmask16(0xffff) : __mmask16((1u << count) - 1);
}

// Two bfloat16 values in one 32-bit lane, `low` first, rounded to nearest.
uint32_t pairOf(float low, float high) {
    const __m512i both = (__m512i)_mm512_cvtne2ps_pbh(_mm512_set1_ps(high), _mm512_set1_ps(low));
    const uint32_t lowBits =
        static_cast<uint16_t>(_mm_extract_epi16(_mm512_castsi512_si128(both), 0));
    const uint32_t highBits =
        static_cast<uint16_t>(_mm_extract_epi16(_mm512_extracti32x4_epi32(both, 2), 0));
    return lowBits | highBits << 16;
}

// Taps in pairs, with a zero tap first (`leadingZero`) or last to make up an
// odd count.
std::vector<uint32_t> tapPairs(const std::vector<float> &taps, bool leadingZero) {
    std::vector<float> padded;
    if (leadingZero) padded.push_back(0.0f);
    padded.insert(padded.end(), taps.begin(), taps.end());
    if (padded.size() % 2) padded.push_back(0.0f);
    std::vector<uint32_t> pairs;
    for (size_t n = 0; n < padded.size(); n += 2) pairs.push_back(pairOf(padded[n], padded[n + 1]));
    return pairs;
}

__m512bh broadcast(uint32_t pair) { return (__m512bh)_mm512_set1_epi32(static_cast<int>(pair)); }

// Lane indices that interleave two rows' bfloat16 sums (even columns, then
// odd) into pairs of the same column: the even columns' pairs, then the odd.
struct PairOrder {
    __m512i even, odd;
    PairOrder() {
        alignas(64) uint16_t evenIndex[32], oddIndex[32];
        for (int j = 0; j < 16; ++j) {
            evenIndex[2 * j] = static_cast<uint16_t>(j);
            evenIndex[2 * j + 1] = static_cast<uint16_t>(32 + j);
            oddIndex[2 * j] = static_cast<uint16_t>(16 + j);
            oddIndex[2 * j + 1] = static_cast<uint16_t>(48 + j);
        }
        even = _mm512_load_si512(evenIndex);
        odd = _mm512_load_si512(oddIndex);
    }
};

// The row filter on `Blocks` blocks from block b of one row: the sums in
// bfloat16 into `sumsHere`, and with the row before's into `pairsBefore`.
// Several blocks side by side keep the dot products' latency hidden.
template <int Blocks>
inline void rowBlocks(const uint16_t *line, long b, const std::vector<uint32_t> &taps,
                      uint16_t *sumsHere, const uint16_t *sumsBefore, uint16_t *pairsBefore,
                      const PairOrder &order) {
    __m512 even[Blocks], odd[Blocks];
    for (int k = 0; k < Blocks; ++k) even[k] = odd[k] = _mm512_setzero_ps();
    for (size_t n = 0; n < taps.size(); ++n) {
        const __m512bh tap = broadcast(taps[n]);
        for (int k = 0; k < Blocks; ++k) {
            const uint16_t *const at = line + (b + k) * blockWidth + 2 * n;
            even[k] = _mm512_dpbf16_ps(even[k], (__m512bh)_mm512_loadu_si512(at), tap);
            odd[k] = _mm512_dpbf16_ps(odd[k], (__m512bh)_mm512_loadu_si512(at + 1), tap);
        }
    }
    for (int k = 0; k < Blocks; ++k) {
        const long at = (b + k) * blockWidth;
        const __m512i here = (__m512i)_mm512_cvtne2ps_pbh(odd[k], even[k]);
        _mm512_storeu_si512(sumsHere + at, here);
        const __m512i before = _mm512_loadu_si512(sumsBefore + at);
        _mm512_storeu_si512(pairsBefore + 2 * at,
                            _mm512_permutex2var_epi16(before, order.even, here));
        _mm512_storeu_si512(pairsBefore + 2 * at + blockWidth,
                            _mm512_permutex2var_epi16(before, order.odd, here));
    }
}

// The column filter on `Blocks` blocks from block b of one output row, added
// to `out` unless this is the first part: tap pair m reads `pairRows[m]`.
template <int Blocks>
inline void columnBlocks(const uint16_t *const *pairRows, long b, const std::vector<uint32_t> &taps,
                         bool first, float *out) {
    __m512 even[Blocks], odd[Blocks];
    for (int k = 0; k < Blocks; ++k) {
        float *const at = out + (b + k) * blockWidth;
        even[k] = first ? _mm512_setzero_ps() : _mm512_loadu_ps(at);
        odd[k] = first ? _mm512_setzero_ps() : _mm512_loadu_ps(at + blockWidth / 2);
    }
    for (size_t m = 0; m < taps.size(); ++m) {
        const __m512bh tap = broadcast(taps[m]);
        for (int k = 0; k < Blocks; ++k) {
            const uint16_t *const pair = pairRows[m] + 2 * (b + k) * blockWidth;
            even[k] = _mm512_dpbf16_ps(even[k], (__m512bh)_mm512_loadu_si512(pair), tap);
            odd[k] = _mm512_dpbf16_ps(odd[k], (__m512bh)_mm512_loadu_si512(pair + blockWidth), tap);
        }
    }
    for (int k = 0; k < Blocks; ++k) {
        float *const at = out + (b + k) * blockWidth;
        _mm512_storeu_ps(at, even[k]);
        _mm512_storeu_ps(at + blockWidth / 2, odd[k]);
    }
}

}  // namespace

void screenLevelPrepare(const std::vector<const float *> &planes, long rows, long cols,
                        ScreenLevel &level) {
    level.rows = rows;
    level.cols = cols;
    // Room for the widest read: a block of 32 from the last one's start,
    // one past a pair, with taps as long as a level is wide.
    level.stride = (cols + 2 * blockWidth + 31) / 32 * 32;
    // Every value is written below; each row's padding is zeroed there.
    level.values.resize(static_cast<size_t>(31 * rows * level.stride));
    for (int i = 0; i < 31; ++i) {
        __m512 largest = _mm512_setzero_ps();
        uint16_t *const out = level.values.data() + i * rows * level.stride;
        for (long r = 0; r < rows; ++r) {
            const float *const in = planes[static_cast<size_t>(i)] + r * cols;
            for (long c = 0; c < cols; c += 32) {
                const __m512 low = _mm512_maskz_loadu_ps(firstLanes(cols - c), in + c);
                const __m512 high = _mm512_maskz_loadu_ps(firstLanes(cols - c - 16), in + c + 16);
                largest =
                    _mm512_max_ps(largest, _mm512_max_ps(_mm512_abs_ps(low), _mm512_abs_ps(high)));
                const __mmask32 lanes =
                    cols - c >= 32 ? ~__mmask32(0) : __mmask32((1u << (cols - c)) - 1);
                _mm512_mask_storeu_epi16(out + r * level.stride + c, lanes,
                                         (__m512i)_mm512_cvtne2ps_pbh(high, low));
            }
            std::fill(out + r * level.stride + cols, out + (r + 1) * level.stride, 0);
        }
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, largest);
        level.planeMax[i] = *std::max_element(lanes, lanes + 16);
    }
}

ScreenBank screenBank(const FilterBank &bank) {
    ScreenBank screen;
    for (const RankOneFilter &part : bank.parts) {
        double rowSize = 0, colSize = 0;
        for (float tap : part.row) rowSize += std::fabs(tap);
        for (float tap : part.col) colSize += std::fabs(tap);
        const bool leadingZero = part.col.size() % 2 != 0;
        screen.parts.push_back({part.plane, static_cast<long>(part.col.size()), leadingZero,
                                tapPairs(part.row, false), tapPairs(part.col, leadingZero),
                                rowSize * colSize});
        screen.sumLength += static_cast<long>(part.row.size() + part.col.size()) + 4;
    }
    return screen;
}

Area screenLevel(const FilterBank &bank, const ScreenBank &screen, const ScreenLevel &level,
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

    // How far a screened response can be from dlib's: with q = 2^-8, each
    // row sum is off by 2q + q^2 of the sum of its terms' sizes (features
    // and taps rounded), and each column sum by about 4q, before the float
    // sums' own rounding, which is covered many times by the last term.
    double weight = 0;
    for (const ScreenBank::Part &part : screen.parts)
        weight += part.size * level.planeMax[part.plane];
    const double q = 1.0 / 256;
    margin =
        screen.marginScale *
        ((4 * q + 4 * q * q + 4 * (screen.sumLength + 16) * std::ldexp(1.0, -24)) * weight + 1e-30);
    // Screened responses below this float are below threshold - margin.
    const float below = floatBelow(threshold - margin);

    // Rings of the last rows: each row sum in bfloat16 (even columns, then
    // odd, per block), and pairs of consecutive row sums, one per lane, for
    // the column filter. Row -1 is zero: odd column filters start with a
    // zero tap on it.
    scratch.rowRing.assign(static_cast<size_t>(2 * width), 0);
    scratch.pairRing.resize(static_cast<size_t>(ringRows * 2 * width));
    scratch.sums.resize(static_cast<size_t>((lastRow - firstRow) * width));
    uint16_t *const pairRing = scratch.pairRing.data();
    float *const sums = scratch.sums.data();
    const auto rowSums = [&](long r) { return scratch.rowRing.data() + ((r + 2) % 2) * width; };
    const auto pairs = [&](long r) { return pairRing + ((r + 1) % ringRows) * 2 * width; };
    const PairOrder order;

    bool first = true;
    for (const ScreenBank::Part &part : screen.parts) {
        if (part.colCount + 2 > ringRows) return {0, 0, -1, -1};
        const std::vector<uint32_t> &rowTaps = part.row;
        const std::vector<uint32_t> &colTaps = part.col;
        const long colCount = part.colCount;
        const bool oddColumn = part.leadingZero;
        const uint16_t *const plane = level.plane(part.plane);
        std::fill(rowSums(-1), rowSums(-1) + width, 0);
        for (long r = 0; r < rows; ++r) {
            // The row filter: output column firstCol + k reads inputs k on.
            const uint16_t *const line = plane + r * level.stride;
            uint16_t *const sumsHere = rowSums(r);
            const uint16_t *const sumsBefore = rowSums(r - 1);
            uint16_t *const pairsBefore = pairs(r - 1);
            inGroups(blocks, [&](auto group, long b) {
                rowBlocks<group()>(line, b, rowTaps, sumsHere, sumsBefore, pairsBefore, order);
            });
            // The column filter of the output row whose last input row is r,
            // added to the parts before.
            const long outRow = r - colCount + 1 + firstRow;
            if (outRow < firstRow || outRow >= lastRow) continue;
            const long top = r - colCount + 1 - (oddColumn ? 1 : 0);
            float *const out = sums + (outRow - firstRow) * width;
            const uint16_t *pairRows[ringRows];
            for (size_t m = 0; m < colTaps.size(); ++m)
                pairRows[m] = pairs(top + 2 * static_cast<long>(m));
            inGroups(blocks, [&](auto group, long b) {
                columnBlocks<group()>(pairRows, b, colTaps, first, out);
            });
        }
        first = false;
    }

    const __m512 limit = _mm512_set1_ps(below);
    collectCandidates<blockWidth>(
        bank, planes, rows, cols, grid, sums, below,
        [&](const float *block) {
            return (_mm512_cmp_ps_mask(_mm512_loadu_ps(block), limit, _CMP_NLT_UQ) |
                    _mm512_cmp_ps_mask(_mm512_loadu_ps(block + blockWidth / 2), limit,
                                       _CMP_NLT_UQ)) != 0;
        },
        candidates, screened);
    return grid.area;
}

}  // namespace sortivo::hog
