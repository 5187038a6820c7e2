// Compiled once per vector target by Highway's foreach_target; the widest
// target the CPU supports is chosen at run time (narrow lanes: SSE4, see
// runLaneGroups). A vector holds one value of each of up to 8 sequences: lane i is sequence i's own recursion, with the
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
#include <cstring>
#include <new>

#include "hwy/aligned_allocator.h"
#include "hwy/cache_control.h"
#include "lanes/lane_batch.h"
#include "likelihood/param_b_weight-inl.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku::models {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Vectors of at most 8 lanes (Wide) or 2 (Narrow: 128 bits; see
// LaneChain::narrow).
using Wide = hn::CappedTag<double, 8>;
using Narrow = hn::CappedTag<double, 2>;
constexpr std::size_t kMaxLanes = 8;

// The sequences of one vector; lanes past the batch's end hold no sequence
// (n = 0) and are never read from or written to.
struct Group {
    const LaneSequence *lane[kMaxLanes] = {};
    int32_t n[kMaxLanes] = {};
    int32_t longest = 0;
};

// Steps moved between the sequences' arrays and the lanes at a time. Each
// lane's rows of a column are contiguous there, so a block is copied run by
// run; the vectors then load what was stored well before (a vector load of
// just-stored doubles would wait for every store).
constexpr int64_t kBlock = 128;

// Staging of one block: value (t, k) of every lane at ((t - t0)*K + k)*lanes;
// scalars (InvScale) at (t - t0)*lanes.
struct Staging {
    double *in, *out, *out2, *scalar, *scalar2;
};

template <class Tag>
HWY_INLINE std::size_t laneCount() { return hn::Lanes(Tag()); }

// Rows t0 .. t1-1 of a host matrix (n x K column-major) of every lane into
// the staging; rows past a lane's end read `idle`.
template <class Tag, class Matrix>
void stageIn(const Group &g, Matrix matrix, int64_t t0, int64_t t1, int32_t K, double idle,
             double *staging) {
    const std::size_t lanes = laneCount<Tag>();
    for (std::size_t i = 0; i < lanes; ++i) {
        const int64_t n = g.n[i], end = std::min(t1, n);
        for (int32_t k = 0; k < K; ++k) {
            double *to = staging + static_cast<std::size_t>(k) * lanes + i;
            const std::size_t stride = static_cast<std::size_t>(K) * lanes;
            int64_t t = t0;
            if (end > t0) {
                const double *from = matrix(*g.lane[i]) + k * n;
                for (; t < end; ++t) to[(t - t0) * stride] = from[t];
            }
            for (; t < t1; ++t) to[(t - t0) * stride] = idle;
        }
    }
}

// Stores a result that this call reads no more past the caches (no read of
// the line before it is written); the writes of a block are runs of whole
// lines that the processor combines. Elsewhere a plain store.
HWY_INLINE void storeThrough(double value, double *to) {
#if HWY_ARCH_X86_64 && (HWY_COMPILER_GCC || HWY_COMPILER_CLANG)
    long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    __builtin_ia32_movnti64(reinterpret_cast<long long *>(to), bits);
#else
    *to = value;
#endif
}

// The staged rows t0 .. t1-1 (K columns, or one for a vector of n) into row
// t + shift of each lane's host array, for the rows in [first, n_i); with
// `through`, past the caches (storeThrough).
template <class Tag, class Matrix>
void stageOut(const Group &g, Matrix matrix, int64_t t0, int64_t t1, int32_t K, int64_t shift,
              int64_t first, const double *staging, bool through = false) {
    const std::size_t lanes = laneCount<Tag>();
    const std::size_t stride = static_cast<std::size_t>(K) * lanes;
    for (std::size_t i = 0; i < lanes; ++i) {
        const int64_t n = g.n[i];
        const int64_t from = std::max(t0, first - shift), end = std::min(t1, n - shift);
        if (from >= end) continue;
        for (int32_t k = 0; k < K; ++k) {
            const double *source = staging + static_cast<std::size_t>(k) * lanes + i;
            double *to = matrix(*g.lane[i]) + k * n + shift;
            if (through) {
                for (int64_t t = from; t < end; ++t) storeThrough(source[(t - t0) * stride], to + t);
            } else {
                for (int64_t t = from; t < end; ++t) to[t] = source[(t - t0) * stride];
            }
        }
    }
}

