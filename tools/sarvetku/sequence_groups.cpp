/*
 * Picks how many consecutive sequences the next group takes, bounded by a count, by a number of
 * cells and by the share of work left per thread.
 */
#include "sequence_groups.h"

#include <algorithm>

namespace sarvetku::tool {

bool smoothsInGroups(int32_t K) { return K >= kFewestLaneStates && K <= kMostLaneStates; }

SequenceRange groupFrom(const std::vector<SequenceSpan> &spans, std::size_t first, int32_t K,
                        unsigned threads) {
    const auto states = static_cast<std::size_t>(K);
    // With 100 sequences left and 4 threads the share is 100 / 16 = 6; with 10 left it is 0, which
    // the next line raises to 1. threads must not be 0.
    const std::size_t share = (spans.size() - first) / (std::size_t{threads} * kGroupsPerThread);
    const std::size_t most = std::min(kGroupSequences, std::max<std::size_t>(1, share));
    std::size_t last = first + 1;
    std::size_t cells = spans[first].rows * states;
    while (last < spans.size() && last - first < most &&
           cells + spans[last].rows * states <= kGroupCells) {
        cells += spans[last].rows * states;
        ++last;
    }
    return {first, last};
}

}  // namespace sarvetku::tool
