// Compiled once per vector target by Highway's foreach_target; the widest
// target the CPU supports is chosen at run time. A vector holds one value of
// each of up to 8 sequences: lane i is sequence i's own recursion, with the
// operations of the library's Forward and Backward in their order (running
// sums ascending from +0.0, the filter dividing by its normaliser, the
// likelihoods multiplying by the stored reciprocal, no fused multiply-add).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lanes/lane_kernel.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lanes/lane_batch.h"
#include "likelihood/param_b_weight-inl.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku::models {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most 8 lanes: the staging rows below hold 8 doubles.
using Tag = hn::CappedTag<double, 8>;
constexpr std::size_t kStaging = 8;

// The sequences of one vector; lanes past `count` hold no sequence (n = 0)
// and are never read from or written to.
struct Group {
    const LaneSequence *lane[kStaging] = {};
    int32_t n[kStaging] = {};
    int32_t longest = 0;
};

// Column k of step t of every lane's host matrix (n x K column-major);
// lanes whose sequence has ended read `idle`.
template <class Matrix>
HWY_INLINE hn::Vec<Tag> gatherStep(const Group &g, Matrix matrix, int64_t t, int32_t k,
                                   double idle) {
    const Tag d;
    HWY_ALIGN double staging[kStaging];
    for (std::size_t i = 0; i < hn::Lanes(d); ++i) {
        const int32_t n = g.n[i];
        staging[i] = t < n ? matrix(*g.lane[i])[t + static_cast<int64_t>(k) * n] : idle;
    }
    return hn::Load(d, staging);
}

// Writes lane i's value into row `row` of its host matrix where row < n_i.
template <class Matrix>
HWY_INLINE void scatterStep(const Group &g, Matrix matrix, int64_t row, int32_t k,
                            hn::Vec<Tag> v) {
    const Tag d;
    HWY_ALIGN double staging[kStaging];
    hn::Store(v, d, staging);
    for (std::size_t i = 0; i < hn::Lanes(d); ++i) {
        const int32_t n = g.n[i];
        if (row < n) matrix(*g.lane[i])[row + static_cast<int64_t>(k) * n] = staging[i];
    }
}

// Element t of every lane's n-vector (InvScale, InvScaleB).
template <class Vector>
HWY_INLINE void scatterScalar(const Group &g, Vector vector, int64_t t, hn::Vec<Tag> v) {
    const Tag d;
    HWY_ALIGN double staging[kStaging];
    hn::Store(v, d, staging);
    for (std::size_t i = 0; i < hn::Lanes(d); ++i) {
        if (t < g.n[i]) vector(*g.lane[i])[t] = staging[i];
    }
}

constexpr auto kPhi = [](const LaneSequence &s) { return s.phi; };
constexpr auto kF = [](const LaneSequence &s) { return s.f; };
constexpr auto kTau = [](const LaneSequence &s) { return s.tau; };
constexpr auto kG = [](const LaneSequence &s) { return s.g; };
constexpr auto kInvScale = [](const LaneSequence &s) { return s.invScale; };
constexpr auto kInvScaleB = [](const LaneSequence &s) { return s.invScaleB; };

// The running sum over l of Pi[l][k] * from[l], from +0.0, l ascending.
template <int Fixed>
HWY_INLINE hn::Vec<Tag> carried(const double *pi, int32_t K, int32_t k, const hn::Vec<Tag> *from) {
    const Tag d;
    auto sum = hn::Zero(d);
    for (int32_t l = 0; l < (Fixed > 0 ? Fixed : K); ++l) {
        sum = hn::Add(sum, hn::Mul(hn::Set(d, pi[l * K + k]), from[l]));
    }
    return sum;
}

