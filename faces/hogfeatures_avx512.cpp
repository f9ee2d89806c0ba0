// The feature pyramid's per-pixel kernels built for AVX-512; see
// hogfeatures.h. Built with -ffp-contract=off: every product is rounded
// before it is added, as in dlib.
#include <immintrin.h>

#include "faces/hogfeatures.h"

namespace sortivo::hog {

namespace {

__m512i sixteenBytes(const uint8_t *at) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
}

}  // namespace

void scaleRowAvx512(const uint8_t *top, const uint8_t *bottom, float bottomShare, float topShare,
                    const int *left, const float *rightShare, const float *leftShare, long columns,
                    uint8_t *out) {
    const __m512 tb = _mm512_set1_ps(bottomShare);
    const __m512 invTb = _mm512_set1_ps(topShare);
    const __m512i lowByte = _mm512_set1_epi32(0xff);
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 one = _mm512_set1_ps(1.0f);
    for (long c = 0; c < columns; c += 16) {
        const __mmask16 lanes =
            columns - c >= 16 ? __mmask16(0xffff) : __mmask16((1u << (columns - c)) - 1);
        const __m512i index = _mm512_maskz_loadu_epi32(lanes, left + c);
        const __m512 lr = _mm512_maskz_loadu_ps(lanes, rightShare + c);
        const __m512 invLr = _mm512_maskz_loadu_ps(lanes, leftShare + c);
        // The pixels left[c] and left[c] + 1 of both rows. Sixteen outputs
        // of a scaling down by 6/5 read from fewer than 32 pixels: those are
        // loaded at once and picked; any other scale gathers them.
        __m512 tl, tr, bl, br;
        const int first = left[c];
        const __m512i offset = _mm512_sub_epi32(index, _mm512_set1_epi32(first));
        if (_mm512_mask_cmp_epi32_mask(lanes, offset, _mm512_set1_epi32(30), _MM_CMPINT_LE) ==
            lanes) {
            const __m512i nextOffset = _mm512_add_epi32(offset, _mm512_set1_epi32(1));
            const __m512i topLow = sixteenBytes(top + first);
            const __m512i topHigh = sixteenBytes(top + first + 16);
            const __m512i bottomLow = sixteenBytes(bottom + first);
            const __m512i bottomHigh = sixteenBytes(bottom + first + 16);
            tl = _mm512_cvtepi32_ps(_mm512_permutex2var_epi32(topLow, offset, topHigh));
            tr = _mm512_cvtepi32_ps(_mm512_permutex2var_epi32(topLow, nextOffset, topHigh));
            bl = _mm512_cvtepi32_ps(_mm512_permutex2var_epi32(bottomLow, offset, bottomHigh));
            br = _mm512_cvtepi32_ps(_mm512_permutex2var_epi32(bottomLow, nextOffset, bottomHigh));
        } else {
            // The left pixel in the low byte, the right one above it.
            const __m512i upper =
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, index, top, 1);
            const __m512i lower =
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, index, bottom, 1);
            tl = _mm512_cvtepi32_ps(_mm512_and_si512(upper, lowByte));
            tr = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(upper, 8), lowByte));
            bl = _mm512_cvtepi32_ps(_mm512_and_si512(lower, lowByte));
            br = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(lower, 8), lowByte));
        }
        const __m512 tlf = _mm512_mul_ps(invTb, invLr);
        const __m512 trf = _mm512_mul_ps(invTb, lr);
        const __m512 blf = _mm512_mul_ps(tb, invLr);
        const __m512 brf = _mm512_mul_ps(tb, lr);
        __m512 value = _mm512_add_ps(_mm512_mul_ps(tlf, tl), _mm512_mul_ps(trf, tr));
        value = _mm512_add_ps(value, _mm512_mul_ps(blf, bl));
        value = _mm512_add_ps(value, _mm512_mul_ps(brf, br));
        // dlib rounds as (unsigned char)(value + 0.5) in double: the whole
        // part, plus one when the fraction (exact in float) reaches a half.
        const __m512 whole = _mm512_roundscale_ps(value, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __mmask16 up = _mm512_cmp_ps_mask(_mm512_sub_ps(value, whole), half, _CMP_GE_OQ);
        const __m512i rounded = _mm512_cvttps_epi32(_mm512_mask_add_ps(whole, up, whole, one));
        _mm512_mask_cvtepi32_storeu_epi8(out + c, lanes, rounded);
    }
}

