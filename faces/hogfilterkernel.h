// The filter scan's loops, for the files that build them for one processor
// each (hogfilters_avx2.cpp, hogfilters_avx512.cpp). Everything here is
// internal to the file that includes it, so that no copy built for one
// processor can stand in for another's. Built with -ffp-contract=off: a
// product fused with its sum would round differently from dlib.
#pragma once

#include <immintrin.h>

#include "faces/hogfilters.h"

namespace sortivo::hog {
namespace {

// One SIMD register of floats: eight with AVX2, sixteen with AVX-512. Lanes
// never mix, so sixteen lanes are two of dlib's eight-column blocks.
struct Avx2 {
    using Vec = __m256;
    static constexpr long width = 8;
    static Vec zero() { return _mm256_setzero_ps(); }
    static Vec broadcast(float x) { return _mm256_set1_ps(x); }
    static Vec load(const float *p) { return _mm256_loadu_ps(p); }
    static void store(float *p, Vec v) { _mm256_storeu_ps(p, v); }
    static Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
};

#ifdef __AVX512F__
struct Avx512 {
    using Vec = __m512;
    static constexpr long width = 16;
    static Vec zero() { return _mm512_setzero_ps(); }
    static Vec broadcast(float x) { return _mm512_set1_ps(x); }
    static Vec load(const float *p) { return _mm512_loadu_ps(p); }
    static void store(float *p, Vec v) { _mm512_storeu_ps(p, v); }
    static Vec add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm512_mul_ps(a, b); }
};
#endif

// dlib's sum for adjacent outputs: taps n = 0, 3, 6, ... into the first
// sum, n = 1, 4, ... and n = 2, 5, ... into two more, leftover taps into the
// first, then first + (second + third). `at(n, k)` points at block k's inputs
// for tap n. Several blocks run side by side, each with its own three sums,
// so that every output is dlib's.
template <typename V, int Blocks, typename At>
inline void sums(const float *taps, long count, At at, typename V::Vec (&out)[Blocks]) {
    typename V::Vec a[Blocks], b[Blocks], c[Blocks];
    for (int k = 0; k < Blocks; ++k) a[k] = b[k] = c[k] = V::zero();
    long n = 0;
    for (; n < count - 2; n += 3) {
        const auto t0 = V::broadcast(taps[n]);
        const auto t1 = V::broadcast(taps[n + 1]);
        const auto t2 = V::broadcast(taps[n + 2]);
        for (int k = 0; k < Blocks; ++k) {
            a[k] = V::add(a[k], V::mul(V::load(at(n, k)), t0));
            b[k] = V::add(b[k], V::mul(V::load(at(n + 1, k)), t1));
            c[k] = V::add(c[k], V::mul(V::load(at(n + 2, k)), t2));
        }
    }
    for (; n < count; ++n) {
        const auto t = V::broadcast(taps[n]);
        for (int k = 0; k < Blocks; ++k) a[k] = V::add(a[k], V::mul(V::load(at(n, k)), t));
    }
    for (int k = 0; k < Blocks; ++k) out[k] = V::add(a[k], V::add(b[k], c[k]));
}

// Columns [c, end) of one row, `Blocks` registers at a time while they fit.
template <typename V, int Blocks, typename At, typename Put>
inline long run(long c, long end, const float *taps, long count, At at, Put put) {
    for (; c + Blocks * V::width <= end; c += Blocks * V::width) {
        typename V::Vec out[Blocks];
        sums<V, Blocks>(
            taps, count, [&](long n, int k) { return at(n, c + k * V::width); }, out);
        for (int k = 0; k < Blocks; ++k) put(c + k * V::width, out[k]);
    }
    return c;
}

// One level, with registers of type V; see filterLevelAvx2 in hogfilters.h.
template <typename V>
inline void filterParts(const FilterBank &bank, const std::vector<const float *> &planes, long rows,
                        long cols, float *saliency, float *mid) {
    const long firstRow = bank.rows / 2;
    const long firstCol = bank.cols / 2;
    const long lastRow = rows - (bank.rows - 1) / 2;
    const long lastCol = cols - (bank.cols - 1) / 2;
    // dlib's eight-wide loop runs while a whole block fits; the rest one by one.
    const long blocks = lastCol - firstCol >= 8 ? (lastCol - firstCol) / 8 : 0;
    const long vectorEnd = firstCol + 8 * blocks;
    bool first = true;
    for (const RankOneFilter &part : bank.parts) {
        const float *const in = planes[static_cast<size_t>(part.plane)];
        const float *const rowTaps = part.row.data();
        const float *const colTaps = part.col.data();
        const long rowCount = static_cast<long>(part.row.size());
        const long colCount = static_cast<long>(part.col.size());
        // Row by row: each row's row filter into a ring of the last
        // `colCount` rows, which stays in the first-level cache, then the
        // column filter of the output row those rows complete, added to the
        // sum of the parts before it.
        for (long r = 0; r < rows; ++r) {
            const float *const line = in + r * cols - firstCol;
            float *const into = mid + (r % colCount) * cols;
            {
                const auto at = [&](long n, long c) { return line + c + n; };
                const auto put = [&](long c, typename V::Vec v) { V::store(into + c, v); };
                const auto put8 = [&](long c, __m256 v) { _mm256_storeu_ps(into + c, v); };
                long c = run<V, 4>(firstCol, vectorEnd, rowTaps, rowCount, at, put);
                c = run<V, 1>(c, vectorEnd, rowTaps, rowCount, at, put);
                c = run<Avx2, 1>(c, vectorEnd, rowTaps, rowCount, at, put8);
                for (; c < lastCol; ++c) {
                    float sum = 0;
                    for (long n = 0; n < rowCount; ++n) sum += line[c + n] * rowTaps[n];
                    into[c] = sum;
                }
            }
            const long outRow = r - colCount + 1 + firstRow;
            if (outRow < firstRow || outRow >= lastRow) continue;
            // Ring row of tap m: input row outRow - firstRow + m.
            const float *ring[64];
            for (long m = 0; m < colCount; ++m)
                ring[m] = mid + ((outRow - firstRow + m) % colCount) * cols;
            float *const out = saliency + outRow * cols;
            const auto at = [&](long m, long c) { return ring[m] + c; };
            const auto put = [&](long c, typename V::Vec v) {
                V::store(out + c, first ? v : V::add(v, V::load(out + c)));
            };
            const auto put8 = [&](long c, __m256 v) {
                _mm256_storeu_ps(out + c, first ? v : _mm256_add_ps(v, _mm256_loadu_ps(out + c)));
            };
            long c = run<V, 4>(firstCol, vectorEnd, colTaps, colCount, at, put);
            c = run<V, 1>(c, vectorEnd, colTaps, colCount, at, put);
            c = run<Avx2, 1>(c, vectorEnd, colTaps, colCount, at, put8);
            for (; c < lastCol; ++c) {
                float sum = 0;
                for (long m = 0; m < colCount; ++m) sum += ring[m][c] * colTaps[m];
                out[c] = first ? sum : out[c] + sum;
            }
        }
        first = false;
    }
}

}  // namespace
}  // namespace sortivo::hog
