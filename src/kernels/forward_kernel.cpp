// Compiled once per vector target by Highway's foreach_target; the widest
// target the CPU supports is chosen at run time. Vectors run across states
// only: every running sum keeps its order (ascending from +0.0), products and
// quotients are the same IEEE operations as in the inner steps, and no fused
// multiply-add is used.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/forward_kernel.cpp"
#include <type_traits>

#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "kernels/few_states.h"
#include "kernels/forward_kernel.h"
#include "kernels/host_columns.h"
#include "kernels/host_tiles-inl.h"
#include "kernels/panels.h"
#include "kernels/state_vectors-inl.h"
#include "likelihood/param_b_weight-inl.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Vectors of states processed together at least: two panels of 8 states.
constexpr int kTile = 2 * kPanelVectors;

// Which recursions a pass of the blocked kernel runs: the filter and the
// likelihood under Pi as passed share one transition matrix; the likelihood
// under ParamB has its own. Run apart, each pass keeps one K x K matrix in
// the cache instead of two.
enum class Recursions { FilterAndScaled, ParamB };

// Vectors of states per tile of a pass: enough independent running sums in
// flight (two per vector in the first pass, one in the second) to hide the
// latency of each add, since one tile's sums over all K source states are
// too long for the processor to overlap with the next tile's. The ParamB
// pass's tiles are at most 32 states wide: its weights' sum over one tile
// then runs beside the next tile's masses, where a tile of 64 states (8
// vectors on AVX3) left all of it after the step's last mass.
constexpr int tileVectors(Recursions run) {
    constexpr int kParamBVectors = 32 / kLanes < 8 ? 32 / kLanes : 8;
    return run == Recursions::ParamB ? (kTile > kParamBVectors ? kTile : kParamBVectors)
                                     : (kTile > 4 ? kTile : 4);
}

// The unnormalised weights of states k .. k + V*lanes - 1 of one step of the
// pass's recursions. At step 0 the masses are the initial vectors (prevF
// and prevA are null); afterwards the mass of state k is the running sum over l of
// Pi[l][k] * prev[l].
template <int V, Recursions kRun>
HWY_INLINE void tileWeights(const ForwardWork &w, std::int64_t k, const double *phi,
                            const double *prevF, const double *prevA, const double *prevB) {
    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    constexpr bool kParamB = kRun == Recursions::ParamB;
    Vec massF[V], massA[V], massB[V];
    if (prevA == nullptr) {
        for (int v = 0; v < V; ++v) {
            massF[v] = massA[v] = hn::Load(d, w.init + k + v * lanes);
            massB[v] = hn::Load(d, w.initB + k + v * lanes);
        }
    } else {
        for (int v = 0; v < V; ++v) {
            massF[v] = massA[v] = massB[v] = hn::Zero(d);
        }
        // The tile lies within one wide panel, whose rows are `stride` apart.
        const std::int64_t width = kParamB ? w.piBPanel : w.piPanel;
        const std::int64_t panel = k / width;
        const std::int64_t stride = widePanelStates(w.padded, width, panel);
        const double *first = (kParamB ? w.piB : w.pi) + panel * width * w.K + (k - panel * width);
        const double *column[V];
        for (int v = 0; v < V; ++v) {
            column[v] = first + v * lanes;
        }
        for (int32_t l = 0; l < w.K; ++l) {
            if (kParamB) {
                const auto fromB = hn::Set(d, prevB[l]);
                for (int v = 0; v < V; ++v) {
                    const auto transitionB = hn::Load(d, column[v] + l * stride);
                    massB[v] = hn::Add(massB[v], hn::Mul(transitionB, fromB));
                }
            } else {
                const auto fromF = hn::Set(d, prevF[l]);
                const auto fromA = hn::Set(d, prevA[l]);
                for (int v = 0; v < V; ++v) {
                    const auto transition = inRegister(hn::Load(d, column[v] + l * stride));
                    massF[v] = hn::Add(massF[v], hn::Mul(transition, fromF));
                    massA[v] = hn::Add(massA[v], hn::Mul(transition, fromA));
                }
            }
        }
    }
    for (int v = 0; v < V; ++v) {
        const std::int64_t at = k + v * lanes;
        const auto emission = hn::Load(d, phi + at);
        if (kParamB) {
            const auto weightB = paramBWeight(
                hn::Load(d, w.root + at), hn::Mul(massB[v], emission), hn::Load(d, w.bracket + at));
            hn::Store(weightB, d, w.weightB + at);
        } else {
            hn::Store(hn::Mul(massF[v], emission), d, w.weightF + at);
            hn::Store(hn::Mul(massA[v], emission), d, w.weightA + at);
        }
    }
}

