// Per-target pieces shared by the kernels: the vector type over states and
// where a vector of states sits in a padded row or a panelled matrix.
// Included once per target from within foreach_target, hence the toggled
// guard instead of a plain one.
#if defined(SARVETKU_KERNELS_STATE_VECTORS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SARVETKU_KERNELS_STATE_VECTORS_INL_H_
#undef SARVETKU_KERNELS_STATE_VECTORS_INL_H_
#else
#define SARVETKU_KERNELS_STATE_VECTORS_INL_H_
#endif

#include <cstdint>
#include <utility>

#include "hwy/highway.h"
#include "kernels/panels.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most 8 lanes, so that a padded row is always a whole number of vectors.
using Tag = hn::CappedTag<double, 8>;

// Vectors in one panel of 8 states.
constexpr int kPanelVectors = static_cast<int>(kRowMultiple / hn::MaxLanes(Tag()));

// K states rounded up to whole vectors; padded rows hold at least this many.
HWY_INLINE std::int64_t vectorStates(int32_t K, std::int64_t lanes) {
    return (K + lanes - 1) / lanes * lanes;
}

// Where vector v of a tile starting at state k begins in row 0 of a
// panelled matrix; row l is l panel rows further on.
HWY_INLINE const double *tileVector(const double *matrix, int32_t K, std::int64_t k, int v,
                                    std::int64_t lanes) {
    const std::int64_t state = k + v * lanes;
    return panelStart(matrix, K, state / kRowMultiple) + state % kRowMultiple;
}

using Vec = decltype(hn::Zero(Tag()));

// Vector registers of the target: 16 on x86 below AVX-512 (SSSE3, SSE4,
// AVX2 and the scalar target's xmm registers), 32 elsewhere. The kernels
// choose their register passes by it.
#if HWY_ARCH_X86 && HWY_TARGET > HWY_AVX3
constexpr int kVectorRegisters = 16;
#else
constexpr int kVectorRegisters = 32;
#endif

// v, held in a register at this point of the program. Left to itself, GCC
// folds a load used twice into both of its multiplications (the doubled
// loads then bound a loop), and expands a running sum's chain of single-use
// terms as one expression emitted at its last use, which keeps every operand
// of the step live at once and moves them through the stack; the hint keeps
// each value where it is written, so the terms run in the order written.
// GCC only: clang (the fuzzing builds) refuses the constraint on a vector
// passed this way, and was not measured.
HWY_INLINE Vec inRegister(Vec v) {
#if HWY_ARCH_X86 && defined(__GNUC__) && !defined(__clang__)
    asm("" : "+v"(v.raw));
#endif
    return v;
}

// Lanes of one vector of states, known at compile time on every target.
constexpr int kLanes = static_cast<int>(hn::MaxLanes(Tag()));

// Lane kLane of v in every lane: the cheapest full-width broadcast of each
// target (a permute between 128-bit blocks costs more than one within).
template <int kLane>
HWY_INLINE Vec broadcastLane(Vec v) {
#if HWY_TARGET == HWY_SCALAR
    return v;
#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    if (kLane == 0) {
        return Vec{_mm512_broadcastsd_pd(_mm512_castpd512_pd128(v.raw))};
    }
    return Vec{_mm512_permutexvar_pd(_mm512_set1_epi64(kLane), v.raw)};
#elif HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2
    return Vec{_mm256_permute4x64_pd(v.raw, kLane * 0x55)};
#else
    // Broadcast works within each 128-bit block: a full broadcast only when
    // the vector is one block (SSE4, SSSE3, NEON, EMU128).
    static_assert(kLanes <= 2, "one 128-bit block per vector");
    return hn::Broadcast<kLane>(v);
#endif
}

// With this few states the lanes of a vector would mostly idle and the
// broadcasts between lanes cost more than they save, so the kernels keep each
// state's value in a plain double (on the scalar target up to 8 states).
template <int K>
constexpr bool kPlainDoubles = K <= 3 || (kLanes == 1 && K <= 8);

// State k of a row held as consecutive vectors, in every lane.
template <int k>
HWY_INLINE Vec stateInAllLanes(const Vec *row) {
    return broadcastLane<k % kLanes>(row[k / kLanes]);
}

// body(std::integral_constant<int, k>()) for k = 0, 1, ..., K - 1, in this
// order, unrolled: every state index is a compile-time constant.
template <class Body, int... k>
HWY_INLINE void eachStateOf(Body &&body, std::integer_sequence<int, k...>) {
    (body(std::integral_constant<int, k>()), ...);
}
template <int K, class Body>
HWY_INLINE void eachState(Body &&body) {
    eachStateOf(body, std::make_integer_sequence<int, K>());
}

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku
HWY_AFTER_NAMESPACE();

#endif
