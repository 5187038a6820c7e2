// Forward and Backward of many sequences that share one model, several
// sequences side by side in the lanes of one vector. Each lane runs one
// sequence's own arithmetic, operation for operation as the library's
// Forward and Backward do it, so every sequence gets exactly the bits of its
// own calls; only which sequences share a vector changes.
#ifndef SARVETKU_MODELS_LANES_LANE_BATCH_H
#define SARVETKU_MODELS_LANES_LANE_BATCH_H

#include <cstdint>
#include <vector>

namespace sarvetku::models {

// Up to this many states a sequence's step fits a lane's registers; above
// it the library's own kernels, which run across the states, are faster.
constexpr int32_t kMaxLaneStates = 16;

// One sequence, its arrays in the library's host layout: phi, f, tau and g
// n x K column-major, invScale and invScaleB n values. invScaleB may be
// null (then the ParamB recursion is skipped). g's rows are written as
// Backward writes them: nothing when n = 1.
struct LaneSequence {
    int32_t n = 0;
    const double *phi = nullptr;
    double *f = nullptr, *invScale = nullptr, *invScaleB = nullptr, *tau = nullptr, *g = nullptr;
};

// The model every sequence of a batch shares. pi[l*K + k] is the
// transition from state l to state k, which Forward's filter and likelihood
// and Backward all read. With ParamB: initB and piB (same layout) are what
// Forward writes into Init and Pi, exp of ParamB's rows 0 to K, and root and
// bracket the per-state factors of its last four rows.
struct LaneChain {
    int32_t K = 0;
    std::vector<double> init, pi;
    bool withParamB = false;
    std::vector<double> initB, piB, root, bracket;
    // InvScale, InvScaleB, Tau and G stored past the caches: for a caller
    // that does not read them again soon (F, read back by the backward
    // pass, stays cached).
    bool storeThrough = false;
    // For a caller whose own work around the lanes is scalar (the E-step):
    // 2 sequences per vector, in SSE4 code where the CPU has it. Wider or
    // VEX- and EVEX-encoded lanes slowed the scalar code around them (on
    // Zen 5 here) by more than their lanes saved. Otherwise up to 8 per
    // vector on the widest target, two vectors side by side up to 4 states
    // (up to 3 on AVX2, SSE4 and SSSE3; four up to 2 states on SSE4 and
    // SSSE3).
    bool narrow = false;
};

// The chain from Forward's arguments: init (K), transitions column-major
// (i, j) at i + j*K, and paramB (P x K row after row, P >= max(4, K + 1)) or
// null for none.
LaneChain laneChain(int32_t K, const double *init, const double *transitions,
                    const double *paramB, int32_t P);

// Forward, then Backward with the chain's transitions, on every sequence;
// 1 <= K <= kMaxLaneStates. Sequences of similar length share vectors;
// lanes whose sequence has ended run on and are not written out. Allocates
// the order of the sequences and, kept per thread and grown when a call
// needs more, a staging block of (4K + 2) x 4,096 doubles plus up to 512 KiB
// for a group's F, on AVX3 up to 4 states for two groups' (std::bad_alloc
// when it cannot); one thread.
void forwardBackwardLanes(const LaneChain &chain, const std::vector<LaneSequence> &sequences);

// The most states (at most kMaxLaneStates) at which, on the chosen target,
// forwardBackwardLanes is faster than the library's Forward and Backward
// one sequence at a time.
int32_t laneStatesThatPay();

// Name of the vector target the lanes of a chain with this `narrow` run on
// (for tests and benchmarks).
const char *laneTargetName(bool narrow = false);

}  // namespace sarvetku::models

#endif
