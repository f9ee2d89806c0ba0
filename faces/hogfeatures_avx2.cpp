// The feature pyramid's per-pixel kernels built for AVX2, eight lanes where
// the AVX-512 ones have sixteen, each lane doing the same float operations;
// see hogfeatures.h. Built with -ffp-contract=off: every product is rounded
// before it is added, as in dlib.
#include <immintrin.h>

#include <vector>

#include "faces/hogfeatures.h"

namespace sortivo::hog {

namespace {

// dlib's unit vectors of the nine orientations, as the floats it keeps.
const float orientationX[9] = {1.0000f,  0.9397f,  0.7660f,  0.500f,  0.1736f,
                               -0.1736f, -0.5000f, -0.7660f, -0.9397f};
const float orientationY[9] = {0.0000f, 0.3420f, 0.6428f, 0.8660f, 0.9848f,
                               0.9848f, 0.8660f, 0.6428f, 0.3420f};

__m256i eightBytes(const uint8_t *at) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)));
}

// The lanes before `count` set, as AVX2's masked loads and stores take them.
__m256i firstLanes(long count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// dlib's snap of gradients to one of 18 orientations: the strongest dot
// product with its nine unit vectors, positive or negated; the first wins.
__m256i snapOrientation(__m256 gx, __m256 gy) {
    const __m256 signBit = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    __m256 best = _mm256_setzero_ps();
    __m256i bestO = _mm256_setzero_si256();
    for (int o = 0; o < 9; ++o) {
        const __m256 dot = _mm256_add_ps(_mm256_mul_ps(gx, _mm256_set1_ps(orientationX[o])),
                                         _mm256_mul_ps(gy, _mm256_set1_ps(orientationY[o])));
        __m256 wins = _mm256_cmp_ps(dot, best, _CMP_GT_OQ);
        best = _mm256_blendv_ps(best, dot, wins);
        bestO = _mm256_blendv_epi8(bestO, _mm256_set1_epi32(o), _mm256_castps_si256(wins));
        const __m256 negated = _mm256_xor_ps(dot, signBit);
        wins = _mm256_cmp_ps(negated, best, _CMP_GT_OQ);
        best = _mm256_blendv_ps(best, negated, wins);
        bestO = _mm256_blendv_epi8(bestO, _mm256_set1_epi32(o + 9), _mm256_castps_si256(wins));
    }
    return bestO;
}

}  // namespace

const uint8_t *orientationTable() {
    // Four bytes more: a lookup reads four bytes from its entry on.
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> snapped(orientationRange * orientationRange + 4, 0);
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        alignas(32) int orientations[8];
        for (int gy = -255; gy <= 255; ++gy)
            for (int gx = -255; gx <= 255; gx += 8) {
                const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(gx), lane);
                _mm256_store_si256(
                    reinterpret_cast<__m256i *>(orientations),
                    snapOrientation(_mm256_cvtepi32_ps(x), _mm256_set1_ps(static_cast<float>(gy))));
                for (int i = 0; i < 8 && gx + i <= 255; ++i)
                    snapped[static_cast<size_t>(gy * orientationRange + gx + i +
                                                orientationCentre)] =
                        static_cast<uint8_t>(orientations[i]);
            }
        return snapped;
    }();
    return table.data();
}

void scaleRowAvx2(const uint8_t *top, const uint8_t *bottom, float bottomShare, float topShare,
                  const int *left, const float *rightShare, const float *leftShare, long columns,
                  uint8_t *out) {
    const __m256 tb = _mm256_set1_ps(bottomShare);
    const __m256 invTb = _mm256_set1_ps(topShare);
    const __m256i lowByte = _mm256_set1_epi32(0xff);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    // Each lane's low byte, the eight of them in the first eight bytes.
    const __m256i lowBytes =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (long c = 0; c < columns; c += 8) {
        // The tables hold zeros four entries past `columns`, and the row
        // has room past it: lanes past `columns` compute from pixel 0 and
        // store what the caller's scalar columns overwrite.
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(left + c));
        const __m256 lr = _mm256_loadu_ps(rightShare + c);
        const __m256 invLr = _mm256_loadu_ps(leftShare + c);
        // The left pixel in the low byte, the right one above it.
        const __m256i upper = _mm256_i32gather_epi32(reinterpret_cast<const int *>(top), index, 1);
        const __m256i lower =
            _mm256_i32gather_epi32(reinterpret_cast<const int *>(bottom), index, 1);
        const __m256 tl = _mm256_cvtepi32_ps(_mm256_and_si256(upper, lowByte));
        const __m256 tr =
            _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(upper, 8), lowByte));
        const __m256 bl = _mm256_cvtepi32_ps(_mm256_and_si256(lower, lowByte));
        const __m256 br =
            _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(lower, 8), lowByte));
        const __m256 tlf = _mm256_mul_ps(invTb, invLr);
        const __m256 trf = _mm256_mul_ps(invTb, lr);
        const __m256 blf = _mm256_mul_ps(tb, invLr);
        const __m256 brf = _mm256_mul_ps(tb, lr);
        __m256 value = _mm256_add_ps(_mm256_mul_ps(tlf, tl), _mm256_mul_ps(trf, tr));
        value = _mm256_add_ps(value, _mm256_mul_ps(blf, bl));
        value = _mm256_add_ps(value, _mm256_mul_ps(brf, br));
        // dlib rounds as (unsigned char)(value + 0.5) in double: the whole
        // part, plus one when the fraction (exact in float) reaches a half.
        const __m256 whole = _mm256_round_ps(value, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(value, whole), half, _CMP_GE_OQ);
        const __m256i rounded = _mm256_cvttps_epi32(_mm256_add_ps(whole, _mm256_and_ps(up, one)));
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(rounded, lowBytes), _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + c), _mm256_castsi256_si128(bytes));
    }
}

