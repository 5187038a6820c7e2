/*
 * Cuts the sequences into consecutive groups greedily, extending each until the next sequence
 * would break a bound.
 */
#include "sequence_groups.h"

namespace sarvetku::tool {

bool smoothsInGroups(int32_t K) { return K >= kFewestLaneStates && K <= kMostLaneStates; }

SequenceRange groupFrom(const std::vector<SequenceSpan> &spans, std::size_t first, int32_t K) {
    const auto states = static_cast<std::size_t>(K);
    // The first sequence is taken whatever its length, so a group is never empty.
    std::size_t last = first + 1;
    std::size_t cells = spans[first].rows * states;
    while (last < spans.size() && last - first < kGroupSequences &&
           cells + spans[last].rows * states <= kGroupCells) {
        cells += spans[last].rows * states;
        ++last;
    }
    return {first, last};
}

}  // namespace sarvetku::tool
