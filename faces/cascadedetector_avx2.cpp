// The window scanner on eight neighbouring windows at a time, and the
// integral images eight columns at a time. Built with -mavx2 and without
// fused multiply-add: every product and sum is rounded exactly where the
// scalar code rounds it, so both decide alike.

#include <immintrin.h>

#include "faces/haarcascade.h"

namespace sortivo {

namespace haarcascade {

namespace {

constexpr int lanes = 8;

inline __m256 rectSums(const int32_t *windows, const int32_t corners[4]) {
    const auto load = [windows](int32_t offset) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(windows + offset));
    };
    const __m256i sum = _mm256_add_epi32(
        _mm256_sub_epi32(_mm256_sub_epi32(load(corners[0]), load(corners[1])), load(corners[2])),
        load(corners[3]));
    return _mm256_cvtepi32_ps(sum);
}

// Lanes whose feature value lies below the node's threshold.
inline __m256 goesLeft(const PlacedNode &node, const int32_t *windows, __m256 normFactors) {
    __m256 sum = _mm256_add_ps(
        _mm256_mul_ps(_mm256_set1_ps(node.weights[0]), rectSums(windows, node.corners[0])),
        _mm256_mul_ps(_mm256_set1_ps(node.weights[1]), rectSums(windows, node.corners[1])));
    if (node.thirdRect) {
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(node.weights[2]),
                                               rectSums(windows, node.corners[2])));
    }
    return _mm256_cmp_ps(_mm256_mul_ps(sum, normFactors), _mm256_set1_ps(node.threshold),
                         _CMP_LT_OQ);
}

// A tree as branch-free blends. Every node is evaluated for every lane.
struct TreeProgram {
    // A stump is any tree whose root leads to two leaves.
    enum Kind { Stump, TwoSplits, General } kind;
    const PlacedNode *root;
    const PlacedNode *second;  // two splits: the root's child split
    float direct;              // stump: the left leaf; two splits: the leaf the root reaches itself
    float secondLeft;          // two splits: the leaves of the child split
    float secondRight;         // stump: the right leaf
    int32_t directOnRight;     // two splits: all ones when the root reaches its leaf going right
    int nodeCount;
    const float *leaves;
};

std::vector<TreeProgram> treePrograms(const PlacedCascade &placed) {
    std::vector<TreeProgram> programs;
    for (const Tree &tree : placed.cascade->trees) {
        TreeProgram program{};
        program.root = &placed.nodes[tree.firstNode];
        program.nodeCount = tree.nodeCount;
        program.leaves = &placed.cascade->leaves[tree.firstLeaf];
        const PlacedNode &root = *program.root;
        const float *leaves = program.leaves;
        if (root.left <= 0 && root.right <= 0) {
            program.kind = TreeProgram::Stump;
            program.direct = leaves[-root.left];
            program.secondRight = leaves[-root.right];
        } else if (tree.nodeCount == 2 && (root.left > 0) != (root.right > 0)) {
            // Children come after their parent: the second node's are leaves.
            program.kind = TreeProgram::TwoSplits;
            program.second = program.root + 1;
            program.secondLeft = leaves[-program.second->left];
            program.secondRight = leaves[-program.second->right];
            const bool leafOnLeft = root.left <= 0;
            program.direct = leaves[leafOnLeft ? -root.left : -root.right];
            program.directOnRight = leafOnLeft ? 0 : -1;
        } else {
            program.kind = TreeProgram::General;
        }
        programs.push_back(program);
    }
    return programs;
}

// Children come after their parent, so going backwards each node picks
// between finished results.
__m256 generalTree(const TreeProgram &tree, const int32_t *windows, __m256 normFactors) {
    __m256 results[avx2MaxTreeNodes];
    for (int k = tree.nodeCount - 1; k >= 0; --k) {
        const PlacedNode &node = tree.root[k];
        const __m256 left =
            node.left > 0 ? results[node.left] : _mm256_set1_ps(tree.leaves[-node.left]);
        const __m256 right =
            node.right > 0 ? results[node.right] : _mm256_set1_ps(tree.leaves[-node.right]);
        results[k] = _mm256_blendv_ps(right, left, goesLeft(node, windows, normFactors));
    }
    return results[0];
}

inline __m256 treeLeaves(const TreeProgram &tree, const int32_t *windows, __m256 normFactors) {
    switch (tree.kind) {
        case TreeProgram::TwoSplits: {
            const __m256 below =
                _mm256_blendv_ps(_mm256_set1_ps(tree.secondRight), _mm256_set1_ps(tree.secondLeft),
                                 goesLeft(*tree.second, windows, normFactors));
            const __m256 direct =
                _mm256_xor_ps(goesLeft(*tree.root, windows, normFactors),
                              _mm256_castsi256_ps(_mm256_set1_epi32(tree.directOnRight)));
            return _mm256_blendv_ps(below, _mm256_set1_ps(tree.direct), direct);
        }
        case TreeProgram::Stump:
            return _mm256_blendv_ps(_mm256_set1_ps(tree.secondRight), _mm256_set1_ps(tree.direct),
                                    goesLeft(*tree.root, windows, normFactors));
        default:
            return generalTree(tree, windows, normFactors);
    }
}

