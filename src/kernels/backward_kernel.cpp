// Compiled once per vector target by Highway's foreach_target; the widest
// target the CPU supports is chosen at run time. Vectors run across states
// only: every running sum keeps its order (ascending from +0.0), each term of
// the smoothing sum is its own product and true quotient, and no fused
// multiply-add is used.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/backward_kernel.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/backward_kernel.h"
#include "kernels/host_columns.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most 8 lanes, so that a padded row is always a whole number of vectors.
using Tag = hn::CappedTag<double, 8>;

// predicted[k] = running sum over l of Pi[l][k] * filtered[l].
void predictStep(const BackwardWork &w, const double *filtered, double *predicted) {
    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    for (std::int64_t k = 0; k < w.padded; k += lanes) {
        auto mass = hn::Zero(d);
        for (int32_t l = 0; l < w.K; ++l) {
            const auto transition = hn::Load(d, w.pi + l * w.padded + k);
            mass = hn::Add(mass, hn::Mul(transition, hn::Set(d, filtered[l])));
        }
        hn::Store(mass, d, predicted + k);
    }
}

// smoothed[k] = (running sum over j of (Pi[k][j] * next[j]) / predicted[j])
// * filtered[k], where a zero numerator over a zero prediction (a state that
// cannot be reached) adds nothing instead of 0 / 0.
void smoothStep(const BackwardWork &w, const double *next, const double *predicted,
                const double *filtered, double *smoothed) {
    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const auto zero = hn::Zero(d);
    for (std::int64_t k = 0; k < w.padded; k += lanes) {
        auto sum = hn::Zero(d);
        for (int32_t j = 0; j < w.K; ++j) {
            const auto transition = hn::Load(d, w.piT + j * w.padded + k);
            const auto numerator = hn::Mul(transition, hn::Set(d, next[j]));
            auto term = hn::Div(numerator, hn::Set(d, predicted[j]));
            if (predicted[j] == 0.0) {
                term = hn::IfThenZeroElse(hn::Eq(numerator, zero), term);
            }
            sum = hn::Add(sum, term);
        }
        hn::Store(hn::Mul(sum, hn::Load(d, filtered + k)), d, smoothed + k);
    }
}

void BackwardPass(const BackwardWork &w) {
    const std::int64_t last = w.n - 1;
    // Tau[n - 1] is F[n - 1], copied bit for bit.
    gatherSteps(w.F, w.n, w.K, last, 1, w.padded, w.carryTau);
    scatterSteps(w.carryTau, w.n, w.K, last, 1, w.padded, w.Tau);
    if (w.n < 2) {
        return;
    }
    for (int32_t k = 0; k < w.K; ++k) {
        w.G[k * w.n] = 0.0;
    }
    // Blocks of steps from the end: block [first, end) holds the steps t whose
    // Tau[t] is formed from Tau[t + 1], and whose G[t + 1] comes from F[t].
    for (std::int64_t end = last; end > 0;) {
        const std::int64_t count = w.block < end ? w.block : end;
        const std::int64_t first = end - count;
        gatherSteps(w.F, w.n, w.K, first, count, w.padded, w.fBlock);
        for (std::int64_t i = count - 1; i >= 0; --i) {
            const double *next = i == count - 1 ? w.carryTau : w.tauBlock + (i + 1) * w.padded;
            const double *filtered = w.fBlock + i * w.padded;
            double *predicted = w.gBlock + i * w.padded;
            predictStep(w, filtered, predicted);
            smoothStep(w, next, predicted, filtered, w.tauBlock + i * w.padded);
        }
        scatterSteps(w.gBlock, w.n, w.K, first + 1, count, w.padded, w.G);
        scatterSteps(w.tauBlock, w.n, w.K, first, count, w.padded, w.Tau);
        copyRow(w.tauBlock, w.padded, w.carryTau);
        end = first;
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarvetku {

HWY_EXPORT(BackwardPass);

void runBackwardKernel(const BackwardWork &work) { HWY_DYNAMIC_DISPATCH(BackwardPass)(work); }

}  // namespace sarvetku
#endif
