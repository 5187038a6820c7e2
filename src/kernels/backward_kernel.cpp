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
#include "kernels/host_tiles-inl.h"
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

// smoothTile for step t together with predictTile for step t - 1: the
// states k .. k + V*lanes - 1 of Tau[t] and of G[t] (`predictedEarlier`,
// from F[t - 1], `earlier`) in one loop over j. The smoothing keeps the
// divider busy; the predictions' products and sums, independent of it, fill
// the other units beside the divisions instead of running apart.
template <int V>
HWY_INLINE void smoothPredictTile(const BackwardWork &w, std::int64_t k, const double *next,
                                  const double *predicted, const double *filtered,
                                  double *smoothed, const double *earlier,
                                  double *predictedEarlier) {
    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const auto zero = hn::Zero(d);
    Vec sum[V], mass[V];
    const double *columnT[V];
    const double *column[V];
    for (int v = 0; v < V; ++v) {
        sum[v] = mass[v] = zero;
        columnT[v] = tileVector(w.piT, w.K, k, v, lanes);
        column[v] = tileVector(w.pi, w.K, k, v, lanes);
    }
    for (int32_t j = 0; j < w.K; ++j) {
        const auto smoothedNext = hn::Set(d, next[j]);
        const auto prediction = hn::Set(d, predicted[j]);
        const bool unreachable = predicted[j] == 0.0;
        const auto from = hn::Set(d, earlier[j]);
        for (int v = 0; v < V; ++v) {
            const auto numerator = hn::Mul(hn::Load(d, columnT[v] + j * kRowMultiple), smoothedNext);
            sum[v] = hn::Add(sum[v], smoothingTerm(numerator, prediction, unreachable, zero));
            mass[v] = hn::Add(mass[v], hn::Mul(hn::Load(d, column[v] + j * kRowMultiple), from));
        }
    }
    for (int v = 0; v < V; ++v) {
        const std::int64_t at = k + v * lanes;
        hn::Store(hn::Mul(sum[v], hn::Load(d, filtered + at)), d, smoothed + at);
        hn::Store(mass[v], d, predictedEarlier + at);
    }
}

// Steps of a block of the blocked pass. On AVX-512 a whole tile of
// host_tiles-inl.h, so that the host columns move as tiles.
constexpr int kStepsPerBlock = kVectorRegisters == 32 ? 8 : 4;

// Tiles of one step of smoothStep and smoothPredictStep.
inline std::int64_t stepTiles(std::int64_t states, std::int64_t lanes) {
    return states / (2 * kRowMultiple) + states % (2 * kRowMultiple) / lanes;
}

// Tau[t] tile by tile; `between()` runs after each tile.
template <class Between>
void smoothStep(const BackwardWork &w, const double *next, const double *predicted,
                const double *filtered, double *smoothed, Between &&between) {
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(Tag()));
    const std::int64_t states = vectorStates(w.K, lanes);
    std::int64_t k = 0;
    for (; k + 2 * kRowMultiple <= states; k += 2 * kRowMultiple) {
        smoothTile<kTile>(w, k, next, predicted, filtered, smoothed);
        between();
    }
    for (; k < states; k += lanes) {
        smoothTile<1>(w, k, next, predicted, filtered, smoothed);
        between();
    }
}

// smoothStep for step t and, beside it, the predictions G[t] from F[t - 1].
template <class Between>
void smoothPredictStep(const BackwardWork &w, const double *next, const double *predicted,
                       const double *filtered, double *smoothed, const double *earlier,
                       double *predictedEarlier, Between &&between) {
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(Tag()));
    const std::int64_t states = vectorStates(w.K, lanes);
    std::int64_t k = 0;
    for (; k + 2 * kRowMultiple <= states; k += 2 * kRowMultiple) {
        smoothPredictTile<kTile>(w, k, next, predicted, filtered, smoothed, earlier,
                                 predictedEarlier);
        between();
    }
    for (; k < states; k += lanes) {
        smoothPredictTile<1>(w, k, next, predicted, filtered, smoothed, earlier,
                             predictedEarlier);
        between();
    }
}

