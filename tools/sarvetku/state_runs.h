// The most probable state of each step (largest smoothed probability, the
// lower state on a tie), as runs of equal states.
#ifndef SARVETKU_TOOL_STATE_RUNS_H
#define SARVETKU_TOOL_STATE_RUNS_H

#include <cstdint>
#include <vector>

#include "smoothing.h"

namespace sarvetku::tool {

struct StateRun {
    int32_t state = 0;
    int32_t firstStep = 0;
    int32_t lastStep = 0;  // inclusive
};

// The state with the largest smoothed probability at step t (the lower on a tie).
int32_t mostProbableState(const Smoothing &result, int32_t t);

std::vector<StateRun> mostProbableStateRuns(const Smoothing &result);

}  // namespace sarvetku::tool

#endif