// Forward: F by the filter, InvScale by the likelihood from Init and Pi,
// InvScaleB by the likelihood under ParamB. The three recursions are
// independent and advance together, step by step.
template <int Fixed>
void forwardGroup(const LaneChain &c, const Group &g) {
    const Tag d;
    using V = hn::Vec<Tag>;
    constexpr int32_t kMax = Fixed > 0 ? Fixed : kMaxLaneStates;
    const int32_t K = Fixed > 0 ? Fixed : c.K;
    const double *pi = c.pi.data(), *piB = c.piB.data();
    V phi[kMax], prod[kMax], f[kMax], a[kMax], u[kMax], b[kMax], weightB[kMax];
    for (int32_t k = 0; k < kMax; ++k) f[k] = a[k] = b[k] = hn::Zero(d);
    for (int64_t t = 0; t < g.longest; ++t) {
        for (int32_t k = 0; k < K; ++k) phi[k] = gatherStep(g, kPhi, t, k, 1.0);
        // Filter and likelihood share their step-0 weights Init[k] * Phi[0][k];
        // later the filter carries F and the likelihood its own rows A.
        auto norm = hn::Zero(d), normA = hn::Zero(d);
        for (int32_t k = 0; k < K; ++k) {
            if (t == 0) {
                prod[k] = hn::Mul(hn::Set(d, c.init[k]), phi[k]);
            } else {
                prod[k] = hn::Mul(carried<Fixed>(pi, K, k, f), phi[k]);
                u[k] = hn::Mul(carried<Fixed>(pi, K, k, a), phi[k]);
            }
        }
        if (t == 0) {
            for (int32_t k = 0; k < K; ++k) u[k] = prod[k];
        }
        for (int32_t k = 0; k < K; ++k) norm = hn::Add(norm, prod[k]);
        for (int32_t k = 0; k < K; ++k) normA = hn::Add(normA, u[k]);
        const auto r = hn::Div(hn::Set(d, 1.0), normA);
        for (int32_t k = 0; k < K; ++k) {
            f[k] = hn::Div(prod[k], norm);
            a[k] = hn::Mul(u[k], r);
            scatterStep(g, kF, t, k, f[k]);
        }
        scatterScalar(g, kInvScale, t, r);
        if (!c.withParamB) continue;
        auto normB = hn::Zero(d);
        for (int32_t k = 0; k < K; ++k) {
            const auto mass = t == 0 ? hn::Set(d, c.initB[k]) : carried<Fixed>(piB, K, k, b);
            weightB[k] = sarvetku::HWY_NAMESPACE::paramBWeight(hn::Set(d, c.root[k]), hn::Mul(mass, phi[k]),
                                      hn::Set(d, c.bracket[k]));
        }
        for (int32_t k = 0; k < K; ++k) normB = hn::Add(normB, weightB[k]);
        const auto rB = hn::Div(hn::Set(d, 1.0), normB);
        for (int32_t k = 0; k < K; ++k) b[k] = hn::Mul(weightB[k], rB);
        scatterScalar(g, kInvScaleB, t, rB);
    }
}

// numerator / predicted, where a state that cannot be reached at the next
// step (predicted 0) adds +0.0 for a zero numerator instead of the NaN of
// 0 / 0, as the library's smoothing term does; here whether a state is
// reachable differs from lane to lane.
HWY_INLINE hn::Vec<Tag> smoothingTerm(hn::Vec<Tag> numerator, hn::Vec<Tag> predicted,
                                      hn::Mask<Tag> unreachable) {
    const Tag d;
    const auto quotient = hn::Div(numerator, predicted);
    return hn::IfThenZeroElse(hn::And(unreachable, hn::Eq(numerator, hn::Zero(d))), quotient);
}

