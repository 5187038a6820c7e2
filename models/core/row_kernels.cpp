// Compiled once per vector target by Highway's foreach_target. Whole vectors
// first, then the last few rows one at a time with the same operations.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further vector target, so it must keep naming
// this very file, relative to the include root.
#define HWY_TARGET_INCLUDE "core/row_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <cstddef>
#include <cstdint>

#include "core/row_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku::models {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
// Highway gives better targets smaller numbers, so the condition above means AVX-512 or better.
// The two overloads let StoreCompressed handle doubles and 64-bit cell numbers alike; lanes after
// the kept ones become zero.
HWY_INLINE __m512d RegisterCompress(__mmask8 m, __m512d v) { return _mm512_maskz_compress_pd(m, v); }
HWY_INLINE __m512i RegisterCompress(__mmask8 m, __m512i v) {
    return _mm512_maskz_compress_epi64(m, v);
}
#endif

// With z = (x - mean) / sd, each row gets -z * z / 2 - logSd - halfLogTwoPi. For x = 3, mean = 1
// and sd = 2, z is 1 and the result is -0.5 - logSd - halfLogTwoPi.
void GaussianLogDensityRow(const double *x, std::size_t count, double mean, double sd,
                           double logSd, double halfLogTwoPi, double *out) {
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto vMean = hn::Set(d, mean), vSd = hn::Set(d, sd), vLogSd = hn::Set(d, logSd);
    const auto vHalf = hn::Set(d, -0.5), vConstant = hn::Set(d, halfLogTwoPi);
    std::size_t i = 0;
    // With 4 lanes and count = 10, this loop takes rows 0 to 7 and the one below rows 8 and 9.
    for (; i + lanes <= count; i += lanes) {
        const auto z = hn::Div(hn::Sub(hn::LoadU(d, x + i), vMean), vSd);
        // Multiply and subtract stay separate, in the order of the tail loop: a fused operation
        // would round once less and could change the last bits.
        hn::StoreU(hn::Sub(hn::Sub(hn::Mul(vHalf, hn::Mul(z, z)), vLogSd), vConstant), d,
                   out + i);
    }
    for (; i < count; ++i) {
        const double z = (x[i] - mean) / sd;
        out[i] = (-0.5 * (z * z) - logSd) - halfLogTwoPi;
    }
}

// Stores the lanes of v where m is true to p, in order; returns how many.
// AVX-512 compresses in a register and stores the whole vector (p needs a
// vector's room): its compressing store to memory is slow on some CPUs.
template <class D, class V, class M, typename T>
HWY_INLINE std::size_t StoreCompressed(D d, V v, M m, T *p) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    hn::StoreU(V{RegisterCompress(m.raw, v.raw)}, d, p);
    return hn::CountTrue(d, m);
#else
    return hn::CompressBlendedStore(v, m, d, p);
#endif
}

// Divides row by row with 0/0 defined as 0. A nonzero tau over a zero g still gives an infinity,
// and a NaN still comes through.
void RatioRow(const double *tau, const double *g, std::size_t count, double *ratio) {
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto zero = hn::Zero(d), one = hn::Set(d, 1.0);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto t = hn::LoadU(d, tau + i), gi = hn::LoadU(d, g + i);
        const auto none = hn::And(hn::Eq(t, zero), hn::Eq(gi, zero));
        // The 0/0 lanes divide by 1 (so raise nothing) and are then cleared.
        hn::StoreU(hn::IfThenZeroElse(none, hn::Div(t, hn::IfThenElse(none, one, gi))), d,
                   ratio + i);
    }
    for (; i < count; ++i) ratio[i] = tau[i] == 0.0 && g[i] == 0.0 ? 0.0 : tau[i] / g[i];
}

// Lists, state after state, the cells that differ from their row's top, as a difference and a cell
// number k * columnStep + i. With columnStep = 10, top {5, 5, 5} and states {5, 4, 5} and {3, 5,
// 2}, the differences are -1, -2, -3, the cells 1, 10, 12, and 3 is returned.
std::size_t CellsBelowTop(const double *logDensity, const double *top, std::size_t count,
                          int32_t K, std::size_t stride, int64_t columnStep,
                          double *differences, int64_t *cells) {
    const hn::CappedTag<double, 8> d;  // at most 512 bits (StoreCompressed)
    const hn::RebindToSigned<decltype(d)> di;
    const std::size_t lanes = hn::Lanes(d);
    const auto offsets = hn::Iota(di, 0);
    std::size_t below = 0;
    for (int32_t k = 0; k < K; ++k) {
        const double *ld = logDensity + static_cast<std::size_t>(k) * stride;
        const int64_t column = k * columnStep;
        std::size_t i = 0;
        for (; i + lanes <= count; i += lanes) {
            const auto l = hn::LoadU(d, ld + i), t = hn::LoadU(d, top + i);
            // Equal infinities count as equal, so a cell at a top of -infinity is left out instead
            // of giving a NaN difference.
            const auto differs = hn::Not(hn::Eq(l, t));  // true for a NaN, as != is
            const auto place = hn::Add(offsets, hn::Set(di, column + static_cast<int64_t>(i)));
            // May write a whole vector, of which only the kept lanes count. below never exceeds
            // the cells already visited, so the store stays inside arrays of K * count entries.
            // Both stores need the same below, which therefore moves only with the second.
            StoreCompressed(d, hn::Sub(l, t), differs, differences + below);
            below += StoreCompressed(di, place, hn::RebindMask(di, differs), cells + below);
        }
        for (; i < count; ++i) {
            // Written without a branch: every row is stored, and below moves on only for a
            // differing one, so the next row overwrites an equal one.
            differences[below] = ld[i] - top[i];
            cells[below] = column + static_cast<int64_t>(i);
            below += ld[i] != top[i] ? 1 : 0;
        }
    }
    return below;
}

// The full vector length of the target, which can exceed the 8 lanes CellsBelowTop is capped at.
std::size_t RowKernelLanes() { return hn::Lanes(hn::ScalableTag<double>()); }

const char *RowKernelTarget() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku::models
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarvetku::models {

// This part is compiled once, after all targets. Each HWY_EXPORT makes a table of the per-target
// versions, from which HWY_DYNAMIC_DISPATCH picks one for the running CPU, so a new kernel needs
// both.
HWY_EXPORT(GaussianLogDensityRow);
HWY_EXPORT(RatioRow);
HWY_EXPORT(CellsBelowTop);
HWY_EXPORT(RowKernelLanes);
HWY_EXPORT(RowKernelTarget);

void gaussianLogDensityRow(const double *x, std::size_t count, double mean, double sd,
                           double logSd, double halfLogTwoPi, double *out) {
    HWY_DYNAMIC_DISPATCH(GaussianLogDensityRow)(x, count, mean, sd, logSd, halfLogTwoPi, out);
}

void ratioRow(const double *tau, const double *g, std::size_t count, double *ratio) {
    HWY_DYNAMIC_DISPATCH(RatioRow)(tau, g, count, ratio);
}

std::size_t cellsBelowTop(const double *logDensity, const double *top, std::size_t count,
                          int32_t K, std::size_t stride, int64_t columnStep,
                          double *differences, int64_t *cells) {
    return HWY_DYNAMIC_DISPATCH(CellsBelowTop)(logDensity, top, count, K, stride, columnStep,
                                               differences, cells);
}

std::size_t rowKernelLanes() { return HWY_DYNAMIC_DISPATCH(RowKernelLanes)(); }

const char *rowKernelTarget() { return HWY_DYNAMIC_DISPATCH(RowKernelTarget)(); }

}  // namespace sarvetku::models
#endif
