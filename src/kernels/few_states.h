// The choice between the kernels' two kinds of pass. Up to kMaxFewStates
// states the step-to-step chain is the bound, so a pass with the number of
// states fixed at compile time keeps each step's rows in registers, or, where
// they no longer fit the target's registers, in short rows of memory beside
// them; above it the blocked pass over padded rows and panels takes over.
#ifndef SARVETKU_KERNELS_FEW_STATES_H
#define SARVETKU_KERNELS_FEW_STATES_H

#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernels/always_inline.h"

namespace sarvetku {

constexpr int32_t kMaxFewStates = 16;

namespace few_states_detail {

template <class FewStates, int... k>
bool callWith(int32_t K, FewStates &fewStates, std::integer_sequence<int, k...>) {
    // k + 1 runs over 1 .. kMaxFewStates; at most one of them is K.
    return ((K == k + 1 ? (fewStates(std::integral_constant<int, k + 1>()), true) : false) ||
            ...);
}

}  // namespace few_states_detail

// Calls fewStates(std::integral_constant<int, K>()) for 1 <= K <= 16, else
// blocked().
template <class FewStates, class Blocked>
void byNumberOfStates(int32_t K, FewStates fewStates, Blocked blocked) {
    if (!few_states_detail::callWith(K, fewStates,
                                     std::make_integer_sequence<int, kMaxFewStates>())) {
        blocked();
    }
}

}  // namespace sarvetku

#endif
