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
#include "kernels/few_states.h"
#include "kernels/host_columns.h"
#include "kernels/panels.h"
#include "kernels/state_vectors-inl.h"
#include "likelihood/smoothing_term-inl.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Vectors of states processed together: two panels of 8 states, whose
// independent running sums in flight hide the latency of each add and keep
// the divider busy.
constexpr int kTile = 2 * kPanelVectors;


// predicted[k] = running sum over l of Pi[l][k] * filtered[l], for states
// k .. k + V*lanes - 1.
template <int V>
HWY_INLINE void predictTile(const BackwardWork &w, std::int64_t k, const double *filtered,
                            double *predicted) {
    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    decltype(hn::Zero(d)) mass[V];
    for (int v = 0; v < V; ++v) {
        mass[v] = hn::Zero(d);
    }
    const double *column[V];
    for (int v = 0; v < V; ++v) {
        column[v] = tileVector(w.pi, w.K, k, v, lanes);
    }
    for (int32_t l = 0; l < w.K; ++l) {
        const auto from = hn::Set(d, filtered[l]);
        for (int v = 0; v < V; ++v) {
            const auto transition = hn::Load(d, column[v] + l * kRowMultiple);
            mass[v] = hn::Add(mass[v], hn::Mul(transition, from));
        }
    }
    for (int v = 0; v < V; ++v) {
        hn::Store(mass[v], d, predicted + k + v * lanes);
    }
}

// smoothed[k] = (running sum over j of the smoothing term of
// Pi[k][j] * next[j] over predicted[j]) * filtered[k], for states
// k .. k + V*lanes - 1 (likelihood/smoothing_term-inl.h: an unreachable
// state's 0 / 0 adds nothing).
template <int V>
HWY_INLINE void smoothTile(const BackwardWork &w, std::int64_t k, const double *next,
                           const double *predicted, const double *filtered,
                           double *smoothed) {
    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const auto zero = hn::Zero(d);
    decltype(hn::Zero(d)) sum[V];
    for (int v = 0; v < V; ++v) {
        sum[v] = hn::Zero(d);
    }
    const double *column[V];
    for (int v = 0; v < V; ++v) {
        column[v] = tileVector(w.piT, w.K, k, v, lanes);
    }
    for (int32_t j = 0; j < w.K; ++j) {
        const auto smoothedNext = hn::Set(d, next[j]);
        const auto prediction = hn::Set(d, predicted[j]);
        const bool unreachable = predicted[j] == 0.0;
        for (int v = 0; v < V; ++v) {
            const auto transition = hn::Load(d, column[v] + j * kRowMultiple);
            const auto numerator = hn::Mul(transition, smoothedNext);
            sum[v] = hn::Add(sum[v], smoothingTerm(numerator, prediction, unreachable, zero));
        }
    }
    for (int v = 0; v < V; ++v) {
        const std::int64_t at = k + v * lanes;
        hn::Store(hn::Mul(sum[v], hn::Load(d, filtered + at)), d, smoothed + at);
    }
}

// The predictions of a block's steps, kPredictedSteps at a time: each
// vector of transitions loaded once serves that many steps, which at large
// K (a transition matrix beyond the first-level cache) divides its traffic
// from the second-level cache by as much.
constexpr int kPredictedSteps = 4;

template <int S>
HWY_INLINE void predictSteps(const BackwardWork &w, std::int64_t i, std::int64_t k) {
    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    Vec mass[S][kTile];
    for (int s = 0; s < S; ++s) {
        for (int v = 0; v < kTile; ++v) {
            mass[s][v] = hn::Zero(d);
        }
    }
    const double *column[kTile];
    for (int v = 0; v < kTile; ++v) {
        column[v] = tileVector(w.pi, w.K, k, v, lanes);
    }
    const double *filtered = w.fBlock + i * w.padded;
    for (int32_t l = 0; l < w.K; ++l) {
        Vec transition[kTile];
        for (int v = 0; v < kTile; ++v) {
            transition[v] = hn::Load(d, column[v] + l * kRowMultiple);
        }
        for (int s = 0; s < S; ++s) {
            const auto from = hn::Set(d, filtered[s * w.padded + l]);
            for (int v = 0; v < kTile; ++v) {
                mass[s][v] = hn::Add(mass[s][v], hn::Mul(transition[v], from));
            }
        }
    }
    for (int s = 0; s < S; ++s) {
        for (int v = 0; v < kTile; ++v) {
            hn::Store(mass[s][v], d, w.gBlock + (i + s) * w.padded + k + v * lanes);
        }
    }
}

void predictBlock(const BackwardWork &w, std::int64_t count) {
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(Tag()));
    const std::int64_t states = vectorStates(w.K, lanes);
    std::int64_t tiled = 0;
    for (; tiled + 2 * kRowMultiple <= states; tiled += 2 * kRowMultiple) {
        std::int64_t i = 0;
        for (; i + kPredictedSteps <= count; i += kPredictedSteps) {
            predictSteps<kPredictedSteps>(w, i, tiled);
        }
        for (; i < count; ++i) {
            predictSteps<1>(w, i, tiled);
        }
    }
    for (std::int64_t i = 0; i < count; ++i) {
        for (std::int64_t k = tiled; k < states; k += lanes) {
            predictTile<1>(w, k, w.fBlock + i * w.padded, w.gBlock + i * w.padded);
        }
    }
}