void voteRowAvx2(const uint8_t *above, const uint8_t *row, const uint8_t *below, long visibleCols,
                 const HistogramColumns &columns, float upperWeight, float lowerWeight, float *band,
                 std::vector<float> &values, std::vector<int> &ints) {
    const long padded = visibleCols + 16;
    values.resize(static_cast<size_t>(4 * padded));
    ints.resize(static_cast<size_t>(padded));
    // Per pixel, its votes to the cell on its left for the upper and the
    // lower row, side by side, and likewise to the cell on its right.
    float *const nearVotes = values.data(), *const farVotes = nearVotes + 2 * padded;
    // Per pixel, where its votes go in the band: cell * 18 + orientation.
    int *const bin = ints.data();
    const auto storePairs = [](float *at, __m256 upper, __m256 lower) {
        const __m256 low = _mm256_unpacklo_ps(upper, lower);
        const __m256 high = _mm256_unpackhi_ps(upper, lower);
        _mm256_storeu_ps(at, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(at + 8, _mm256_permute2f128_ps(low, high, 0x31));
    };
    const __m256 vy1 = _mm256_set1_ps(upperWeight);
    const __m256 vy0 = _mm256_set1_ps(lowerWeight);
    const uint8_t *const orientations = orientationTable();
    for (long x = 1; x < visibleCols; x += 8) {
        // The gradient, its length and its orientation.
        const __m256i gxInt = _mm256_sub_epi32(eightBytes(row + x + 1), eightBytes(row + x - 1));
        const __m256i gyInt = _mm256_sub_epi32(eightBytes(below + x), eightBytes(above + x));
        const __m256 gx = _mm256_cvtepi32_ps(gxInt);
        const __m256 gy = _mm256_cvtepi32_ps(gyInt);
        const __m256 v =
            _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy)));
        const __m256i bestO = _mm256_and_si256(
            _mm256_i32gather_epi32(
                reinterpret_cast<const int *>(orientations),
                _mm256_add_epi32(_mm256_mullo_epi32(gyInt, _mm256_set1_epi32(orientationRange)),
                                 _mm256_add_epi32(gxInt, _mm256_set1_epi32(orientationCentre))),
                1),
            _mm256_set1_epi32(0xff));
        const __m256i cells =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(columns.cell.data() + x));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(bin + x),
            _mm256_add_epi32(_mm256_mullo_epi32(cells, _mm256_set1_epi32(18)), bestO));
        // The votes' weights: dlib's eight-wide loop scales the column
        // weights by v first, its scalar loop multiplies the weights first.
        const __m256 nearX = _mm256_loadu_ps(columns.near.data() + x);
        const __m256 farX = _mm256_loadu_ps(columns.far.data() + x);
        const __m256 scalar = _mm256_castsi256_ps(
            _mm256_cmpgt_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(x)),
                                                _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8)),
                               _mm256_set1_epi32(static_cast<int>(columns.vectorEnd))));
        const __m256 nearV = _mm256_mul_ps(nearX, v);
        const __m256 farV = _mm256_mul_ps(farX, v);
        const auto weight = [&](__m256 rowWeight, __m256 columnWeight, __m256 scaled) {
            return _mm256_blendv_ps(_mm256_mul_ps(rowWeight, scaled),
                                    _mm256_mul_ps(_mm256_mul_ps(rowWeight, columnWeight), v),
                                    scalar);
        };
        storePairs(nearVotes + 2 * x, weight(vy1, nearX, nearV), weight(vy0, nearX, nearV));
        storePairs(farVotes + 2 * x, weight(vy1, farX, farV), weight(vy0, farX, farV));
    }
    // The votes, pixel by pixel from the left: each bin sums them in dlib's
    // order. A bin's upper and lower sums lie side by side, so one addition
    // of two lanes takes both, each lane exactly as alone.
    const auto add = [](float *sums, const float *votes) {
        const __m128 both =
            _mm_add_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(sums))),
                       _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(votes))));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(sums), _mm_castps_si128(both));
    };
    for (long x = 1; x < visibleCols; ++x) {
        float *const near = band + 2 * bin[x];
        add(near, nearVotes + 2 * x);
        add(near + 2 * 18, farVotes + 2 * x);
    }
}