constexpr auto kPhi = [](const LaneSequence &s) { return s.phi; };
constexpr auto kF = [](const LaneSequence &s) { return s.f; };
constexpr auto kTau = [](const LaneSequence &s) { return s.tau; };
constexpr auto kG = [](const LaneSequence &s) { return s.g; };
constexpr auto kInvScale = [](const LaneSequence &s) { return s.invScale; };
constexpr auto kInvScaleB = [](const LaneSequence &s) { return s.invScaleB; };

// The running sum over l of Pi[l][k] * from[l], from +0.0, l ascending.
template <int Fixed, class Tag>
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
template <int Fixed, class Tag>
void forwardGroup(const LaneChain &c, const Group &g, const Staging &st) {
    const Tag d;
    using V = hn::Vec<Tag>;
    constexpr int32_t kMax = Fixed > 0 ? Fixed : kMaxLaneStates;
    const int32_t K = Fixed > 0 ? Fixed : c.K;
    const std::size_t lanes = hn::Lanes(d), row = static_cast<std::size_t>(K) * lanes;
    const double *pi = c.pi.data(), *piB = c.piB.data();
    V phi[kMax], prod[kMax], f[kMax], a[kMax], u[kMax], b[kMax], weightB[kMax];
    for (int32_t k = 0; k < kMax; ++k) f[k] = a[k] = b[k] = hn::Zero(d);
    for (int64_t t0 = 0; t0 < g.longest; t0 += kBlock) {
        const int64_t t1 = std::min<int64_t>(t0 + kBlock, g.longest);
        stageIn<Tag>(g, kPhi, t0, t1, K, 1.0, st.in);
        for (int64_t t = t0; t < t1; ++t) {
            const std::size_t at = static_cast<std::size_t>(t - t0) * row;
            for (int32_t k = 0; k < K; ++k) phi[k] = hn::Load(d, st.in + at + k * lanes);
            // Filter and likelihood share their step-0 weights Init[k] * Phi[0][k];
            // later the filter carries F and the likelihood its own rows A.
            auto norm = hn::Zero(d), normA = hn::Zero(d);
            for (int32_t k = 0; k < K; ++k) {
                if (t == 0) {
                    prod[k] = u[k] = hn::Mul(hn::Set(d, c.init[k]), phi[k]);
                } else {
                    prod[k] = hn::Mul(carried<Fixed, Tag>(pi, K, k, f), phi[k]);
                    u[k] = hn::Mul(carried<Fixed, Tag>(pi, K, k, a), phi[k]);
                }
            }
            for (int32_t k = 0; k < K; ++k) norm = hn::Add(norm, prod[k]);
            for (int32_t k = 0; k < K; ++k) normA = hn::Add(normA, u[k]);
            const auto r = hn::Div(hn::Set(d, 1.0), normA);
            for (int32_t k = 0; k < K; ++k) {
                f[k] = hn::Div(prod[k], norm);
                a[k] = hn::Mul(u[k], r);
                hn::Store(f[k], d, st.out + at + k * lanes);
            }
            hn::Store(r, d, st.scalar + (t - t0) * lanes);
            if (!c.withParamB) continue;
            auto normB = hn::Zero(d);
            for (int32_t k = 0; k < K; ++k) {
                const auto mass = t == 0 ? hn::Set(d, c.initB[k]) : carried<Fixed, Tag>(piB, K, k, b);
                weightB[k] = sarvetku::HWY_NAMESPACE::paramBWeight(
                    hn::Set(d, c.root[k]), hn::Mul(mass, phi[k]), hn::Set(d, c.bracket[k]));
            }
            for (int32_t k = 0; k < K; ++k) normB = hn::Add(normB, weightB[k]);
            const auto rB = hn::Div(hn::Set(d, 1.0), normB);
            for (int32_t k = 0; k < K; ++k) b[k] = hn::Mul(weightB[k], rB);
            hn::Store(rB, d, st.scalar2 + (t - t0) * lanes);
        }
        stageOut<Tag>(g, kF, t0, t1, K, 0, 0, st.out);
        stageOut<Tag>(g, kInvScale, t0, t1, 1, 0, 0, st.scalar, c.storeThrough);
        if (c.withParamB) stageOut<Tag>(g, kInvScaleB, t0, t1, 1, 0, 0, st.scalar2, c.storeThrough);
    }
}