// The running sums of one step's weights, over states in ascending order
// from +0.0: F and A in the first pass, B in the second.
struct StepSums {
    double F = 0.0;
    double A = 0.0;
    double B = 0.0;
};

// Adds the weights of states from .. to - 1 (as far as K) to the sums.
template <Recursions kRun>
HWY_INLINE void addWeights(const ForwardWork &w, std::int64_t from, std::int64_t to,
                           StepSums &sums) {
    const std::int64_t end = to < w.K ? to : w.K;
    for (std::int64_t k = from; k < end; ++k) {
        if (kRun == Recursions::ParamB) {
            sums.B += w.weightB[k];
        } else {
            sums.F += w.weightF[k];
            sums.A += w.weightA[k];
        }
    }
}

// The weights of step t and their sums. Each tile's weights join the sums
// as soon as they are formed, so that the sums' chain of K adds runs beside
// the next tiles' masses instead of after all of them.
template <Recursions kRun>
StepSums stepWeights(const ForwardWork &w, const double *phi, const double *prevF,
                     const double *prevA, const double *prevB) {
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(Tag()));
    const std::int64_t states = vectorStates(w.K, lanes);
    constexpr int kVectors = tileVectors(kRun);
    StepSums sums;
    std::int64_t k = 0;
    for (; k + kVectors * lanes <= states; k += kVectors * lanes) {
        tileWeights<kVectors, kRun>(w, k, phi, prevF, prevA, prevB);
        addWeights<kRun>(w, k, k + kVectors * lanes, sums);
    }
    for (; k + kRowMultiple <= states; k += kRowMultiple) {
        tileWeights<kPanelVectors, kRun>(w, k, phi, prevF, prevA, prevB);
        addWeights<kRun>(w, k, k + kRowMultiple, sums);
    }
    for (; k < states; k += lanes) {
        tileWeights<1, kRun>(w, k, phi, prevF, prevA, prevB);
        addWeights<kRun>(w, k, k + lanes, sums);
    }
    return sums;
}

// Normalises the weights of step t: F by true division, the likelihood rows
// by multiplication with the stored reciprocal of their sums.
template <Recursions kRun>
void normaliseStep(const ForwardWork &w, std::int64_t t, const StepSums &sums, double *rowF) {
    const Tag d;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const std::int64_t states = vectorStates(w.K, lanes);
    if (kRun == Recursions::ParamB) {
        const double reciprocalB = 1.0 / sums.B;
        w.InvScaleB[t] = reciprocalB;
        const auto scaleB = hn::Set(d, reciprocalB);
        for (std::int64_t k = 0; k < states; k += lanes) {
            hn::Store(hn::Mul(hn::Load(d, w.weightB + k), scaleB), d, w.carryB + k);
        }
        return;
    }
    const double reciprocalA = 1.0 / sums.A;
    w.InvScale[t] = reciprocalA;
    const auto normaliserF = hn::Set(d, sums.F);
    const auto scaleA = hn::Set(d, reciprocalA);
    for (std::int64_t k = 0; k < states; k += lanes) {
        hn::Store(hn::Div(hn::Load(d, w.weightF + k), normaliserF), d, rowF + k);
        hn::Store(hn::Mul(hn::Load(d, w.weightA + k), scaleA), d, w.carryA + k);
    }
}

// The steps first .. first + count - 1 of one pass, from the gathered block.
template <Recursions kRun>
void blockSteps(const ForwardWork &w, std::int64_t first, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t t = first + i;
        const double *previous =
            t == 0 ? nullptr : (i == 0 ? w.carryF : w.fBlock + (i - 1) * w.padded);
        const StepSums sums =
            stepWeights<kRun>(w, w.phiBlock + i * w.padded, previous,
                              t == 0 ? nullptr : w.carryA, t == 0 ? nullptr : w.carryB);
        normaliseStep<kRun>(w, t, sums, w.fBlock + i * w.padded);
    }
}

