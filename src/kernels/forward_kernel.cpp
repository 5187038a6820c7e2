// Compiled once per vector target by Highway's foreach_target; the widest
// target the CPU supports is chosen at run time. Vectors run across states
// only: every running sum keeps its order (ascending from +0.0), products and
// quotients are the same IEEE operations as in the inner steps, and no fused
// multiply-add is used.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/forward_kernel.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/forward_kernel.h"
#include "kernels/host_columns.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most 8 lanes, so that a padded row is always a whole number of vectors.
using Tag = hn::CappedTag<double, 8>;

// The unnormalised weights of one step of all three recursions. At step 0
// the masses are the initial vectors (prevF etc. are null); afterwards the
// mass of state k is the running sum over l of Pi[l][k] * prev[l].
void stepWeights(const ForwardWork &w, const double *phi, const double *prevF,
                 const double *prevA, const double *prevB) {
    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    for (std::int64_t k = 0; k < w.padded; k += lanes) {
        auto massF = hn::Zero(d);
        auto massA = hn::Zero(d);
        auto massB = hn::Zero(d);
        if (prevF == nullptr) {
            massF = hn::Load(d, w.init + k);
            massA = massF;
            massB = hn::Load(d, w.initB + k);
        } else {
            for (int32_t l = 0; l < w.K; ++l) {
                const auto transition = hn::Load(d, w.pi + l * w.padded + k);
                const auto transitionB = hn::Load(d, w.piB + l * w.padded + k);
                massF = hn::Add(massF, hn::Mul(transition, hn::Set(d, prevF[l])));
                massA = hn::Add(massA, hn::Mul(transition, hn::Set(d, prevA[l])));
                massB = hn::Add(massB, hn::Mul(transitionB, hn::Set(d, prevB[l])));
            }
        }
        const auto emission = hn::Load(d, phi + k);
        hn::Store(hn::Mul(massF, emission), d, w.weightF + k);
        hn::Store(hn::Mul(massA, emission), d, w.weightA + k);
        // (R_k * (mass * emission)) * E_k
        const auto scaled = hn::Mul(hn::Load(d, w.root + k), hn::Mul(massB, emission));
        hn::Store(hn::Mul(scaled, hn::Load(d, w.bracket + k)), d, w.weightB + k);
    }
}

// Normalises the weights of step t: F by true division, the two likelihood
// rows by multiplication with the stored reciprocal of their sums.
void normaliseStep(const ForwardWork &w, std::int64_t t, double *rowF) {
    double sumF = 0.0;
    double sumA = 0.0;
    double sumB = 0.0;
    for (int32_t k = 0; k < w.K; ++k) {
        sumF += w.weightF[k];
        sumA += w.weightA[k];
        sumB += w.weightB[k];
    }
    const double reciprocalA = 1.0 / sumA;
    const double reciprocalB = 1.0 / sumB;
    w.InvScale[t] = reciprocalA;
    w.InvScaleB[t] = reciprocalB;

    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const auto normaliserF = hn::Set(d, sumF);
    const auto scaleA = hn::Set(d, reciprocalA);
    const auto scaleB = hn::Set(d, reciprocalB);
    for (std::int64_t k = 0; k < w.padded; k += lanes) {
        hn::Store(hn::Div(hn::Load(d, w.weightF + k), normaliserF), d, rowF + k);
        hn::Store(hn::Mul(hn::Load(d, w.weightA + k), scaleA), d, w.carryA + k);
        hn::Store(hn::Mul(hn::Load(d, w.weightB + k), scaleB), d, w.carryB + k);
    }
}

void ForwardPass(const ForwardWork &w) {
    for (std::int64_t first = 0; first < w.n; first += w.block) {
        const std::int64_t count = w.block < w.n - first ? w.block : w.n - first;
        gatherSteps(w.Phi, w.n, w.K, first, count, w.padded, w.phiBlock);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t t = first + i;
            const double *previous =
                t == 0 ? nullptr : (i == 0 ? w.carryF : w.fBlock + (i - 1) * w.padded);
            stepWeights(w, w.phiBlock + i * w.padded, previous, t == 0 ? nullptr : w.carryA,
                        t == 0 ? nullptr : w.carryB);
            normaliseStep(w, t, w.fBlock + i * w.padded);
        }
        scatterSteps(w.fBlock, w.n, w.K, first, count, w.padded, w.F);
        copyRow(w.fBlock + (count - 1) * w.padded, w.padded, w.carryF);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarvetku {

HWY_EXPORT(ForwardPass);

void runForwardKernel(const ForwardWork &work) { HWY_DYNAMIC_DISPATCH(ForwardPass)(work); }

}  // namespace sarvetku
#endif