void smoothStep(const BackwardWork &w, const double *next, const double *predicted,
                const double *filtered, double *smoothed) {
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(Tag()));
    const std::int64_t states = vectorStates(w.K, lanes);
    std::int64_t k = 0;
    for (; k + 2 * kRowMultiple <= states; k += 2 * kRowMultiple) {
        smoothTile<kTile>(w, k, next, predicted, filtered, smoothed);
    }
    for (; k < states; k += lanes) {
        smoothTile<1>(w, k, next, predicted, filtered, smoothed);
    }
}

// The host lines of the steps kPrefetchSteps before first .. first + count - 1,
// the steps a backward pass reaches that much later.
HWY_INLINE void prefetchAhead(const BackwardWork &w, std::int64_t first, std::int64_t count) {
    prefetchSteps<false>(w.F, w.n, w.K, first - kPrefetchSteps, count);
    prefetchSteps<true>(w.G, w.n, w.K, first - kPrefetchSteps, count);
    prefetchSteps<true>(w.Tau, w.n, w.K, first - kPrefetchSteps, count);
}

// Any K, over blocks of gathered steps: kPredictedSteps at a time, which
// keeps the host columns' memory traffic in small bursts that overlap the
// divisions (whole blocks of 16 or more steps were an eighth slower).
void blockedPass(const BackwardWork &w) {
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
        const std::int64_t count = kPredictedSteps < end ? kPredictedSteps : end;
        const std::int64_t first = end - count;
        prefetchAhead(w, first, count);
        gatherSteps(w.F, w.n, w.K, first, count, w.padded, w.fBlock);
        // The predictions depend on F alone: formed for the whole block first,
        // they stay off the step-to-step chain of Tau, which then keeps the
        // divider busy.
        predictBlock(w, count);
        for (std::int64_t i = count - 1; i >= 0; --i) {
            const double *next = i == count - 1 ? w.carryTau : w.tauBlock + (i + 1) * w.padded;
            smoothStep(w, next, w.gBlock + i * w.padded, w.fBlock + i * w.padded,
                       w.tauBlock + i * w.padded);
        }
        scatterSteps(w.gBlock, w.n, w.K, first + 1, count, w.padded, w.G);
        scatterSteps(w.tauBlock, w.n, w.K, first, count, w.padded, w.Tau);
        copyRow(w.tauBlock, w.padded, w.carryTau);
        end = first;
    }
}

// True when every one of the K predictions in `predicted` is non-zero, so
// that no term of the step's smoothing sums needs the 0 / 0 rule.
template <int V>
HWY_INLINE bool allReachable(const Vec *predicted, int32_t K) {
    const Tag d;
    const Vec zero = hn::Zero(d);
    auto unreachable = hn::FirstN(d, 0);
    for (int v = 0; v < V; ++v) {
        const int32_t states = K - v * kLanes;
        unreachable = hn::Or(unreachable, hn::And(hn::Eq(predicted[v], zero),
                                                  hn::FirstN(d, static_cast<size_t>(states))));
    }
    return hn::AllFalse(d, unreachable);
}

// Tau[t] from Tau[t + 1] (`next`), G[t + 1] (`predicted`) and F[t], each row
// held as V vectors; with kRule the 0 / 0 terms of unreachable states add
// nothing (likelihood/smoothing_term-inl.h), without it every term is the
// plain quotient, which is what the rule gives when no prediction is zero.
template <int K, int V, bool kRule>
HWY_INLINE void smoothInRegisters(const double *const *piT, const Vec *next,
                                  const Vec *predicted, const double *filtered,
                                  Vec *smoothed) {
    const Tag d;
    const Vec zero = hn::Zero(d);
    Vec sum[V];
    for (int v = 0; v < V; ++v) {
        sum[v] = zero;
    }
    eachState<K>([&](auto state) {
        constexpr int j = decltype(state)::value;
        const Vec smoothedNext = stateInAllLanes<j>(next);
        const Vec prediction = stateInAllLanes<j>(predicted);
        for (int v = 0; v < V; ++v) {
            const Vec numerator = hn::Mul(hn::Load(d, piT[v] + j * kRowMultiple), smoothedNext);
            const Vec term =
                kRule ? smoothingTerm(numerator, prediction, hn::GetLane(prediction) == 0.0, zero)
                      : hn::Div(numerator, prediction);
            sum[v] = hn::Add(sum[v], term);
        }
    });
    for (int v = 0; v < V; ++v) {
        smoothed[v] = hn::Mul(sum[v], hn::Load(d, filtered + v * kLanes));
    }
}

