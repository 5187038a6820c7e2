#include "lanes/lane_batch.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "likelihood/exponential.h"
#include "likelihood/state_factors.h"

namespace sarvetku::models {

// The per-target kernel (lane_kernel.cpp).
void runLaneGroups(const LaneChain &chain, const LaneSequence *const *sorted, std::size_t count);

LaneChain laneChain(int32_t K, const double *init, const double *transitions,
                    const double *paramB, int32_t P) {
    LaneChain c;
    c.K = K;
    const std::size_t states = static_cast<std::size_t>(K);
    c.init.assign(init, init + states);
    c.pi.resize(states * states);
    for (std::size_t l = 0; l < states; ++l) {
        for (std::size_t k = 0; k < states; ++k) c.pi[l * states + k] = transitions[l + k * states];
    }
    if (paramB == nullptr) return c;
    // What Forward writes into Init and Pi, with the library's exponential
    // and in its order: the rows of Pi first, then Init.
    c.withParamB = true;
    c.piB.resize(states * states);
    for (std::size_t j = 0; j < states; ++j) {
        for (std::size_t k = 0; k < states; ++k) {
            c.piB[j * states + k] = exponential(paramB[(j + 1) * states + k]);
        }
    }
    c.initB.resize(states);
    for (std::size_t k = 0; k < states; ++k) c.initB[k] = exponential(paramB[k]);
    c.root.resize(states);
    c.bracket.resize(states);
    const auto row = [&](int32_t r) { return paramB + static_cast<std::size_t>(r) * states; };
    stateFactors(row(P - 4), row(P - 3), row(P - 2), row(P - 1), K, c.root.data(),
                 c.bracket.data());
    return c;
}

void forwardBackwardLanes(const LaneChain &chain, const std::vector<LaneSequence> &sequences) {
    // Longest first, so that the sequences sharing a vector end close
    // together; the order changes no bit of any sequence.
    std::vector<const LaneSequence *> sorted(sequences.size());
    for (std::size_t s = 0; s < sequences.size(); ++s) sorted[s] = &sequences[s];
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LaneSequence *a, const LaneSequence *b) { return a->n > b->n; });
    runLaneGroups(chain, sorted.data(), sorted.size());
}

}  // namespace sarvetku::models