// The largest pair of transition matrices that the blocked pass runs block
// by block, both passes over each gathered block (a quarter of the
// second-level cache: 2 x 128 KiB, K up to 128). Each matrix is then read
// back from that cache once per block of steps, and the block of Phi is
// gathered once instead of twice. Larger pairs would crowd that cache, and
// each pass then runs over all the steps by itself.
constexpr std::int64_t kInterleavedMatrixBytes = 128 * 1024;

// Any K, over blocks of gathered steps; the passes given, in order, over
// each block.
template <Recursions... kRuns>
void blockedPass(const ForwardWork &w) {
    constexpr bool kFilter = ((kRuns == Recursions::FilterAndScaled) || ...);
    for (std::int64_t first = 0; first < w.n; first += w.block) {
        const std::int64_t count = w.block < w.n - first ? w.block : w.n - first;
        // The next block's lines are on their way while this block runs.
        prefetchSteps<false>(w.Phi, w.n, w.K, first + w.block, w.block);
        if (kFilter) {
            prefetchSteps<true>(w.F, w.n, w.K, first + w.block, w.block);
        }
        if constexpr (kHostTiles) {
            gatherTiles(w.Phi, w.n, w.K, first, count, w.padded, w.phiBlock);
        } else {
            gatherSteps(w.Phi, w.n, w.K, first, count, w.padded, w.phiBlock);
        }
        (blockSteps<kRuns>(w, first, count), ...);
        if (kFilter) {
            if constexpr (kHostTiles) {
                scatterTiles(w.fBlock, w.n, w.K, first, count, w.padded, w.F);
            } else {
                scatterSteps(w.fBlock, w.n, w.K, first, count, w.padded, w.F);
            }
            copyRow(w.fBlock + (count - 1) * w.padded, w.padded, w.carryF);
        }
    }
}

// Each pass keeps a single K x K matrix in the cache when the pair is large.
void blockedPasses(const ForwardWork &w) {
    if (static_cast<std::int64_t>(w.K) * w.padded * static_cast<std::int64_t>(sizeof(double)) <=
        kInterleavedMatrixBytes) {
        blockedPass<Recursions::FilterAndScaled, Recursions::ParamB>(w);
    } else {
        blockedPass<Recursions::FilterAndScaled>(w);
        blockedPass<Recursions::ParamB>(w);
    }
}