void cellFeaturesAvx2(const float *histograms, long histCols, const float *norms, long normCols,
                      long featureRows, long featureCols, float *planes, long planeRows,
                      long planeCols, long rowOffset, long colOffset) {
    const __m256 eps = _mm256_set1_ps(0.0001f);
    const __m256 fifth = _mm256_set1_ps(0.2f);
    const __m256 tenth = _mm256_set1_ps(0.1f);
    const __m256 textureScale = _mm256_set1_ps(static_cast<float>(2 * 0.2357));
    const __m256i cellStride = _mm256_setr_epi32(0, 18, 36, 54, 72, 90, 108, 126);
    const long planeSize = planeRows * planeCols;
    for (long y = 0; y < featureRows; ++y) {
        float *const out = planes + (y + rowOffset) * planeCols + colOffset;
        for (long x = 0; x < featureCols; x += 8) {
            const __m256i lanes = firstLanes(featureCols - x);
            // The energies of the 3 x 3 cells around each cell, as nine rows
            // of eight cells: n[a][b] is norm[y + a][x + b].
            __m256 n[3][3];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    n[a][b] = _mm256_maskload_ps(norms + (y + a) * normCols + x + b, lanes);
            // dlib's four normalizations, its lanes z1 + z2 + z3 + z4 + eps.
            const __m256 z[4][4] = {{n[1][1], n[1][2], n[2][1], n[2][2]},
                                    {n[0][1], n[0][2], n[1][1], n[1][2]},
                                    {n[1][0], n[1][1], n[2][0], n[2][1]},
                                    {n[0][0], n[0][1], n[1][0], n[1][1]}};
            __m256 nn[4], scale[4], texture[4];
            for (int j = 0; j < 4; ++j) {
                const __m256 sum = _mm256_add_ps(
                    _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(z[j][0], z[j][1]), z[j][2]), z[j][3]),
                    eps);
                nn[j] = _mm256_mul_ps(fifth, _mm256_sqrt_ps(sum));
                scale[j] = _mm256_div_ps(tenth, nn[j]);
                texture[j] = _mm256_setzero_ps();
            }
            // A feature: the four normalized values added as dlib's dot
            // product adds them, (h0 + h1) + (h2 + h3).
            const auto feature = [&](__m256 value, __m256(&h)[4]) {
                for (int j = 0; j < 4; ++j)
                    h[j] = _mm256_mul_ps(_mm256_min_ps(value, nn[j]), scale[j]);
                return _mm256_add_ps(_mm256_add_ps(h[0], h[1]), _mm256_add_ps(h[2], h[3]));
            };
            const float *const cells = histograms + ((y + 2) * histCols + x + 2) * 18;
            __m256 bins[18];
            for (int o = 0; o < 18; ++o)
                bins[o] = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), cells + o, cellStride,
                                                   _mm256_castsi256_ps(lanes), 4);
            // contrast-sensitive features, and the texture sums t += h0 + h1 + h2
            for (int o = 0; o < 18; o += 3) {
                __m256 h0[4], h1[4], h2[4];
                _mm256_maskstore_ps(out + o * planeSize + x, lanes, feature(bins[o], h0));
                _mm256_maskstore_ps(out + (o + 1) * planeSize + x, lanes, feature(bins[o + 1], h1));
                _mm256_maskstore_ps(out + (o + 2) * planeSize + x, lanes, feature(bins[o + 2], h2));
                for (int j = 0; j < 4; ++j)
                    texture[j] = _mm256_add_ps(texture[j],
                                               _mm256_add_ps(_mm256_add_ps(h0[j], h1[j]), h2[j]));
            }
            // contrast-insensitive features
            for (int o = 0; o < 9; ++o) {
                __m256 h[4];
                _mm256_maskstore_ps(out + (o + 18) * planeSize + x, lanes,
                                    feature(_mm256_add_ps(bins[o], bins[o + 9]), h));
            }
            // texture features
            for (int j = 0; j < 4; ++j)
                _mm256_maskstore_ps(out + (27 + j) * planeSize + x, lanes,
                                    _mm256_mul_ps(texture[j], textureScale));
        }
    }
}

}  // namespace sortivo::hog