void voteRowAvx512(const uint8_t *above, const uint8_t *row, const uint8_t *below, long visibleCols,
                   const HistogramColumns &columns, float upperWeight, float lowerWeight,
                   float *band, std::vector<float> &values, std::vector<int> &ints) {
    const long padded = visibleCols + 16;
    values.resize(static_cast<size_t>(4 * padded));
    ints.resize(static_cast<size_t>(padded));
    // Per pixel, its votes to the cell on its left for the upper and the
    // lower row, side by side, and likewise to the cell on its right.
    float *const nearVotes = values.data(), *const farVotes = nearVotes + 2 * padded;
    // Per pixel, where its votes go in the band: cell * 18 + orientation.
    int *const bin = ints.data();
    const __m512i firstHalf =
        _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i secondHalf =
        _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const auto storePairs = [&](float *at, __m512 upper, __m512 lower) {
        _mm512_storeu_ps(at, _mm512_permutex2var_ps(upper, firstHalf, lower));
        _mm512_storeu_ps(at + 16, _mm512_permutex2var_ps(upper, secondHalf, lower));
    };
    const __m512 vy1 = _mm512_set1_ps(upperWeight);
    const __m512 vy0 = _mm512_set1_ps(lowerWeight);
    const uint8_t *const orientations = orientationTable();
    for (long x = 1; x < visibleCols; x += 16) {
        // The gradient, its length and its orientation.
        const __m512i gxInt =
            _mm512_sub_epi32(sixteenBytes(row + x + 1), sixteenBytes(row + x - 1));
        const __m512i gyInt = _mm512_sub_epi32(sixteenBytes(below + x), sixteenBytes(above + x));
        const __m512 gx = _mm512_cvtepi32_ps(gxInt);
        const __m512 gy = _mm512_cvtepi32_ps(gyInt);
        const __m512 v =
            _mm512_sqrt_ps(_mm512_add_ps(_mm512_mul_ps(gx, gx), _mm512_mul_ps(gy, gy)));
        const __m512i bestO = _mm512_and_si512(
            _mm512_i32gather_epi32(
                _mm512_add_epi32(_mm512_mullo_epi32(gyInt, _mm512_set1_epi32(orientationRange)),
                                 _mm512_add_epi32(gxInt, _mm512_set1_epi32(orientationCentre))),
                orientations, 1),
            _mm512_set1_epi32(0xff));
        const __m512i cells = _mm512_loadu_si512(columns.cell.data() + x);
        _mm512_storeu_si512(
            bin + x, _mm512_add_epi32(_mm512_mullo_epi32(cells, _mm512_set1_epi32(18)), bestO));
        // The votes' weights: dlib's eight-wide loop scales the column
        // weights by v first, its scalar loop multiplies the weights first.
        const __m512 nearX = _mm512_loadu_ps(columns.near.data() + x);
        const __m512 farX = _mm512_loadu_ps(columns.far.data() + x);
        const __mmask16 scalar = _mm512_cmp_epi32_mask(
            _mm512_add_epi32(
                _mm512_set1_epi32(static_cast<int>(x)),
                _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)),
            _mm512_set1_epi32(static_cast<int>(columns.vectorEnd)), _MM_CMPINT_NLT);
        const __m512 nearV = _mm512_mul_ps(nearX, v);
        const __m512 farV = _mm512_mul_ps(farX, v);
        const __m512 w11 =
            _mm512_mask_mul_ps(_mm512_mul_ps(vy1, nearV), scalar, _mm512_mul_ps(vy1, nearX), v);
        const __m512 w01 =
            _mm512_mask_mul_ps(_mm512_mul_ps(vy0, nearV), scalar, _mm512_mul_ps(vy0, nearX), v);
        const __m512 w10 =
            _mm512_mask_mul_ps(_mm512_mul_ps(vy1, farV), scalar, _mm512_mul_ps(vy1, farX), v);
        const __m512 w00 =
            _mm512_mask_mul_ps(_mm512_mul_ps(vy0, farV), scalar, _mm512_mul_ps(vy0, farX), v);
        storePairs(nearVotes + 2 * x, w11, w01);
        storePairs(farVotes + 2 * x, w10, w00);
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

void cellFeaturesAvx512(const float *histograms, long histCols, const float *norms, long normCols,
                        long featureRows, long featureCols, float *planes, long planeRows,
                        long planeCols, long rowOffset, long colOffset) {
    const __m512 eps = _mm512_set1_ps(0.0001f);
    const __m512 fifth = _mm512_set1_ps(0.2f);
    const __m512 tenth = _mm512_set1_ps(0.1f);
    const __m512 textureScale = _mm512_set1_ps(static_cast<float>(2 * 0.2357));
    const __m512i cellStride =
        _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm512_set1_epi32(18));
    const long planeSize = planeRows * planeCols;
    for (long y = 0; y < featureRows; ++y) {
        float *const out = planes + (y + rowOffset) * planeCols + colOffset;
        for (long x = 0; x < featureCols; x += 16) {
            const __mmask16 lanes = featureCols - x >= 16
                                        ? __mmask16(0xffff)
                                        : __mmask16((1u << (featureCols - x)) - 1);
            // The energies of the 3 x 3 cells around each cell, as nine rows
            // of sixteen cells: n[a][b] is norm[y + a][x + b].
            __m512 n[3][3];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    n[a][b] = _mm512_maskz_loadu_ps(lanes, norms + (y + a) * normCols + x + b);
            // dlib's four normalizations, its lanes z1 + z2 + z3 + z4 + eps.
            const __m512 z[4][4] = {{n[1][1], n[1][2], n[2][1], n[2][2]},
                                    {n[0][1], n[0][2], n[1][1], n[1][2]},
                                    {n[1][0], n[1][1], n[2][0], n[2][1]},
                                    {n[0][0], n[0][1], n[1][0], n[1][1]}};
            __m512 nn[4], scale[4], texture[4];
            for (int j = 0; j < 4; ++j) {
                const __m512 sum = _mm512_add_ps(
                    _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(z[j][0], z[j][1]), z[j][2]), z[j][3]),
                    eps);
                nn[j] = _mm512_mul_ps(fifth, _mm512_sqrt_ps(sum));
                scale[j] = _mm512_maskz_div_ps(lanes, tenth, nn[j]);
                texture[j] = _mm512_setzero_ps();
            }
            // A feature: the four normalized values added as dlib's dot
            // product adds them, (h0 + h1) + (h2 + h3).
            const auto feature = [&](__m512 value, __m512(&h)[4]) {
                for (int j = 0; j < 4; ++j)
                    h[j] = _mm512_mul_ps(_mm512_min_ps(value, nn[j]), scale[j]);
                return _mm512_add_ps(_mm512_add_ps(h[0], h[1]), _mm512_add_ps(h[2], h[3]));
            };
            const float *const cells = histograms + ((y + 2) * histCols + x + 2) * 18;
            __m512 bins[18];
            for (int o = 0; o < 18; ++o)
                bins[o] =
                    _mm512_mask_i32gather_ps(_mm512_setzero_ps(), lanes, cellStride, cells + o, 4);
            // contrast-sensitive features, and the texture sums t += h0 + h1 + h2
            for (int o = 0; o < 18; o += 3) {
                __m512 h0[4], h1[4], h2[4];
                _mm512_mask_storeu_ps(out + o * planeSize + x, lanes, feature(bins[o], h0));
                _mm512_mask_storeu_ps(out + (o + 1) * planeSize + x, lanes,
                                      feature(bins[o + 1], h1));
                _mm512_mask_storeu_ps(out + (o + 2) * planeSize + x, lanes,
                                      feature(bins[o + 2], h2));
                for (int j = 0; j < 4; ++j)
                    texture[j] = _mm512_add_ps(texture[j],
                                               _mm512_add_ps(_mm512_add_ps(h0[j], h1[j]), h2[j]));
            }
            // contrast-insensitive features
            for (int o = 0; o < 9; ++o) {
                __m512 h[4];
                _mm512_mask_storeu_ps(out + (o + 18) * planeSize + x, lanes,
                                      feature(_mm512_add_ps(bins[o], bins[o + 9]), h));
            }
            // texture features
            for (int j = 0; j < 4; ++j)
                _mm512_mask_storeu_ps(out + (27 + j) * planeSize + x, lanes,
                                      _mm512_mul_ps(texture[j], textureScale));
        }
    }
}

}  // namespace sortivo::hog