// 4 to 7 states (from 8 on, interleavedPass): the step-to-step chain is the
// bound, so the number of states is fixed at compile time and every row of
// a step lives in registers, from the weights through their sums to the
// next step's masses. The sums and the carried rows are taken as each
// state's value in every lane, so no row goes through memory between one
// step and the next.
// Each recursion alternates a phase bound by latency (its weights' running
// sum and the division) with one bound by throughput (the K x K masses), so
// the ParamB recursion runs half a step behind the other two: its masses
// are issued beside their sums and its sum beside their masses, and the few
// hundred instructions the processor can look ahead always hold both kinds
// of work (not below 8 states on 128-bit vectors: kLagB). Every recursion
// keeps its own operations in their order, the same as in the blocked pass.
template <int K>
void registerPass(const ForwardWork &w) {
    const Tag d;
    constexpr int V = (K + kLanes - 1) / kLanes;
    // The ParamB recursion carries its row to the next step's masses either
    // as its weights in every lane, kept from their sum, times the
    // reciprocal (one lane move less on its chain; affordable in registers
    // when a row is one vector), or as the normalised row, taken state by
    // state. Both are the same products.
    constexpr bool kKeepB = V == 1;
    // With one 128-bit vector a step the few states' sums are short, and
    // running ParamB half a step behind costs more in moves between
    // registers than the overlap gains.
    constexpr bool kLagB = kLanes > 2 || K >= 8;
    Vec root[V], bracket[V], massF[V], massA[V], massB[V], normalB[V];
    Vec eachB[kKeepB ? K : 1];
    Vec lastReciprocalB = hn::Zero(d);
    for (int v = 0; v < V; ++v) {
        root[v] = hn::Load(d, w.root + v * kLanes);
        bracket[v] = hn::Load(d, w.bracket + v * kLanes);
        massF[v] = massA[v] = hn::Load(d, w.init + v * kLanes);
        massB[v] = hn::Load(d, w.initB + v * kLanes);
        normalB[v] = hn::Zero(d);  // read from step 1 on, once written
    }
    const double *pi[V];
    const double *piB[V];
    for (int v = 0; v < V; ++v) {
        pi[v] = tileVector(w.pi, K, 0, v, kLanes);
        piB[v] = tileVector(w.piB, K, 0, v, kLanes);
    }
    const Vec one = hn::Set(d, 1.0);
    for (std::int64_t t = 0; t < w.n && t < kAheadSteps; ++t) {
        gatherSteps(w.Phi, w.n, K, t, 1, w.padded, ringRow(w.phiBlock, w.padded, t));
    }
    for (std::int64_t first = 0; first < w.n; first += kStepsInFlight) {
        const std::int64_t count = kStepsInFlight < w.n - first ? kStepsInFlight : w.n - first;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t ahead = first + i + kAheadSteps;
            if (ahead < w.n) {
                gatherSteps(w.Phi, w.n, K, ahead, 1, w.padded, ringRow(w.phiBlock, w.padded, ahead));
            }
            const std::int64_t t = first + i;
            const double *phi = ringRow(w.phiBlock, w.padded, t);
            Vec emission[V], weightF[V], weightA[V];
            for (int v = 0; v < V; ++v) {
                emission[v] = hn::Load(d, phi + v * kLanes);
                weightF[v] = hn::Mul(massF[v], emission[v]);
                weightA[v] = hn::Mul(massA[v], emission[v]);
            }
            // The filter and the InvScale recursion: sums and divisions of step t.
            Vec sumF = hn::Zero(d), sumA = hn::Zero(d);
            Vec eachA[K];
            eachState<K>([&](auto state) {
                constexpr int k = decltype(state)::value;
                eachA[k] = stateInAllLanes<k>(weightA);
                sumF = hn::Add(sumF, stateInAllLanes<k>(weightF));
                sumA = hn::Add(sumA, eachA[k]);
            });
            const Vec reciprocalA = hn::Div(one, sumA);
            w.InvScale[t] = hn::GetLane(reciprocalA);
            Vec f[V];
            for (int v = 0; v < V; ++v) {
                f[v] = hn::Div(weightF[v], sumF);
                hn::Store(f[v], d, w.fBlock + i * w.padded + v * kLanes);
            }
            // The ParamB recursion's masses from its normalised row of the
            // step before.
            const auto massesB = [&]() SARVETKU_ALWAYS_INLINE {
                for (int v = 0; v < V; ++v) {
                    massB[v] = hn::Zero(d);
                }
                eachState<K>([&](auto state) {
                    constexpr int l = decltype(state)::value;
                    Vec fromB;
                    if constexpr (kKeepB) {
                        fromB = hn::Mul(eachB[l], lastReciprocalB);
                    } else {
                        fromB = stateInAllLanes<l>(normalB);
                    }
                    for (int v = 0; v < V; ++v) {
                        massB[v] = hn::Add(
                            massB[v], hn::Mul(hn::Load(d, piB[v] + l * kRowMultiple), fromB));
                    }
                });
            };
            // The masses of step t + 1 of the filter and the InvScale recursion.
            const auto massesFA = [&]() SARVETKU_ALWAYS_INLINE {
                for (int v = 0; v < V; ++v) {
                    massF[v] = massA[v] = hn::Zero(d);
                }
                eachState<K>([&](auto state) {
                    constexpr int l = decltype(state)::value;
                    const Vec fromF = stateInAllLanes<l>(f);
                    const Vec fromA = hn::Mul(eachA[l], reciprocalA);
                    for (int v = 0; v < V; ++v) {
                        const Vec transition = hn::Load(d, pi[v] + l * kRowMultiple);
                        massF[v] = hn::Add(massF[v], hn::Mul(transition, fromF));
                        massA[v] = hn::Add(massA[v], hn::Mul(transition, fromA));
                    }
                });
            };
            // The ParamB recursion's weights, sum and division of step t.
            const auto stepB = [&]() SARVETKU_ALWAYS_INLINE {
                Vec weightB[V];
                for (int v = 0; v < V; ++v) {
                    weightB[v] = paramBWeight(root[v], hn::Mul(massB[v], emission[v]), bracket[v]);
                }
                Vec sumB = hn::Zero(d);
                eachState<K>([&](auto state) {
                    constexpr int k = decltype(state)::value;
                    const Vec each = stateInAllLanes<k>(weightB);
                    if constexpr (kKeepB) {
                        eachB[k] = each;
                    }
                    sumB = hn::Add(sumB, each);
                });
                const Vec reciprocalB = hn::Div(one, sumB);
                w.InvScaleB[t] = hn::GetLane(reciprocalB);
                lastReciprocalB = reciprocalB;
                if constexpr (!kKeepB) {
                    for (int v = 0; v < V; ++v) {
                        normalB[v] = hn::Mul(weightB[v], reciprocalB);
                    }
                }
            };
            if constexpr (kLagB) {
                // The masses of step t beside the other two recursions' sums,
                // the sums of step t beside their masses.
                if (t > 0) {
                    massesB();
                }
                massesFA();
                stepB();
            } else {
                // All three recursions step together; the last step's
                // masses of ParamB are formed and never used.
                stepB();
                massesFA();
                massesB();
            }
        }
        scatterSteps(w.fBlock, w.n, K, first, count, w.padded, w.F);
    }
}