// numerator / predicted, where a state that cannot be reached at the next
// step (predicted 0) adds +0.0 for a zero numerator instead of the NaN of
// 0 / 0, as the library's smoothing term does; here whether a state is
// reachable differs from lane to lane.
template <class Tag>
HWY_INLINE hn::Vec<Tag> smoothingTerm(hn::Vec<Tag> numerator, hn::Vec<Tag> predicted,
                                      hn::Mask<Tag> unreachable) {
    const Tag d;
    const auto quotient = hn::Div(numerator, predicted);
    return hn::IfThenZeroElse(hn::And(unreachable, hn::Eq(numerator, hn::Zero(d))), quotient);
}

// Backward, from each lane's last step down: G[t+1] from F[t], and
// Tau[t][k] = (sum over j of (Pi[k][j] * Tau[t+1][j]) / G[t+1][j]) * F[t][k];
// a lane's last row of Tau is its last row of F.
template <int Fixed, class Tag>
void backwardGroup(const LaneChain &c, const Group &g, const Staging &st) {
    const Tag d;
    using V = hn::Vec<Tag>;
    constexpr int32_t kMax = Fixed > 0 ? Fixed : kMaxLaneStates;
    const int32_t K = Fixed > 0 ? Fixed : c.K;
    const std::size_t lanes = hn::Lanes(d), row = static_cast<std::size_t>(K) * lanes;
    const double *pi = c.pi.data();
    HWY_ALIGN double lastStep[kMaxLanes];
    for (std::size_t i = 0; i < kMaxLanes; ++i) lastStep[i] = static_cast<double>(g.n[i]) - 1.0;
    const auto last = hn::Load(d, lastStep);
    const auto zero = hn::Zero(d);
    V f[kMax], pred[kMax], tau[kMax], next[kMax];
    hn::Mask<Tag> unreachable[kMax];
    for (int32_t k = 0; k < kMax; ++k) tau[k] = pred[k] = zero;
    for (int64_t t1 = g.longest; t1 > 0; t1 -= kBlock) {
        const int64_t t0 = std::max<int64_t>(t1 - kBlock, 0);
        stageIn<Tag>(g, kF, t0, t1, K, 1.0, st.in);
        for (int64_t t = t1 - 1; t >= t0; --t) {
            const std::size_t at = static_cast<std::size_t>(t - t0) * row;
            for (int32_t k = 0; k < K; ++k) f[k] = hn::Load(d, st.in + at + k * lanes);
            if (t + 1 < g.longest) {
                for (int32_t j = 0; j < K; ++j) {
                    pred[j] = carried<Fixed, Tag>(pi, K, j, f);
                    unreachable[j] = hn::Eq(pred[j], zero);
                }
                const auto atLast = hn::Eq(last, hn::Set(d, static_cast<double>(t)));
                for (int32_t k = 0; k < K; ++k) {
                    auto sum = zero;
                    for (int32_t j = 0; j < K; ++j) {
                        sum = hn::Add(sum, smoothingTerm<Tag>(hn::Mul(hn::Set(d, pi[k * K + j]), tau[j]),
                                                         pred[j], unreachable[j]));
                    }
                    next[k] = hn::Mul(sum, f[k]);
                }
                for (int32_t k = 0; k < K; ++k) tau[k] = hn::IfThenElse(atLast, f[k], next[k]);
            } else {
                for (int32_t k = 0; k < K; ++k) tau[k] = f[k];
            }
            for (int32_t k = 0; k < K; ++k) {
                hn::Store(tau[k], d, st.out + at + k * lanes);
                hn::Store(pred[k], d, st.out2 + at + k * lanes);  // G of step t + 1
            }
        }
        stageOut<Tag>(g, kTau, t0, t1, K, 0, 0, st.out, c.storeThrough);
        stageOut<Tag>(g, kG, t0, t1, K, 1, 1, st.out2, c.storeThrough);
    }
    // Row 0 of G is +0.0 once a sequence has two steps.
    for (std::size_t i = 0; i < kMaxLanes; ++i) {
        if (g.n[i] < 2) continue;
        for (int32_t k = 0; k < K; ++k) g.lane[i]->g[static_cast<int64_t>(k) * g.n[i]] = +0.0;
    }
}

