// Moving blocks of steps between the host's column-major arrays and padded
// rows as 8 x 8 tiles transposed in registers (AVX-512): 8 steps of 8
// columns are 8 vector loads of one column each and 8 vector stores of one
// step each, with 24 shuffles between, where the copies of host_columns.h
// take 64 scalar loads and 64 scalar stores. The blocked passes move the
// host columns apart from their arithmetic, so the shuffles compete with
// nothing there. Other targets, and what is left beside whole tiles, take
// the copies of host_columns.h. Plain copies: every bit arrives as it left.
// Included once per target from within foreach_target, hence the toggled
// guard instead of a plain one.
#if defined(SARVETKU_KERNELS_HOST_TILES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SARVETKU_KERNELS_HOST_TILES_INL_H_
#undef SARVETKU_KERNELS_HOST_TILES_INL_H_
#else
#define SARVETKU_KERNELS_HOST_TILES_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"
#include "kernels/host_columns.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3

// Whether the kernels move the host columns with gatherTiles and
// scatterTiles; elsewhere they call the copies themselves, whose code is
// then exactly what it was without this file.
constexpr bool kHostTiles = true;

// Steps and columns of one tile.
constexpr std::int64_t kTileSide = 8;

// The 8 x 8 block r transposed in place: r[i][j] becomes r[j][i].
HWY_INLINE void transposeTile(__m512d r[kTileSide]) {
    __m512d t[kTileSide];
    for (int i = 0; i < kTileSide; i += 2) {
        t[i] = _mm512_unpacklo_pd(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_pd(r[i], r[i + 1]);
    }
    // 128-bit blocks: the even blocks of two vectors, then the odd ones.
    __m512d u[kTileSide];
    for (int i = 0; i < 2; ++i) {
        u[i] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0x88);
        u[i + 2] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0xDD);
        u[i + 4] = _mm512_shuffle_f64x2(t[i + 4], t[i + 6], 0x88);
        u[i + 6] = _mm512_shuffle_f64x2(t[i + 4], t[i + 6], 0xDD);
    }
    for (int i = 0; i < 2; ++i) {
        r[i] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0x88);
        r[i + 4] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0xDD);
        r[i + 2] = _mm512_shuffle_f64x2(u[i + 2], u[i + 6], 0x88);
        r[i + 6] = _mm512_shuffle_f64x2(u[i + 2], u[i + 6], 0xDD);
    }
}

// One tile: the 8 runs of 8 doubles `fromStride` apart at `from`,
// transposed, into the 8 runs `toStride` apart at `to`.
HWY_INLINE void moveTile(const double *from, std::int64_t fromStride, double *to,
                         std::int64_t toStride) {
    __m512d r[kTileSide];
    for (int j = 0; j < kTileSide; ++j) {
        r[j] = _mm512_loadu_pd(from + j * fromStride);
    }
    transposeTile(r);
    for (int j = 0; j < kTileSide; ++j) {
        _mm512_storeu_pd(to + j * toStride, r[j]);
    }
}

// Steps first .. first + count - 1 of `host` and rows 0 .. count - 1, one
// into the other: into the rows with kGather, else out of them. Whole tiles
// are transposed, the other columns and steps copied.
template <bool kGather, class Host, class Rows>
HWY_INLINE void moveSteps(Host *host, std::int64_t n, int32_t K, std::int64_t first,
                          std::int64_t count, std::int64_t padded, Rows *rows) {
    const std::int64_t steps = count / kTileSide * kTileSide;
    const int32_t columns = static_cast<int32_t>(K / kTileSide * kTileSide);
    for (std::int64_t i = 0; i < steps; i += kTileSide) {
        for (int32_t k = 0; k < columns; k += kTileSide) {
            Host *const column = host + k * n + first + i;
            Rows *const row = rows + i * padded + k;
            if constexpr (kGather) {
                moveTile(column, n, row, padded);
            } else {
                moveTile(row, padded, column, n);
            }
        }
    }
    if constexpr (kGather) {
        gatherSteps(host + columns * n, n, K - columns, first, steps, padded, rows + columns);
        gatherSteps(host, n, K, first + steps, count - steps, padded, rows + steps * padded);
    } else {
        scatterSteps(rows + columns, n, K - columns, first, steps, padded, host + columns * n);
        scatterSteps(rows + steps * padded, n, K, first + steps, count - steps, padded, host);
    }
}

// As gatherSteps and scatterSteps.
HWY_INLINE void gatherTiles(const double *host, std::int64_t n, int32_t K, std::int64_t first,
                            std::int64_t count, std::int64_t padded, double *rows) {
    moveSteps<true>(host, n, K, first, count, padded, rows);
}
HWY_INLINE void scatterTiles(const double *rows, std::int64_t n, int32_t K, std::int64_t first,
                             std::int64_t count, std::int64_t padded, double *host) {
    moveSteps<false>(host, n, K, first, count, padded, rows);
}

#else

constexpr bool kHostTiles = false;

// Never called (kHostTiles): the copies.
inline constexpr auto &gatherTiles = gatherSteps;
inline constexpr auto &scatterTiles = scatterSteps;

#endif

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku
HWY_AFTER_NAMESPACE();

#endif