// The lanes of `alive` that pass stages first .. end - 1. Stage sums are
// added in double precision in tree order, as OpenCV adds them.
int passStages(const PlacedCascade &placed, const TreeProgram *trees, const int32_t *windows,
               __m256 normFactors, int alive, int first, int end) {
    const Cascade &cascade = *placed.cascade;
    for (int s = first; s < end && alive; ++s) {
        const Stage &stage = cascade.stages[s];
        __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
        const TreeProgram *tree = trees + stage.firstTree;
        for (const TreeProgram *last = tree + stage.treeCount; tree != last; ++tree) {
            const __m256 leaf = treeLeaves(*tree, windows, normFactors);
            low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
            high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
        }
        const __m256d threshold = _mm256_set1_pd(stage.threshold);
        alive &= _mm256_movemask_pd(_mm256_cmp_pd(low, threshold, _CMP_NLT_UQ)) |
                 _mm256_movemask_pd(_mm256_cmp_pd(high, threshold, _CMP_NLT_UQ)) << 4;
    }
    return alive;
}

inline __m256d unsignedToDouble(__m128i values) {
    const __m128i flipped = _mm_xor_si128(values, _mm_set1_epi32(INT32_MIN));
    return _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
}

// OpenCV's variance normalisation for four windows: the factor, and the mask
// of windows with enough contrast to be looked at.
inline __m128 normFactors4(__m128i sums, __m128i squares, double area, int &usable, int shift) {
    const __m256d a = _mm256_set1_pd(area);
    const __m256d sum = _mm256_cvtepi32_pd(sums);
    __m256d spread =
        _mm256_sub_pd(_mm256_mul_pd(a, unsignedToDouble(squares)), _mm256_mul_pd(sum, sum));
    const __m256d positive = _mm256_cmp_pd(spread, _mm256_setzero_pd(), _CMP_GT_OQ);
    spread = _mm256_sqrt_pd(spread);
    const __m128 factors = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_set1_pd(1.), spread));
    const __m256d contrast =
        _mm256_cmp_pd(_mm256_mul_pd(a, _mm256_cvtps_pd(factors)), _mm256_set1_pd(1e-1), _CMP_LT_OQ);
    usable |= _mm256_movemask_pd(_mm256_and_pd(positive, contrast)) << shift;
    return factors;
}

__m256 normFactors8(const PlacedCascade &placed, const int32_t *sums, const int32_t *squares,
                    int &usable) {
    const int32_t *corners = placed.normCorners;
    const auto rect = [corners](const int32_t *p) {
        const auto load = [p](int32_t offset) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + offset));
        };
        return _mm256_add_epi32(
            _mm256_sub_epi32(_mm256_sub_epi32(load(corners[0]), load(corners[1])),
                             load(corners[2])),
            load(corners[3]));
    };
    const __m256i windowSums = rect(sums), windowSquares = rect(squares);
    usable = 0;
    const __m128 low =
        normFactors4(_mm256_castsi256_si128(windowSums), _mm256_castsi256_si128(windowSquares),
                     placed.normArea, usable, 0);
    const __m128 high =
        normFactors4(_mm256_extracti128_si256(windowSums, 1),
                     _mm256_extracti128_si256(windowSquares, 1), placed.normArea, usable, 4);
    return _mm256_set_m128(high, low);
}

// Inclusive prefix sums across the eight lanes.
inline __m256i prefixSums(__m256i x) {
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    const __m256i lowTotal = _mm256_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm256_add_epi32(x, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
}

// Eight columns' running sums, continuing from the last lane of `carry`.
inline __m256i runningSums(__m256i values, __m256i &carry) {
    const __m256i sums = _mm256_add_epi32(prefixSums(values), carry);
    carry = _mm256_permutevar8x32_epi32(sums, _mm256_set1_epi32(7));
    return sums;
}

inline void addAbove(uint32_t *row, int stride, __m256i values) {
    const auto *above = reinterpret_cast<const __m256i *>(row - stride);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(row),
                        _mm256_add_epi32(_mm256_loadu_si256(above), values));
}

}  // namespace

