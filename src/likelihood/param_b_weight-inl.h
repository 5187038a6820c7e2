// The weight of a state under ParamB, shared by the inner step and the
// kernels so that every path forms it with the same operations in the same
// order. Written once for a double and for a vector of states; compiled in
// each Highway target's namespace (a kernel includes it once per target from
// within foreach_target, hence the toggled guard; a plain step includes it
// once, for the static target).
#if defined(SARVETKU_LIKELIHOOD_PARAM_B_WEIGHT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SARVETKU_LIKELIHOOD_PARAM_B_WEIGHT_INL_H_
#undef SARVETKU_LIKELIHOOD_PARAM_B_WEIGHT_INL_H_
#else
#define SARVETKU_LIKELIHOOD_PARAM_B_WEIGHT_INL_H_
#endif

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {

// (R_k * mass) * E_k, with the state factors R_k and E_k of
// likelihood/state_factors.h and mass the state's carried (or initial) mass
// times its emission.
// Plain inline, not HWY_INLINE: a plain step calls it from outside any
// target's attributes, which must not be forced to match the static target's.
template <class T>
inline T paramBWeight(T root, T mass, T bracket) {
    return (root * mass) * bracket;
}

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku
HWY_AFTER_NAMESPACE();

#endif
