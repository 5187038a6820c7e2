#include "inference/lane_expectation.h"

#include <algorithm>
#include <exception>

namespace sarvetku::models {
namespace {

// One vector of 8 lanes: each sequence's results are read again right after
// the lanes (finishSequence), so a run's arrays should stay in the caches.
constexpr std::size_t kLongestRun = 8;

// Mean steps per sequence from which the E-step takes the lanes.
constexpr int64_t kShortestMeanLength = 200;

}  // namespace

bool lanesFit(const HmmModel &model, const Observations &data) {
    // Measured on Zen 5: a fit gains (5 to 10%) from 2 to 4 states and
    // sequences of a few hundred steps on; with fewer steps or more states
    // the library's own kernels one sequence at a time are faster.
    const std::size_t sequences = data.lengths.size();
    return sequences >= 2 && model.K >= 2 && model.K <= 4 &&
           data.n >= kShortestMeanLength * static_cast<int64_t>(sequences);
}

std::size_t laneRunLength(std::size_t sequences, std::size_t workers) {
    const std::size_t share = (sequences + workers - 1) / std::max<std::size_t>(workers, 1);
    return std::clamp<std::size_t>(share, 2, kLongestRun);
}

LaneChain expectationChain(const HmmModel &model) {
    LaneChain chain;
    chain.K = model.K;
    chain.init = model.init;
    chain.pi = model.transitions;  // already (i, j) at i*K + j
    // The E-step's own work (weights, expectations) is scalar: on Zen 5 a
    // fit took up to 1.6 times as long with wide or AVX-512 lanes.
    chain.narrow = true;
    return chain;
}

void expectSequences(const HmmModel &model, const LaneChain &chain,
                     const std::vector<double> &prepared, const Observations &data,
                     std::size_t first, std::size_t count, bool wantTransitions, double *gamma,
                     SequenceExpectation *out, ExpectationWorkspace *work) {
    std::exception_ptr failure;
    std::vector<LaneSequence> lanes;
    lanes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            prepareSequence(model, prepared, data, first + i, work[i]);
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        ExpectationWorkspace &w = work[i];
        lanes.push_back({data.lengths[first + i], w.phi.data(), w.f.data(), w.invScale.data(),
                         nullptr, w.tau.data(), w.g.data()});
    }
    forwardBackwardLanes(chain, lanes);
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        finishSequence(model, data, first + i, wantTransitions, gamma, out[i], work[i]);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace sarvetku::models
