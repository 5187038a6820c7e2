// The choice between the kernels' two passes. Up to 8 states the
// step-to-step chain is the bound, so a pass with the number of states fixed
// at compile time keeps each step's rows in registers; above it the blocked
// pass over padded rows and panels takes over.
#ifndef SARVETKU_KERNELS_FEW_STATES_H
#define SARVETKU_KERNELS_FEW_STATES_H

#include <cstdint>
#include <type_traits>

namespace sarvetku {

// Calls fewStates(std::integral_constant<int, K>()) for 1 <= K <= 8, else
// blocked().
template <class FewStates, class Blocked>
void byNumberOfStates(int32_t K, FewStates fewStates, Blocked blocked) {
    switch (K) {
        case 1: return fewStates(std::integral_constant<int, 1>());
        case 2: return fewStates(std::integral_constant<int, 2>());
        case 3: return fewStates(std::integral_constant<int, 3>());
        case 4: return fewStates(std::integral_constant<int, 4>());
        case 5: return fewStates(std::integral_constant<int, 5>());
        case 6: return fewStates(std::integral_constant<int, 6>());
        case 7: return fewStates(std::integral_constant<int, 7>());
        case 8: return fewStates(std::integral_constant<int, 8>());
        default: return blocked();
    }
}

}  // namespace sarvetku

#endif
