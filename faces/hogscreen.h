// The HOG detector's filters screened: a cheap pass finds the few windows
// whose response can reach a bank's threshold, and only those get dlib's
// exact response. The pass multiplies in bfloat16 (AVX512_BF16 dot products
// of feature pairs, sums in float), twice as fast as dlib's float filters,
// and bounds its own error: each input rounded to bfloat16 is off by at most
// 2^-8 of itself, so a response is off by at most about 4 * 2^-8 of the sum,
// over the bank's parts, of |row taps| * |column taps| * the plane's largest
// feature. A window whose screened response stays below the threshold by
// more than that cannot be a hit, whatever dlib computes; every other
// window's response is computed as dlib computes it (exactResponse). On
// photos at most a few dozen windows of the millions lie that close.
// Needs dlib nowhere; built into the AVX2 module, run only on processors
// that have AVX512F, AVX512BW and AVX512_BF16.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "faces/hogfilters.h"

namespace sortivo::hog {

// A level's feature planes in bfloat16, or as 16-bit integers of
// `featureScale` times the feature, rows `stride` values apart with zeros
// past each row's end, and each plane's largest feature.
struct ScreenLevel {
    long rows = 0, cols = 0, stride = 0;
    std::vector<uint16_t> values;
    float planeMax[31] = {};
    double featureScale = 0;
    const uint16_t *plane(int index) const { return values.data() + index * rows * stride; }
};

// Reused between calls on one thread.
struct ScreenScratch {
    std::vector<uint16_t> rowRing, pairRing;
    std::vector<float> sums;
};

// A filter bank as the screen uses it, made once: each part's taps in pairs
// of bfloat16 (an odd column filter gets a zero tap first, an odd row filter
// one last) and the part's size, |row taps| * |column taps|.
// With integers (screenBankInt16), the taps are 16-bit integers of their
// scale times the tap, and row sums are shifted right by `shift` bits.
struct ScreenBank {
    struct Part {
        int plane;
        long colCount;
        bool leadingZero;
        std::vector<uint32_t> row, col;
        double size;
        double rowSize = 0, colSize = 0, rowScale = 1, colScale = 1;
        long rowTaps = 0;
        int shift = 0;
    };
    bool integer = false;
    std::vector<Part> parts;
    long sumLength = 0;  // products added up for one response, all parts
    // The margin's factor over the error bound; below 1 only to test the
    // check that catches a screen passing over a window it must not.
    double marginScale = 1.25;
};

ScreenBank screenBank(const FilterBank &bank);
ScreenBank screenBankInt16(const FilterBank &bank);

// A window that may be a hit, with dlib's response for it.
struct Candidate {
    long row, col;
    float response;
};

// The level's planes (each rows x cols floats) as the screen reads them: in
// bfloat16, or as integers.
void screenLevelPrepare(const std::vector<const float *> &planes, long rows, long cols,
                        ScreenLevel &level);
void screenLevelPrepareInt16(const std::vector<const float *> &planes, long rows, long cols,
                             ScreenLevel &level);

// Every window of the bank's area (filterArea) whose response may reach
// `threshold`, row by row, with dlib's response; `margin` is how far below
// the threshold a screened response had to be for its window to be passed
// over. With `screened` (rows x cols), also every screened response in the
// area, for the check.
Area screenLevel(const FilterBank &bank, const ScreenBank &screen, const ScreenLevel &level,
                 const std::vector<const float *> &planes, double threshold,
                 std::vector<Candidate> &candidates, double &margin, ScreenScratch &scratch,
                 float *screened = nullptr);

// The same with AVX2's 16-bit integer multiply-adds (screenBankInt16,
// screenLevelPrepareInt16), for processors with AVX2 alone.
Area screenLevelInt16(const FilterBank &bank, const ScreenBank &screen, const ScreenLevel &level,
                      const std::vector<const float *> &planes, double threshold,
                      std::vector<Candidate> &candidates, double &margin, ScreenScratch &scratch,
                      float *screened = nullptr);

// dlib's response of the bank at row r, column c of the level (inside the
// area), computed alone in dlib's order for that column.
float exactResponse(const FilterBank &bank, const std::vector<const float *> &planes, long rows,
                    long cols, long r, long c);

// Where a screen works on a level: the bank's area (filterArea), its output
// columns in blocks of `blockWidth`, each block's sums its even columns
// first, then its odd ones.
struct ScreenGrid {
    Area area;
    long firstRow, firstCol, lastRow, lastCol, blocks, width;
    bool empty() const { return area.right < area.left || area.bottom < area.top; }
};

inline ScreenGrid screenGrid(const FilterBank &bank, long rows, long cols, long blockWidth) {
    ScreenGrid grid{filterArea(bank, rows, cols), 0, 0, 0, 0, 0, 0};
    if (rows == 0 || cols == 0) grid.area = {0, 0, -1, -1};
    grid.firstRow = grid.area.top;
    grid.firstCol = grid.area.left;
    grid.lastRow = grid.area.bottom + 1;
    grid.lastCol = grid.area.right + 1;
    grid.blocks = (grid.lastCol - grid.firstCol + blockWidth - 1) / blockWidth;
    grid.width = grid.blocks * blockWidth;
    return grid;
}

// The float below which a screened response is below `limit`.
inline float floatBelow(double limit) {
    float below = static_cast<float>(limit);
    return static_cast<double>(below) > limit ? std::nextafter(below, -1e30f) : below;
}

// The screen's last step: every window whose screened response (`sums`,
// laid out as the grid says) is not below `below` gets dlib's response, row
// by row, column by column. `blockMayHold(block)` tells whether a block's
// sums can hold one, so that blocks that cannot are passed over; with
// `screened`, every screened response is also written there.
template <long BlockWidth, typename BlockMayHold>
void collectCandidates(const FilterBank &bank, const std::vector<const float *> &planes, long rows,
                       long cols, const ScreenGrid &grid, const float *sums, float below,
                       BlockMayHold blockMayHold, std::vector<Candidate> &candidates,
                       float *screened) {
    for (long r = grid.firstRow; r < grid.lastRow; ++r) {
        const float *const line = sums + (r - grid.firstRow) * grid.width;
        for (long b = 0; b < grid.blocks; ++b) {
            const float *const block = line + b * BlockWidth;
            if (!screened && !blockMayHold(block)) continue;
            for (long k = 0; k < BlockWidth; ++k) {
                const long c = grid.firstCol + b * BlockWidth + k;
                if (c >= grid.lastCol) break;
                const float value = block[(k % 2) * (BlockWidth / 2) + k / 2];
                if (screened) screened[r * cols + c] = value;
                if (value < below) continue;
                candidates.push_back({r, c, exactResponse(bank, planes, rows, cols, r, c)});
            }
        }
    }
}

// Calls work(group, b) over blocks [0, blocks): four at a time, then the
// rest at once; `group` is the count as a constant.
template <typename Work>
inline void inGroups(long blocks, Work work) {
    long b = 0;
    for (; b + 4 <= blocks; b += 4) work(std::integral_constant<int, 4>(), b);
    switch (blocks - b) {
        case 3:
            work(std::integral_constant<int, 3>(), b);
            break;
        case 2:
            work(std::integral_constant<int, 2>(), b);
            break;
        case 1:
            work(std::integral_constant<int, 1>(), b);
            break;
        default:
            break;
    }
}

}  // namespace sortivo::hog
