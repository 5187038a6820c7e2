#include "inference/lane_expectation.h"

#include <algorithm>
#include <exception>

namespace sarvetku::models {
namespace {

// Four vectors of 8 lanes: room to pair sequences of close lengths.
constexpr std::size_t kLongestRun = 32;

}  // namespace

bool lanesFit(const HmmModel &model, std::size_t sequences) {
    return sequences >= 2 && model.K >= 1 && model.K <= kMaxLaneStates;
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