// The host lines of the states c0 .. c1 - 1 of the steps kPrefetchSteps
// before first .. first + count - 1, the steps a backward pass reaches that
// much later.
HWY_INLINE void prefetchColumns(const BackwardWork &w, std::int64_t first, std::int64_t count,
                                int32_t c0, int32_t c1) {
    const std::int64_t ahead = first - kPrefetchSteps;
    prefetchSteps<false>(w.F + c0 * w.n, w.n, c1 - c0, ahead, count);
    prefetchSteps<true>(w.G + c0 * w.n, w.n, c1 - c0, ahead, count);
    prefetchSteps<true>(w.Tau + c0 * w.n, w.n, c1 - c0, ahead, count);
}

// The same for all K states.
HWY_INLINE void prefetchAhead(const BackwardWork &w, std::int64_t first, std::int64_t count) {
    prefetchColumns(w, first, count, 0, w.K);
}

// The host lines of the step kPrefetchSteps before t, spread over the steps.
HWY_INLINE void prefetchSpread(const BackwardWork &w, std::int64_t t) {
    prefetchStepSpread<false>(w.F, w.n, w.K, t - kPrefetchSteps);
    prefetchStepSpread<true>(w.G, w.n, w.K, t - kPrefetchSteps);
    prefetchStepSpread<true>(w.Tau, w.n, w.K, t - kPrefetchSteps);
}