// Up to kMaxFewStates states: the step-to-step chain is the bound, so the
// number of states is fixed at compile time and the row of Tau that one
// step hands to the next stays in registers, each state's value taken in
// every lane where a term needs it. The predictions depend on F alone and
// run ahead of the chain. The same operations in the same order as the
// blocked pass.
template <int K>
void registerPass(const BackwardWork &w) {
    const Tag d;
    constexpr int V = (K + kLanes - 1) / kLanes;
    const std::int64_t last = w.n - 1;
    // Tau[n - 1] is F[n - 1], copied bit for bit.
    gatherSteps(w.F, w.n, K, last, 1, w.padded, w.carryTau);
    scatterSteps(w.carryTau, w.n, K, last, 1, w.padded, w.Tau);
    if (w.n < 2) {
        return;
    }
    for (int32_t k = 0; k < K; ++k) {
        w.G[k * w.n] = 0.0;
    }
    const double *pi[V];
    const double *piT[V];
    Vec next[V];
    for (int v = 0; v < V; ++v) {
        pi[v] = tileVector(w.pi, K, 0, v, kLanes);
        piT[v] = tileVector(w.piT, K, 0, v, kLanes);
        next[v] = hn::Load(d, w.carryTau + v * kLanes);
    }
    for (std::int64_t end = last; end > 0;) {
        const std::int64_t count = kStepsInFlight < end ? kStepsInFlight : end;
        const std::int64_t first = end - count;
        prefetchAhead(w, first, count);
        gatherSteps(w.F, w.n, K, first, count, w.padded, w.fBlock);
        for (std::int64_t i = count - 1; i >= 0; --i) {
            const double *filtered = w.fBlock + i * w.padded;
            Vec predicted[V];
            for (int v = 0; v < V; ++v) {
                predicted[v] = hn::Zero(d);
            }
            eachState<K>([&](auto state) {
                constexpr int l = decltype(state)::value;
                const Vec from = hn::Set(d, filtered[l]);
                for (int v = 0; v < V; ++v) {
                    predicted[v] = hn::Add(
                        predicted[v], hn::Mul(hn::Load(d, pi[v] + l * kRowMultiple), from));
                }
            });
            Vec smoothed[V];
            if (allReachable<V>(predicted, K)) {
                smoothInRegisters<K, V, false>(piT, next, predicted, filtered, smoothed);
            } else {
                smoothInRegisters<K, V, true>(piT, next, predicted, filtered, smoothed);
            }
            for (int v = 0; v < V; ++v) {
                hn::Store(predicted[v], d, w.gBlock + i * w.padded + v * kLanes);
                hn::Store(smoothed[v], d, w.tauBlock + i * w.padded + v * kLanes);
                next[v] = smoothed[v];
            }
        }
        scatterSteps(w.gBlock, w.n, K, first + 1, count, w.padded, w.G);
        scatterSteps(w.tauBlock, w.n, K, first, count, w.padded, w.Tau);
        end = first;
    }
}

// So few states that vector lanes would mostly idle (kPlainDoubles): each
// state's value is a plain double, the sizes are fixed at compile time, each
// step's rows live in local variables and the host columns are read and
// written in place.
// The same operations in the same order as the blocked pass.
template <int K>
void smallPass(const BackwardWork &w) {
    const std::int64_t n = w.n;
    double pi[K][K];
    double next[K];
    for (int l = 0; l < K; ++l) {
        for (int k = 0; k < K; ++k) {
            pi[l][k] = w.pi[panelIndex(K, l, k)];
        }
    }
    for (int k = 0; k < K; ++k) {
        next[k] = w.F[(n - 1) + k * n];
        w.Tau[(n - 1) + k * n] = next[k];
    }
    if (n < 2) {
        return;
    }
    for (int k = 0; k < K; ++k) {
        w.G[k * n] = 0.0;
    }
    for (std::int64_t t = n - 2; t >= 0; --t) {
        double filtered[K], predicted[K], smoothed[K];
        for (int k = 0; k < K; ++k) {
            filtered[k] = w.F[t + k * n];
        }
        for (int k = 0; k < K; ++k) {
            double mass = 0.0;
            for (int l = 0; l < K; ++l) {
                mass += pi[l][k] * filtered[l];
            }
            predicted[k] = mass;
            w.G[(t + 1) + k * n] = mass;
        }
        for (int k = 0; k < K; ++k) {
            double sum = 0.0;
            for (int j = 0; j < K; ++j) {
                sum += smoothingTerm(pi[k][j] * next[j], predicted[j], predicted[j] == 0.0, 0.0);
            }
            smoothed[k] = sum * filtered[k];
        }
        for (int k = 0; k < K; ++k) {
            next[k] = smoothed[k];
            w.Tau[t + k * n] = smoothed[k];
        }
    }
}

// The pass for K states, 1 <= K <= kMaxFewStates.
template <int K>
void fewStatesPass(const BackwardWork &w) {
    if constexpr (kPlainDoubles<K>) {
        smallPass<K>(w);
    } else {
        registerPass<K>(w);
    }
}

void BackwardPass(const BackwardWork &w) {
    byNumberOfStates(
        w.K, [&](auto states) { fewStatesPass<decltype(states)::value>(w); },
        [&] { blockedPass(w); });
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
