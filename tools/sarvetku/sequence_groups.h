// Groups of consecutive sequences that are smoothed together through the
// modelling layer's lanes (group_smoothing.h): a step of a few states no
// longer leaves most of a vector idle, and every sequence still gets the
// bits of its own Forward and Backward.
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

// Whether a run of K states goes through the lanes.
bool smoothsInGroups(int32_t K);

// A group holds at most this many sequences, and at most kGroupCells steps
// times states (its five result arrays are about five times that many
// doubles), unless its one sequence is longer: enough sequences to fill the
// widest lanes (two vectors of eight at up to 4 states), few enough that
// the groups in flight stay small.
constexpr std::size_t kGroupSequences = 16;
constexpr std::size_t kGroupCells = std::size_t{1} << 16;

// A smaller group (a sequence longer than the bound, the end of the file)
// leaves most lanes idle: its sequences are smoothed one by one.
constexpr std::size_t kFewestGroupSequences = 4;

// The group that starts at sequence `first`: the sequences after it while
// the bounds above hold.
SequenceRange groupFrom(const std::vector<SequenceSpan> &spans, std::size_t first, int32_t K);

}  // namespace sarvetku::tool

#endif
