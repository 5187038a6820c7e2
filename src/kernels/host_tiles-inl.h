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
#include "kernels/tile_transpose-inl.h"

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

// One tile: the 8 runs of 8 doubles `fromStride` apart at `from`,
// transposed, into the 8 runs `toStride` apart at `to`.
HWY_INLINE void moveTile(const double *from, std::int64_t fromStride, double *to,
                         std::int64_t toStride) {
    __m512d r[kTileSide];
    for (int j = 0; j < kTileSide; ++j) {
        r[j] = _mm512_loadu_pd(from + j * fromStride);
    }
    transposeTile8(r);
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