// Vectors of masses the interleaved pass forms at once: two recursions'
// accumulators of this many vectors each leave, of 16 registers, room for
// the transitions, the two broadcast states and the other recursion's sum.
constexpr int kMassVectors = 4;

// State k of a row whose first vector is also held in `lead` (kLead): the
// states of that vector from the register, since a step's sum or masses
// need them first and a broadcast load from a row just stored waits for the
// store to be forwarded (about 3 ns here); the others, needed later, by a
// load.
template <int k, bool kLead>
HWY_INLINE Vec leadOrLoaded(Vec lead, const double *row) {
    if constexpr (kLead && k < kLanes) {
        return broadcastLane<k>(lead);
    } else {
        return hn::Set(Tag(), row[k]);
    }
}

// A normalised row of one vector given as the weights stored in `row` and
// the reciprocal of their sum: state k is its stored weight in every lane
// times the reciprocal, the same product as the normalised row's.
struct ReciprocalOfStored {
    explicit ReciprocalOfStored(Vec of) : reciprocal(of) {}
    Vec reciprocal;
};
template <int k, bool kLead>
HWY_INLINE Vec leadOrLoaded(ReciprocalOfStored lead, const double *row) {
    return hn::Mul(hn::Set(Tag(), row[k]), lead.reciprocal);
}

