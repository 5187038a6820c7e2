// Groups of consecutive sequences that are smoothed together through the
// modelling layer's lanes (sarvetku_forward_backward_many), which run
// several sequences side by side in the lanes of one vector, each with its
// own arithmetic: every sequence gets the bits of its own Forward and
// Backward, and a step of a few states no longer leaves most of a vector
// idle.
#ifndef SARVETKU_TOOL_SEQUENCE_GROUPS_H
#define SARVETKU_TOOL_SEQUENCE_GROUPS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sequence_spans.h"

namespace sarvetku::tool {

// Sequences first to last - 1, in file order.
struct SequenceRange {
    std::size_t first = 0;
    std::size_t last = 0;
};

// The lanes hold a step of up to 16 states in registers (above, the
// layer would run the sequences one at a time, with copies); with a single
// state there is no recursion to speed up.
constexpr int32_t kFewestLaneStates = 2;
constexpr int32_t kMostLaneStates = 16;

// A group holds at most this many sequences, and at most kGroupCells steps
// times states (its five result arrays are about five times that many
// doubles), unless its one sequence is longer: enough sequences to fill the
// widest lanes (two vectors of eight at up to 4 states), few enough that
// the groups in flight stay small.
constexpr std::size_t kGroupSequences = 16;
constexpr std::size_t kGroupCells = std::size_t{1} << 16;

// Whether a run of K states goes through the lanes.
bool smoothsInGroups(int32_t K);

// The group that starts at sequence `first`: the sequences after it while
// the bounds above hold, and while the group is at most a
// kGroupsPerThread-th of the sequences left per thread (one sequence at
// least): towards the end the groups shrink, so that the threads finish
// close together.
constexpr std::size_t kGroupsPerThread = 4;
SequenceRange groupFrom(const std::vector<SequenceSpan> &spans, std::size_t first, int32_t K,
                        unsigned threads);

}  // namespace sarvetku::tool

#endif
