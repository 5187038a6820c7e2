/*
 * Picks each step's most probable state and merges equal neighbours into runs that cover steps 0
 * to n - 1 without gaps.
 */
#include "state_runs.h"

namespace sarvetku::tool {
int32_t mostProbableState(const Smoothing &result, int32_t t) {
    int32_t best = 0;
    for (int32_t k = 1; k < result.K; ++k) {
        if (result.at(result.smoothed, t, k) > result.at(result.smoothed, t, best)) {
            best = k;
        }
    }
    return best;
}

std::vector<StateRun> mostProbableStateRuns(const Smoothing &result) {
    std::vector<StateRun> runs;
    for (int32_t t = 0; t < result.n; ++t) {
        const int32_t state = mostProbableState(result, t);
        if (!runs.empty() && runs.back().state == state) {
            runs.back().lastStep = t;
        } else {
            // States 0, 0, 1, 0 give the runs 0-1, 2-2 and 3-3.
            runs.push_back({state, t, t});
        }
    }
    return runs;
}

}  // namespace sarvetku::tool