// 8 to 16 states: the register pass's rows, the weights of each state in
// every lane and the masses do not fit in 16 vector registers (at 16 states
// not in 32 either), and the compiler moves them through the stack every
// step; and its phases, each a few hundred instructions, are too long for
// the processor to run one recursion's latency-bound sum beside the other's
// throughput-bound masses.
// Here the rows a phase reads state by state go through memory (the
// weights, the normalised rows), each state broadcast by a load, which
// needs no shuffle; the registers hold only the running sums, the masses
// of at most kMassVectors vectors (more are formed group after group) and
// the operands in flight. The two kinds of work are interleaved in program
// order: each term of the filter's and the InvScale recursion's sums runs
// beside one state's terms of the ParamB masses, and the terms of the
// ParamB sum are spread evenly over those of the other two recursions'
// masses, so ParamB stays half a step behind as in the register pass. Each
// accumulator passes through inRegister: without it GCC folds each chain of
// single-use products and sums into one expression emitted at its last use,
// after loading every operand ahead into the stack. Every recursion keeps
// its own operations in their order: the same bits.
template <int K>
void interleavedPass(const ForwardWork &w) {
    const Tag d;
    constexpr int V = (K + kLanes - 1) / kLanes;
    constexpr int kGroupVectors = V < kMassVectors ? V : kMassVectors;
    constexpr int kGroups = (V + kGroupVectors - 1) / kGroupVectors;
    // The first vectors of the rows the sums read (the weights) and of the
    // ParamB row its masses read are always held in registers as well: they
    // live from the end of one step's masses to the sums of the next, where
    // few registers are taken. Those of the rows the other recursions'
    // masses only up to 8 states with 16 registers: at 16 the registers they
    // take beside the masses cost more in spills than they save (SSE4
    // K = 16 about 10 % slower); 32 registers hold them.
    constexpr bool kLeadMasses = K <= 8 || kVectorRegisters == 32;
    // With a row of one vector and 32 registers the ParamB masses take each
    // state of its row as its weight, broadcast from the stored weights (the
    // row carryB then names), times the reciprocal of their sum held in
    // leadNormalB: the same products as the normalised row, with the
    // broadcasts beside the sum and its division instead of after them.
    constexpr bool kKeepB = kVectorRegisters == 32 && V == 1;
    const double *pi[V];
    const double *piB[V];
    for (int v = 0; v < V; ++v) {
        pi[v] = tileVector(w.pi, K, 0, v, kLanes);
        piB[v] = tileVector(w.piB, K, 0, v, kLanes);
    }
    // Vector stores may alias anything, so the rows' addresses are held in
    // locals rather than read from the work after every store.
    double *const weightF = w.weightF;
    double *const weightA = w.weightA;
    double *const weightB = w.weightB;
    double *const carryA = w.carryA;
    double *const carryB = kKeepB ? w.weightB : w.carryB;
    const double *const root = w.root;
    const double *const bracket = w.bracket;
    const Vec one = hn::Set(d, 1.0);
    for (std::int64_t t = 0; t < w.n && t < kAheadSteps; ++t) {
        gatherSteps(w.Phi, w.n, K, t, 1, w.padded, ringRow(w.phiBlock, w.padded, t));
    }
    // The weights of step 0 from the initial vector.
    // The first vectors of the weights of the next step and of the ParamB
    // row of the step before (with kKeepB the reciprocal of that row's
    // sum), also held in registers.
    Vec leadWeightF = hn::Zero(d), leadWeightA = hn::Zero(d);
    using LeadB = std::conditional_t<kKeepB, ReciprocalOfStored, Vec>;
    LeadB leadNormalB = LeadB(hn::Zero(d));
    const double *firstPhi = ringRow(w.phiBlock, w.padded, 0);
    for (int v = 0; v < V; ++v) {
        const Vec weight =
            hn::Mul(hn::Load(d, w.init + v * kLanes), hn::Load(d, firstPhi + v * kLanes));
        hn::Store(weight, d, weightF + v * kLanes);
        hn::Store(weight, d, weightA + v * kLanes);
        if (v == 0) {
            leadWeightF = leadWeightA = weight;
        }
    }
    double *const rowF = w.fBlock;
    // Step t; step 0 (kFirst) takes the ParamB masses from the initial
    // vector. Step 0 runs apart from the loop: a branch between the two
    // kinds of step inside it lets the compiler hoist their common loads of
    // the weights above the branch, all of them at once, into the stack.
    const auto step = [&](std::int64_t t, auto first) SARVETKU_ALWAYS_INLINE {
        constexpr bool kFirst = decltype(first)::value;
        // The lines of Phi and F that step t + kPrefetchSteps reads and
        // writes, a few columns a step (AVX-512 asks in the loop below).
        if constexpr (kVectorRegisters == 16) {
            prefetchStepSpread<false>(w.Phi, w.n, K, t + kPrefetchSteps);
            prefetchStepSpread<true>(w.F, w.n, K, t + kPrefetchSteps);
        }
        if (t + kAheadSteps < w.n) {
            gatherSteps(w.Phi, w.n, K, t + kAheadSteps, 1, w.padded,
                        ringRow(w.phiBlock, w.padded, t + kAheadSteps));
        }
        const double *phi = ringRow(w.phiBlock, w.padded, t);
        // The sums of step t of the filter and the InvScale recursion beside
        // the ParamB masses of step t (from its normalised row of step t - 1;
        // at step 0 its initial vector).
        Vec sumF = hn::Zero(d), sumA = hn::Zero(d);
        Vec massB[V];
        for (int v = 0; v < V; ++v) {
            massB[v] = kFirst ? hn::Load(d, w.initB + v * kLanes) : hn::Zero(d);
        }
        eachState<K>([&](auto state) {
            constexpr int k = decltype(state)::value;
            sumF = inRegister(hn::Add(sumF, leadOrLoaded<k, true>(leadWeightF, weightF)));
            sumA = inRegister(hn::Add(sumA, leadOrLoaded<k, true>(leadWeightA, weightA)));
            if constexpr (!kFirst) {
                const Vec fromB = leadOrLoaded<k, true>(leadNormalB, carryB);
                for (int v = 0; v < V; ++v) {
                    massB[v] = inRegister(hn::Add(
                        massB[v], hn::Mul(hn::Load(d, piB[v] + k * kRowMultiple), fromB)));
                }
            }
        });
        const Vec reciprocalA = hn::Div(one, sumA);
        w.InvScale[t] = hn::GetLane(reciprocalA);
        Vec leadF = hn::Zero(d), leadA = hn::Zero(d), leadWeightB = hn::Zero(d);
        for (int v = 0; v < V; ++v) {
            const std::int64_t at = v * kLanes;
            const Vec f = hn::Div(v == 0 ? leadWeightF : hn::Load(d, weightF + at), sumF);
            const Vec a = hn::Mul(v == 0 ? leadWeightA : hn::Load(d, weightA + at), reciprocalA);
            const Vec b = paramBWeight(hn::Load(d, root + at),
                                       hn::Mul(massB[v], hn::Load(d, phi + at)),
                                       hn::Load(d, bracket + at));
            hn::Store(f, d, rowF + at);
            hn::Store(a, d, carryA + at);
            hn::Store(b, d, weightB + at);
            if (v == 0) {
                leadF = f;
                leadA = a;
                leadWeightB = b;
            }
        }
        // The masses of step t + 1 of the filter and the InvScale recursion,
        // group by group, beside the ParamB sum of step t; each group's
        // weights of step t + 1 stored once formed.
        const double *nextPhi = t + 1 < w.n ? ringRow(w.phiBlock, w.padded, t + 1) : nullptr;
        Vec sumB = hn::Zero(d);
        eachState<kGroups>([&](auto group) {
            constexpr int g = decltype(group)::value;
            constexpr int first = g * kGroupVectors;
            constexpr int count = V - first < kGroupVectors ? V - first : kGroupVectors;
            Vec massF[count], massA[count];
            for (int v = 0; v < count; ++v) {
                massF[v] = massA[v] = hn::Zero(d);
            }
            eachState<K>([&](auto state) {
                constexpr int l = decltype(state)::value;
                const Vec fromF = leadOrLoaded<l, kLeadMasses>(leadF, rowF);
                const Vec fromA = leadOrLoaded<l, kLeadMasses>(leadA, carryA);
                for (int v = 0; v < count; ++v) {
                    const Vec transition =
                        inRegister(hn::Load(d, pi[first + v] + l * kRowMultiple));
                    massF[v] = inRegister(hn::Add(massF[v], hn::Mul(transition, fromF)));
                    massA[v] = inRegister(hn::Add(massA[v], hn::Mul(transition, fromA)));
                }
                constexpr int slot = g * K + l;
                if constexpr (slot % kGroups == 0) {
                    const Vec eachB =
                        leadOrLoaded<slot / kGroups, kLeadMasses>(leadWeightB, weightB);
                    sumB = inRegister(hn::Add(sumB, eachB));
                }
            });
            if (nextPhi != nullptr) {
                for (int v = 0; v < count; ++v) {
                    const std::int64_t at = (first + v) * kLanes;
                    const Vec emission = hn::Load(d, nextPhi + at);
                    const Vec nextF = hn::Mul(massF[v], emission);
                    const Vec nextA = hn::Mul(massA[v], emission);
                    hn::Store(nextF, d, weightF + at);
                    hn::Store(nextA, d, weightA + at);
                    if (first + v == 0) {
                        leadWeightF = nextF;
                        leadWeightA = nextA;
                    }
                }
            }
        });
        const Vec reciprocalB = hn::Div(one, sumB);
        w.InvScaleB[t] = hn::GetLane(reciprocalB);
        if constexpr (kKeepB) {
            leadNormalB = ReciprocalOfStored(reciprocalB);
        } else {
            for (int v = 0; v < V; ++v) {
                const std::int64_t at = v * kLanes;
                const Vec weight =
                    kLeadMasses && v == 0 ? leadWeightB : hn::Load(d, weightB + at);
                const Vec normalB = hn::Mul(weight, reciprocalB);
                hn::Store(normalB, d, carryB + at);
                if (v == 0) {
                    leadNormalB = normalB;
                }
            }
        }
        scatterSteps(rowF, w.n, K, t, 1, w.padded, w.F);
    };
    step(0, std::true_type());
    for (std::int64_t t = 1; t < w.n; ++t) {
        // The lines of Phi and F kPrefetchSteps ahead (AVX-512): with both
        // passes' arrays beyond the last-level cache, Forward + Backward at
        // K = 16 spent a tenth of its time waiting for them. The call stays
        // in this loop, outside the step, where GCC keeps the prefetches.
        if constexpr (kVectorRegisters == 32) {
            prefetchSteps<false>(w.Phi, w.n, K, t + kPrefetchSteps, 1);
            prefetchSteps<true>(w.F, w.n, K, t + kPrefetchSteps, 1);
        }
        step(t, std::false_type());
    }
}