// Backward, from each lane's last step down: G[t+1] from F[t], and
// Tau[t][k] = (sum over j of (Pi[k][j] * Tau[t+1][j]) / G[t+1][j]) * F[t][k];
// a lane's last row of Tau is its last row of F.
template <int Fixed>
void backwardGroup(const LaneChain &c, const Group &g) {
    const Tag d;
    using V = hn::Vec<Tag>;
    constexpr int32_t kMax = Fixed > 0 ? Fixed : kMaxLaneStates;
    const int32_t K = Fixed > 0 ? Fixed : c.K;
    const double *pi = c.pi.data();
    HWY_ALIGN double lastStep[kStaging];
    for (std::size_t i = 0; i < kStaging; ++i) lastStep[i] = static_cast<double>(g.n[i]) - 1.0;
    const auto last = hn::Load(d, lastStep);
    const auto zero = hn::Zero(d);
    V f[kMax], pred[kMax], tau[kMax], next[kMax];
    hn::Mask<Tag> unreachable[kMax];
    for (int32_t k = 0; k < kMax; ++k) tau[k] = zero;
    for (int64_t t = g.longest - 1; t >= 0; --t) {
        for (int32_t k = 0; k < K; ++k) f[k] = gatherStep(g, kF, t, k, 1.0);
        if (t + 1 < g.longest) {
            for (int32_t j = 0; j < K; ++j) {
                pred[j] = carried<Fixed>(pi, K, j, f);
                unreachable[j] = hn::Eq(pred[j], zero);
            }
            const auto atLast = hn::Eq(last, hn::Set(d, static_cast<double>(t)));
            for (int32_t k = 0; k < K; ++k) {
                auto sum = zero;
                for (int32_t j = 0; j < K; ++j) {
                    sum = hn::Add(sum, smoothingTerm(hn::Mul(hn::Set(d, pi[k * K + j]), tau[j]),
                                                     pred[j], unreachable[j]));
                }
                next[k] = hn::Mul(sum, f[k]);
            }
            for (int32_t k = 0; k < K; ++k) {
                tau[k] = hn::IfThenElse(atLast, f[k], next[k]);
                scatterStep(g, kTau, t, k, tau[k]);
                scatterStep(g, kG, t + 1, k, pred[k]);
            }
        } else {
            for (int32_t k = 0; k < K; ++k) {
                tau[k] = f[k];
                scatterStep(g, kTau, t, k, tau[k]);
            }
        }
    }
    // Row 0 of G is +0.0 once a sequence has two steps.
    for (std::size_t i = 0; i < kStaging; ++i) {
        if (g.n[i] < 2) continue;
        for (int32_t k = 0; k < K; ++k) g.lane[i]->g[static_cast<int64_t>(k) * g.n[i]] = +0.0;
    }
}

template <int Fixed>
void runGroup(const LaneChain &c, const Group &g) {
    forwardGroup<Fixed>(c, g);
    backwardGroup<Fixed>(c, g);
}

// sorted: the sequences, longest first; consecutive runs of Lanes() share a
// vector.
void LaneGroups(const LaneChain &c, const LaneSequence *const *sorted, std::size_t count) {
    const std::size_t lanes = hn::Lanes(Tag());
    for (std::size_t first = 0; first < count; first += lanes) {
        Group g;
        for (std::size_t i = 0; i < lanes && first + i < count; ++i) {
            g.lane[i] = sorted[first + i];
            g.n[i] = g.lane[i]->n;
            g.longest = std::max(g.longest, g.n[i]);
        }
        switch (c.K) {
        case 2: runGroup<2>(c, g); break;
        case 3: runGroup<3>(c, g); break;
        case 4: runGroup<4>(c, g); break;
        default: runGroup<0>(c, g); break;
        }
    }
}

const char *LaneTarget() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku::models
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarvetku::models {

HWY_EXPORT(LaneGroups);
HWY_EXPORT(LaneTarget);

void runLaneGroups(const LaneChain &chain, const LaneSequence *const *sorted, std::size_t count) {
    HWY_DYNAMIC_DISPATCH(LaneGroups)(chain, sorted, count);
}

const char *laneTargetName() { return HWY_DYNAMIC_DISPATCH(LaneTarget)(); }

}  // namespace sarvetku::models
#endif