int integrateRowAvx2(const uint8_t *pixels, int cols, int phases, int stride, uint32_t *const sum[],
                     uint32_t *const square[], uint32_t &rowSum, uint32_t &rowSquares) {
    __m256i sumCarry = _mm256_set1_epi32(static_cast<int>(rowSum));
    __m256i squareCarry = _mm256_set1_epi32(static_cast<int>(rowSquares));
    int done = 0;
    if (phases == 1) {
        for (; done + lanes <= cols; done += lanes) {
            const __m256i values = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels + done)));
            addAbove(sum[0] + done + 1, stride, runningSums(values, sumCarry));
            addAbove(square[0] + done + 1, stride,
                     runningSums(_mm256_mullo_epi32(values, values), squareCarry));
        }
    } else {
        // Sixteen columns: the odd ones go to plane 1, the even ones to plane 0.
        const auto split = [](__m256i first, __m256i second, int pick) {
            const __m256 mixed =
                pick ? _mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second),
                                         _MM_SHUFFLE(3, 1, 3, 1))
                     : _mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second),
                                         _MM_SHUFFLE(2, 0, 2, 0));
            return _mm256_permute4x64_epi64(_mm256_castps_si256(mixed), _MM_SHUFFLE(3, 1, 2, 0));
        };
        for (; done + 2 * lanes <= cols; done += 2 * lanes) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + done));
            const __m256i low = _mm256_cvtepu8_epi32(bytes);
            const __m256i high = _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8));
            const __m256i sumsLow = runningSums(low, sumCarry);
            const __m256i sumsHigh = runningSums(high, sumCarry);
            const __m256i squaresLow = runningSums(_mm256_mullo_epi32(low, low), squareCarry);
            const __m256i squaresHigh = runningSums(_mm256_mullo_epi32(high, high), squareCarry);
            // Columns done + 1, done + 3, ... are odd: plane 1 from done / 2.
            const int half = done / 2;
            addAbove(sum[1] + half, stride, split(sumsLow, sumsHigh, 0));
            addAbove(sum[0] + half + 1, stride, split(sumsLow, sumsHigh, 1));
            addAbove(square[1] + half, stride, split(squaresLow, squaresHigh, 0));
            addAbove(square[0] + half + 1, stride, split(squaresLow, squaresHigh, 1));
        }
    }
    rowSum = static_cast<uint32_t>(_mm256_cvtsi256_si32(sumCarry));
    rowSquares = static_cast<uint32_t>(_mm256_cvtsi256_si32(squareCarry));
    return done;
}

void scanAvx2(const PlacedCascade &placed, const ScaleScan &scan, std::vector<cv::Point> &hits) {
    const int step = scan.planes.phases;
    const int count = scan.windowsPerRow;
    const int blocks = (count + lanes - 1) / lanes;
    const int stageCount = static_cast<int>(placed.cascade->stages.size());
    const std::vector<TreeProgram> programs = treePrograms(placed);
    const TreeProgram *trees = programs.data();
    std::vector<float> factors(static_cast<size_t>(blocks) * lanes);
    std::vector<uint8_t> usable(blocks), passFirst(blocks), survivors(blocks);

    for (int y = 0; y < scan.rowEnd; y += step) {
        const int32_t *sums = scan.planes.sums + static_cast<size_t>(y) * scan.planes.planeStride;
        const int32_t *squares =
            scan.planes.squares + static_cast<size_t>(y) * scan.planes.planeStride;

        // The first stage for every window of the row.
        for (int b = 0; b < blocks; ++b) {
            const int j = b * lanes;
            int mask;
            const __m256 normFactors = normFactors8(placed, sums + j, squares + j, mask);
            _mm256_storeu_ps(&factors[j], normFactors);
            if (count - j < lanes) mask &= (1 << (count - j)) - 1;
            usable[b] = static_cast<uint8_t>(mask);
            passFirst[b] =
                static_cast<uint8_t>(passStages(placed, trees, sums + j, normFactors, mask, 0, 1));
            survivors[b] = 0;
        }
        // OpenCV's walk along the row: a window that fails the first stage
        // makes it skip the next one.
        for (int j = 0; j < count;) {
            const int b = j / lanes, bit = 1 << (j % lanes);
            if (!(usable[b] & bit)) {
                ++j;
            } else if (passFirst[b] & bit) {
                survivors[b] |= bit;
                ++j;
            } else {
                j += 2;
            }
        }
        for (int b = 0; b < blocks; ++b) {
            if (!survivors[b]) continue;
            const int j = b * lanes;
            int passed = passStages(placed, trees, sums + j, _mm256_loadu_ps(&factors[j]),
                                    survivors[b], 1, stageCount);
            for (; passed; passed &= passed - 1)
                hits.emplace_back((j + __builtin_ctz(passed)) * step, y);
        }
    }
}

}  // namespace haarcascade

}  // namespace sortivo