// So few states that vector lanes would mostly idle (kPlainDoubles): each
// state's value is a plain double, the sizes are fixed at compile time, each
// step's rows live in local variables and the host columns are read and
// written in place.
// The same operations in the same order as the blocked pass.
template <int K>
void smallPass(const ForwardWork &w) {
    double pi[K][K], piB[K][K], root[K], bracket[K];
    double massF[K], massA[K], massB[K];
    for (int l = 0; l < K; ++l) {
        for (int k = 0; k < K; ++k) {
            pi[l][k] = w.pi[panelIndex(K, l, k)];
            piB[l][k] = w.piB[panelIndex(K, l, k)];
        }
    }
    for (int k = 0; k < K; ++k) {
        root[k] = w.root[k];
        bracket[k] = w.bracket[k];
        massF[k] = massA[k] = w.init[k];
        massB[k] = w.initB[k];
    }
    for (std::int64_t t = 0; t < w.n; ++t) {
        double weightF[K], weightA[K], weightB[K];
        double sumF = 0.0, sumA = 0.0, sumB = 0.0;
        for (int k = 0; k < K; ++k) {
            const double emission = w.Phi[t + k * w.n];
            weightF[k] = massF[k] * emission;
            weightA[k] = massA[k] * emission;
            weightB[k] = paramBWeight(root[k], massB[k] * emission, bracket[k]);
            sumF += weightF[k];
            sumA += weightA[k];
            sumB += weightB[k];
        }
        const double reciprocalA = 1.0 / sumA;
        const double reciprocalB = 1.0 / sumB;
        w.InvScale[t] = reciprocalA;
        w.InvScaleB[t] = reciprocalB;
        double f[K], a[K], b[K];
        for (int k = 0; k < K; ++k) {
            f[k] = weightF[k] / sumF;
            a[k] = weightA[k] * reciprocalA;
            b[k] = weightB[k] * reciprocalB;
            w.F[t + k * w.n] = f[k];
        }
        for (int k = 0; k < K; ++k) {
            massF[k] = massA[k] = massB[k] = 0.0;
            for (int l = 0; l < K; ++l) {
                massF[k] += pi[l][k] * f[l];
                massA[k] += pi[l][k] * a[l];
                massB[k] += piB[l][k] * b[l];
            }
        }
    }
}

