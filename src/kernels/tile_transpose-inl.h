// An 8 x 8 tile of doubles transposed in registers (AVX-512), for the code
// that moves steps between column-major arrays and rows: the kernels' host
// columns and the modelling layer's lanes. A pure move of bits.
// Included once per target from within foreach_target, hence the toggled
// guard instead of a plain one.
#if defined(SARVETKU_KERNELS_TILE_TRANSPOSE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SARVETKU_KERNELS_TILE_TRANSPOSE_INL_H_
#undef SARVETKU_KERNELS_TILE_TRANSPOSE_INL_H_
#else
#define SARVETKU_KERNELS_TILE_TRANSPOSE_INL_H_
#endif

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3

// r[i][j] becomes r[j][i]: pairs within each 128-bit block, then blocks
// between vectors two apart, then between vectors four apart (24 shuffles).
HWY_INLINE void transposeTile8(__m512d r[8]) {
    __m512d t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_pd(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_pd(r[i], r[i + 1]);
    }
    // 128-bit blocks: the even blocks of two vectors, then the odd ones.
    __m512d u[8];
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

#endif

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku
HWY_AFTER_NAMESPACE();

#endif