// Any K, over blocks of gathered steps: kStepsPerBlock at a time, which
// keeps the host columns' memory traffic in small bursts that overlap the
// divisions (whole blocks of 16 or more steps were an eighth slower). The
// block's requests for the host lines kPrefetchSteps ahead are spread over
// its tiles, a few columns after each: asked for all at once, one line per
// column of three arrays, they came as a burst of 3K requests every other
// block, and at n = 1e5 the pass lost about 80 ns a step at 64 states on
// AVX3 against n = 1e3, most of it won back this way. Each
// step's smoothing runs beside the predictions the next step needs
// (smoothPredictStep), so a block [first, end) gathers F of steps first - 1
// to end - 1 (row i is F[first - 1 + i]) and forms G[first .. end - 1]
// (row i is G[first + i]); row count holds G[end], formed by the block
// before.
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
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(Tag()));
    const std::int64_t states = vectorStates(w.K, lanes);
    // G[n - 1] from F[n - 2], into row 0, whence the first block takes it.
    gatherSteps(w.F, w.n, w.K, last - 1, 1, w.padded, w.fBlock);
    for (std::int64_t k = 0; k < states; k += lanes) {
        predictTile<1>(w, k, w.fBlock, w.gBlock);
    }
    scatterSteps(w.gBlock, w.n, w.K, last, 1, w.padded, w.G);
    const auto row = [&w](double *rows, std::int64_t i) { return rows + i * w.padded; };
    for (std::int64_t end = last; end > 0;) {
        const std::int64_t count = kStepsPerBlock < end ? kStepsPerBlock : end;
        const std::int64_t first = end - count;
        // Slot s of the block's tiles asks for the lines of the states
        // K s / S .. K (s + 1) / S - 1.
        const std::int64_t slots = count * stepTiles(states, lanes);
        std::int64_t slot = 0;
        const auto between = [&]() {
            const int32_t c0 = static_cast<int32_t>(slot * w.K / slots);
            const int32_t c1 = static_cast<int32_t>((slot + 1) * w.K / slots);
            prefetchColumns(w, first, count, c0, c1);
            ++slot;
        };
        copyRow(w.gBlock, w.padded, row(w.gBlock, count));
        const std::int64_t earliest = first > 0 ? first - 1 : 0;
        if constexpr (kHostTiles) {
            gatherTiles(w.F, w.n, w.K, earliest, end - earliest, w.padded,
                        row(w.fBlock, earliest - (first - 1)));
        } else {
            gatherSteps(w.F, w.n, w.K, earliest, end - earliest, w.padded,
                        row(w.fBlock, earliest - (first - 1)));
        }
        for (std::int64_t i = count - 1; i >= 0; --i) {
            const double *next = i == count - 1 ? w.carryTau : row(w.tauBlock, i + 1);
            if (first + i > 0) {
                smoothPredictStep(w, next, row(w.gBlock, i + 1), row(w.fBlock, i + 1),
                                  row(w.tauBlock, i), row(w.fBlock, i), row(w.gBlock, i), between);
            } else {
                smoothStep(w, next, row(w.gBlock, i + 1), row(w.fBlock, i + 1),
                           row(w.tauBlock, i), between);
            }
        }
        const std::int64_t formed = first > 0 ? 0 : 1;  // G[0] is not a prediction
        if constexpr (kHostTiles) {
            scatterTiles(row(w.gBlock, formed), w.n, w.K, first + formed, count - formed,
                         w.padded, w.G);
            scatterTiles(w.tauBlock, w.n, w.K, first, count, w.padded, w.Tau);
        } else {
            scatterSteps(row(w.gBlock, formed), w.n, w.K, first + formed, count - formed,
                         w.padded, w.G);
            scatterSteps(w.tauBlock, w.n, w.K, first, count, w.padded, w.Tau);
        }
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

// Vectors of states whose running sums one loop over the states carries
// at a time: with a prediction beside each smoothing sum, four of each
// leave room for the broadcasts and the products in 16 registers.
constexpr int kRowTileVectors = 4;

// Where vector v of a row of K states starts in row 0 of a panelled K x K
// matrix, known at compile time.
template <int K>
constexpr std::int64_t vectorOffset(int v) {
    return static_cast<std::int64_t>(v) * kLanes / kRowMultiple * K * kRowMultiple +
           static_cast<std::int64_t>(v) * kLanes % kRowMultiple;
}

// smoothPredictTile with the sizes fixed at compile time, for the vectors
// v0 .. v0 + TV - 1 of the rows: Tau[t] (`smoothed`) from Tau[t + 1]
// (`next`), G[t + 1] (`predicted`) and F[t] (`filtered`), and beside it
// G[t] (`predictedEarlier`) from F[t - 1] (`earlier`). Each state's value
// is broadcast from its row in memory, which takes a load and no register
// to hold it. Without kRule every term is the plain quotient, which is what
// the 0 / 0 rule gives when no prediction is zero.
template <int K, int v0, int TV, bool kRule>
HWY_INLINE void smoothPredictRow(const double *piT, const double *pi, const double *next,
                                 const double *predicted, const double *filtered,
                                 double *smoothed, const double *earlier,
                                 double *predictedEarlier) {
    const Tag d;
    const Vec zero = hn::Zero(d);
    Vec sum[TV], mass[TV];
    for (int v = 0; v < TV; ++v) {
        sum[v] = mass[v] = zero;
    }
    eachState<K>([&](auto state) SARVETKU_ALWAYS_INLINE {
        constexpr int j = decltype(state)::value;
        const Vec smoothedNext = hn::Set(d, next[j]);
        const Vec prediction = hn::Set(d, predicted[j]);
        const Vec from = hn::Set(d, earlier[j]);
        for (int v = 0; v < TV; ++v) {
            const std::int64_t at = vectorOffset<K>(v0 + v) + j * kRowMultiple;
            const Vec numerator = hn::Mul(hn::Load(d, piT + at), smoothedNext);
            const Vec term = kRule ? smoothingTerm(numerator, prediction, predicted[j] == 0.0, zero)
                                   : hn::Div(numerator, prediction);
            sum[v] = inRegister(hn::Add(sum[v], term));
            mass[v] = inRegister(hn::Add(mass[v], hn::Mul(hn::Load(d, pi + at), from)));
        }
    });
    for (int v = 0; v < TV; ++v) {
        const std::int64_t at = (v0 + v) * kLanes;
        hn::Store(hn::Mul(sum[v], hn::Load(d, filtered + at)), d, smoothed + at);
        hn::Store(mass[v], d, predictedEarlier + at);
    }
}

// smoothPredictRow over all V vectors of the rows, kRowTileVectors at a time.
template <int K, int V, bool kRule, int v0 = 0>
HWY_INLINE void smoothPredictRows(const double *piT, const double *pi, const double *next,
                                  const double *predicted, const double *filtered,
                                  double *smoothed, const double *earlier,
                                  double *predictedEarlier) {
    constexpr int TV = V - v0 < kRowTileVectors ? V - v0 : kRowTileVectors;
    smoothPredictRow<K, v0, TV, kRule>(piT, pi, next, predicted, filtered, smoothed, earlier,
                                       predictedEarlier);
    if constexpr (v0 + TV < V) {
        smoothPredictRows<K, V, kRule, v0 + TV>(piT, pi, next, predicted, filtered, smoothed,
                                                earlier, predictedEarlier);
    }
}

// True when none of the K predictions in the row is zero.
template <int K>
HWY_INLINE bool rowReachable(const double *predicted) {
    const Tag d;
    constexpr int V = (K + kLanes - 1) / kLanes;
    Vec row[V];
    for (int v = 0; v < V; ++v) {
        row[v] = hn::Load(d, predicted + v * kLanes);
    }
    return allReachable<V>(row, K);
}

// Up to kMaxFewStates states, more than kRowTileVectors vectors a row, on
// the targets with 16 vector registers (SSE4 and SSSE3 from 9 states on):
// the sizes fixed at compile time as in registerPass, but the rows one step
// hands to the next go through memory (two rows of each, taken in turn by
// the parity of the step), each state broadcast from its row, and each
// step's smoothing runs beside the predictions of the step before it in the
// sweep, as in the blocked pass, so that their products and sums fill the
// other units beside the divisions. The same operations in the same order
// as the blocked pass.
template <int K>
void rowPass(const BackwardWork &w) {
    constexpr int V = (K + kLanes - 1) / kLanes;
    const std::int64_t last = w.n - 1;
    const auto row = [&w](double *rows, std::int64_t t) { return rows + (t & 1) * w.padded; };
    // Tau[n - 1] is F[n - 1], copied bit for bit.
    gatherSteps(w.F, w.n, K, last, 1, w.padded, row(w.tauBlock, last));
    scatterSteps(row(w.tauBlock, last), w.n, K, last, 1, w.padded, w.Tau);
    if (w.n < 2) {
        return;
    }
    for (int32_t k = 0; k < K; ++k) {
        w.G[k * w.n] = 0.0;
    }
    // G[n - 1] from F[n - 2].
    gatherSteps(w.F, w.n, K, last - 1, 1, w.padded, row(w.fBlock, last - 1));
    predictTile<V>(w, 0, row(w.fBlock, last - 1), row(w.gBlock, last));
    scatterSteps(row(w.gBlock, last), w.n, K, last, 1, w.padded, w.G);
    bool reachable = rowReachable<K>(row(w.gBlock, last));
    for (std::int64_t t = last - 1; t >= 0; --t) {
        prefetchSpread(w, t);
        // At t = 0 the predictions are formed from F[0] again and not kept:
        // G[0] is not a prediction. The row they go to held G[t + 2].
        const std::int64_t before = t > 0 ? t - 1 : 0;
        if (t > 0) {
            gatherSteps(w.F, w.n, K, before, 1, w.padded, row(w.fBlock, before));
        }
        const auto step = [&](auto rule) SARVETKU_ALWAYS_INLINE {
            smoothPredictRows<K, V, decltype(rule)::value>(
                w.piT, w.pi, row(w.tauBlock, t + 1), row(w.gBlock, t + 1), row(w.fBlock, t),
                row(w.tauBlock, t), row(w.fBlock, before), row(w.gBlock, t));
        };
        if (reachable) {
            step(std::false_type());
        } else {
            step(std::true_type());
        }
        scatterSteps(row(w.tauBlock, t), w.n, K, t, 1, w.padded, w.Tau);
        if (t > 0) {
            scatterSteps(row(w.gBlock, t), w.n, K, t, 1, w.padded, w.G);
            reachable = rowReachable<K>(row(w.gBlock, t));
        }
    }
}

// body(std::integral_constant<int, k>()) for k = kFrom, ..., kTo - 1, in
// this order, unrolled.
template <int kFrom, class Body, int... k>
HWY_INLINE void eachStateFromOf(Body &&body, std::integer_sequence<int, k...>) {
    (body(std::integral_constant<int, kFrom + k>()), ...);
}
template <int kFrom, int kTo, class Body>
HWY_INLINE void eachStateFrom(Body &&body) {
    eachStateFromOf<kFrom>(body, std::make_integer_sequence<int, kTo - kFrom>());
}

// One term of a smoothing sum; without kRule the plain quotient, which is
// what the 0 / 0 rule gives when no prediction is zero.
template <bool kRule>
HWY_INLINE Vec quotientTerm(Vec numerator, Vec prediction, bool unreachable, Vec zero) {
    return kRule ? smoothingTerm(numerator, prediction, unreachable, zero)
                 : hn::Div(numerator, prediction);
}

// The running sums a skewed step carries: the smoothing sums of the step
// being finished and the predictions being formed beside them.
template <int V>
struct SkewedSums {
    Vec sum[V];
    Vec mass[V];
};

// Up to kMaxFewStates states, three or four vectors a row on the targets
// with 16 vector registers (AVX2 from 9 states on, SSE4 and SSSE3 from 5 to
// 8), two on AVX-512 (9 to 16 states). Every term of step t needs a state
// of Tau[t + 1], so a step whose sums all end together leaves the divider
// idle while the last quotients pass through their adds, the product with F
// and into the next step's first terms. Here each smoothing sum is split
// where its last vectors of states begin (kLateVectors): a step's terms of
// the states before them (the early terms, ascending from +0.0) run in the
// step before in the sweep, as soon as that step has finished the first
// vectors of its row of Tau, and each step then finishes its sums one
// vector after another with the terms of the last vectors' states, so that
// the next step's early terms can start while its last sums are still
// dividing. Each sum keeps its order. The predictions run beside them, each
// split the same way: the early terms of G[t - 1] beside the early terms of
// step t - 1, the last ones beside the last terms of step t - 1. The rows
// one step hands to the next go through rings of rows in memory, each state
// broadcast from its row. The same operations in the same order as the
// blocked pass.
template <int K>
void skewedPass(const BackwardWork &w) {
    const Tag d;
    constexpr int V = (K + kLanes - 1) / kLanes;
    // The last half of the vectors (rounded down) finishes the sums: with
    // four vectors a row, finishing two was 6 % faster than one at K = 16
    // on AVX2, and three 6 % slower.
    constexpr int kLateVectors = V / 2;
    constexpr int kEarly = (V - kLateVectors) * kLanes;
    static_assert(V >= 2 && V <= kRowTileVectors, "the sums fit in the registers");
    const Vec zero = hn::Zero(d);
    const std::int64_t last = w.n - 1;
    const auto rowOf = [&w](double *rows, std::int64_t t) { return ringRow(rows, w.padded, t); };
    // Tau[n - 1] is F[n - 1], copied bit for bit.
    gatherSteps(w.F, w.n, K, last, 1, w.padded, rowOf(w.fBlock, last));
    copyRow(rowOf(w.fBlock, last), w.padded, rowOf(w.tauBlock, last));
    scatterSteps(rowOf(w.tauBlock, last), w.n, K, last, 1, w.padded, w.Tau);
    if (w.n < 2) {
        return;
    }
    for (int32_t k = 0; k < K; ++k) {
        w.G[k * w.n] = 0.0;
    }
    // The row of F whose predictions step t's phases form, or, where there
    // is none, a row that is read and whose predictions are not kept.
    const auto earlierRow = [&](std::int64_t t) { return rowOf(w.fBlock, t >= 0 ? t : 0); };
    const auto gather = [&](std::int64_t t) {
        if (t >= 0) {
            gatherSteps(w.F, w.n, K, t, 1, w.padded, rowOf(w.fBlock, t));
        }
    };
    gather(last - 1);
    gather(last - 2);
    // G[n - 1] from F[n - 2].
    predictTile<V>(w, 0, rowOf(w.fBlock, last - 1), rowOf(w.gBlock, last));
    scatterSteps(rowOf(w.gBlock, last), w.n, K, last, 1, w.padded, w.G);
    SkewedSums<V> s;
    // The early terms of step t - 1 from Tau[t] and G[t], and beside them
    // the first terms of the predictions G[t - 1] from F[t - 2].
    const auto early = [&](std::int64_t t, auto rule) SARVETKU_ALWAYS_INLINE {
        constexpr bool kRule = decltype(rule)::value;
        const double *next = rowOf(w.tauBlock, t);
        const double *predicted = rowOf(w.gBlock, t);
        const double *from = earlierRow(t - 2);
        for (int v = 0; v < V; ++v) {
            s.sum[v] = s.mass[v] = zero;
        }
        eachStateFrom<0, kEarly>([&](auto state) SARVETKU_ALWAYS_INLINE {
            constexpr int j = decltype(state)::value;
            const Vec smoothedNext = hn::Set(d, next[j]);
            const Vec prediction = hn::Set(d, predicted[j]);
            const Vec earlier = hn::Set(d, from[j]);
            for (int v = 0; v < V; ++v) {
                const std::int64_t at = vectorOffset<K>(v) + j * kRowMultiple;
                const Vec numerator = hn::Mul(hn::Load(d, w.piT + at), smoothedNext);
                s.sum[v] = inRegister(hn::Add(
                    s.sum[v], quotientTerm<kRule>(numerator, prediction, predicted[j] == 0.0, zero)));
                s.mass[v] =
                    inRegister(hn::Add(s.mass[v], hn::Mul(hn::Load(d, w.pi + at), earlier)));
            }
        });
    };
    // The last terms of step t's sums from Tau[t + 1] and G[t + 1], one
    // vector after another, then its row of Tau; beside them the last
    // terms of the predictions G[t] from F[t - 1], then their row.
    const auto finish = [&](std::int64_t t, auto rule) SARVETKU_ALWAYS_INLINE {
        constexpr bool kRule = decltype(rule)::value;
        const double *next = rowOf(w.tauBlock, t + 1);
        const double *predicted = rowOf(w.gBlock, t + 1);
        const double *filtered = rowOf(w.fBlock, t);
        const double *from = earlierRow(t - 1);
        double *smoothed = rowOf(w.tauBlock, t);
        double *predictions = rowOf(w.gBlock, t);
        eachState<V>([&](auto vector) SARVETKU_ALWAYS_INLINE {
            constexpr int v = decltype(vector)::value;
            eachStateFrom<kEarly, K>([&](auto state) SARVETKU_ALWAYS_INLINE {
                constexpr int j = decltype(state)::value;
                const std::int64_t at = vectorOffset<K>(v) + j * kRowMultiple;
                const Vec numerator = hn::Mul(hn::Load(d, w.piT + at), hn::Set(d, next[j]));
                s.sum[v] = inRegister(hn::Add(
                    s.sum[v], quotientTerm<kRule>(numerator, hn::Set(d, predicted[j]),
                                                  predicted[j] == 0.0, zero)));
                s.mass[v] = inRegister(hn::Add(
                    s.mass[v], hn::Mul(hn::Load(d, w.pi + at), hn::Set(d, from[j]))));
            });
            hn::Store(hn::Mul(s.sum[v], hn::Load(d, filtered + v * kLanes)), d,
                      smoothed + v * kLanes);
            hn::Store(s.mass[v], d, predictions + v * kLanes);
        });
    };
    bool reachableNext = rowReachable<K>(rowOf(w.gBlock, last));
    if (reachableNext) {
        early(last, std::false_type());
    } else {
        early(last, std::true_type());
    }
    for (std::int64_t t = last - 1; t >= 0; --t) {
        prefetchSpread(w, t);
        gather(t - 2);
        if (reachableNext) {
            finish(t, std::false_type());
        } else {
            finish(t, std::true_type());
        }
        scatterSteps(rowOf(w.tauBlock, t), w.n, K, t, 1, w.padded, w.Tau);
        if (t == 0) {
            break;
        }
        scatterSteps(rowOf(w.gBlock, t), w.n, K, t, 1, w.padded, w.G);
        reachableNext = rowReachable<K>(rowOf(w.gBlock, t));
        if (reachableNext) {
            early(t, std::false_type());
        } else {
            early(t, std::true_type());
        }
    }
}

// So few states that vector lanes would mostly idle (kPlainDoubles): each
// state's value is a plain double, the sizes are fixed at compile time, each
// step's rows live in local variables and the host columns are read and
// written in place.
// The same operations in the same order as the blocked pass.
template <int K>
void smallPass(const BackwardWork &w) {
    // On the scalar target from 5 states on, a step whose predictions are
    // all non-zero takes the plain quotients, which is what the 0 / 0 rule
    // gives then: without the rule's compare and branch in every term the
    // step is about half the instructions and its divisions no longer wait
    // behind them (8 states: 115 ns a step before, 72 after). With 4 or
    // fewer states the check costs as much as it saves.
    constexpr bool kPlainQuotients = kLanes == 1 && K > 4;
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
        bool reachable = kPlainQuotients;
        for (int k = 0; k < K && reachable; ++k) {
            reachable = predicted[k] != 0.0;
        }
        if (reachable) {
            for (int k = 0; k < K; ++k) {
                double sum = 0.0;
                for (int j = 0; j < K; ++j) {
                    sum += pi[k][j] * next[j] / predicted[j];
                }
                smoothed[k] = sum * filtered[k];
            }
        } else {
            for (int k = 0; k < K; ++k) {
                double sum = 0.0;
                for (int j = 0; j < K; ++j) {
                    sum += smoothingTerm(pi[k][j] * next[j], predicted[j], predicted[j] == 0.0,
                                         0.0);
                }
                smoothed[k] = sum * filtered[k];
            }
        }
        for (int k = 0; k < K; ++k) {
            next[k] = smoothed[k];
            w.Tau[t + k * n] = smoothed[k];
        }
    }
}

// The pass for K states, 1 <= K <= kMaxFewStates. On the targets with 16
// vector registers a row of one or two vectors stays in registers, on
// AVX-512 a row of one (two take the skewed pass: at 16 states its medians
// were 2-4 ns a step lower under load); the scalar target from 9 states on
// takes the blocked pass, whose loops over the states the compiler runs two
// at a time in its 128-bit registers.
template <int K>
void fewStatesPass(const BackwardWork &w) {
    constexpr int V = (K + kLanes - 1) / kLanes;
    if constexpr (kPlainDoubles<K>) {
        smallPass<K>(w);
    } else if constexpr (kVectorRegisters == 16 && kLanes == 1) {
        blockedPass(w);
    } else if constexpr (kVectorRegisters == 16 && V > kRowTileVectors) {
        rowPass<K>(w);
    } else if constexpr ((kVectorRegisters == 16 && V > 2) ||
                         (kVectorRegisters == 32 && kLanes == 8 && V == 2)) {
        skewedPass<K>(w);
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