// The pass for K states, 1 <= K <= kMaxFewStates.
template <int K>
void fewStatesPass(const ForwardWork &w) {
    if constexpr (kPlainDoubles<K>) {
        smallPass<K>(w);
    } else if constexpr (K >= 8) {
        interleavedPass<K>(w);
    } else {
        registerPass<K>(w);
    }
}

ForwardPanels ForwardPanelStates(int32_t K) {
    if (K <= kMaxFewStates) {
        return {kRowMultiple, kRowMultiple};
    }
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(Tag()));
    return {tileVectors(Recursions::FilterAndScaled) * lanes, tileVectors(Recursions::ParamB) * lanes};
}

void ForwardPass(const ForwardWork &w) {
    byNumberOfStates(
        w.K, [&](auto states) { fewStatesPass<decltype(states)::value>(w); },
        [&] {
            blockedPasses(w);
        });
}

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarvetku {

HWY_EXPORT(ForwardPass);
HWY_EXPORT(ForwardPanelStates);

ForwardPanels forwardPanels(int32_t K) { return HWY_DYNAMIC_DISPATCH(ForwardPanelStates)(K); }

void runForwardKernel(const ForwardWork &work) { HWY_DYNAMIC_DISPATCH(ForwardPass)(work); }

}  // namespace sarvetku
#endif