template <int Fixed, class Tag>
void runGroup(const LaneChain &c, const Group &g, const Staging &st) {
    forwardGroup<Fixed, Tag>(c, g, st);
    backwardGroup<Fixed, Tag>(c, g, st);
}

// sorted: the sequences, longest first; consecutive runs of Lanes() share a
// vector.
template <class Tag>
void laneGroups(const LaneChain &c, const LaneSequence *const *sorted, std::size_t count) {
    const std::size_t lanes = laneCount<Tag>();
    const std::size_t block = static_cast<std::size_t>(kBlock) * lanes;
    // Kept from call to call on each thread: the E-step calls this for every
    // run of a few sequences, and a fresh block of this size each time costs
    // the allocator's trimming and new pages.
    thread_local hwy::AlignedFreeUniquePtr<double[]> memory;
    thread_local std::size_t capacity = 0;
    const std::size_t need = block * (3 * static_cast<std::size_t>(c.K) + 2);
    if (capacity < need) {
        memory = hwy::AllocateAligned<double>(need);
        if (!memory) {
            capacity = 0;
            throw std::bad_alloc();
        }
        capacity = need;
    }
    double *at = memory.get();
    const Staging st{at, at + block * c.K, at + 2 * block * c.K, at + 3 * block * c.K,
                     at + 3 * block * c.K + block};
    for (std::size_t first = 0; first < count; first += lanes) {
        Group g;
        for (std::size_t i = 0; i < lanes && first + i < count; ++i) {
            g.lane[i] = sorted[first + i];
            g.n[i] = g.lane[i]->n;
            g.longest = std::max(g.longest, g.n[i]);
        }
        switch (c.K) {
        case 2: runGroup<2, Tag>(c, g, st); break;
        case 3: runGroup<3, Tag>(c, g, st); break;
        case 4: runGroup<4, Tag>(c, g, st); break;
        default: runGroup<0, Tag>(c, g, st); break;
        }
    }
    if (c.storeThrough) hwy::FlushStream();  // those stores are ordered before the caller's
}

void LaneGroups(const LaneChain &c, const LaneSequence *const *sorted, std::size_t count) {
    if (c.narrow) {
        laneGroups<Narrow>(c, sorted, count);
    } else {
        laneGroups<Wide>(c, sorted, count);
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
#if HWY_ARCH_X86 && (HWY_TARGETS & HWY_SSE4)
    // Narrow lanes run the SSE4 code, in the same encoding as the scalar
    // code around them (LaneChain::narrow), where the CPU has SSE4.
    if (chain.narrow && (hwy::SupportedTargets() & HWY_SSE4) != 0) {
        N_SSE4::LaneGroups(chain, sorted, count);
        return;
    }
#endif
    HWY_DYNAMIC_DISPATCH(LaneGroups)(chain, sorted, count);
}

const char *laneTargetName() { return HWY_DYNAMIC_DISPATCH(LaneTarget)(); }

}  // namespace sarvetku::models
#endif
