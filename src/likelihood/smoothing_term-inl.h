// One term of a smoothing sum, shared by the inner step and the kernels so
// that every path applies the same rule with the same operations. Written
// once for a double and for a vector of states; compiled in each Highway
// target's namespace (a kernel includes it once per target from within
// foreach_target, hence the toggled guard; a plain step includes it once,
// for the static target).
#if defined(SARVETKU_LIKELIHOOD_SMOOTHING_TERM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SARVETKU_LIKELIHOOD_SMOOTHING_TERM_INL_H_
#undef SARVETKU_LIKELIHOOD_SMOOTHING_TERM_INL_H_
#else
#define SARVETKU_LIKELIHOOD_SMOOTHING_TERM_INL_H_
#endif

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {
namespace plain_double {

// The double forms of the two vector operations the rule below is written
// in; for vectors, Highway's own are found by argument-dependent lookup.
inline bool Eq(double a, double b) { return a == b; }
inline double IfThenZeroElse(bool zero, double value) { return zero ? 0.0 : value; }

}  // namespace plain_double

// numerator / predicted, where numerator is the product Pi[k][j] * Tau[t+1][j]
// (formed first) and predicted is G[t+1][j]. A state that cannot be reached at
// the next step has a zero prediction and a zero smoothed probability; its
// 0 / 0 term adds +0.0 instead of a NaN that would wipe out every earlier
// row. A non-zero numerator over a zero prediction still gives the signed
// infinity, and NaNs still propagate. `unreachable` is predicted == 0.0,
// known once per state j; T is a double or a vector of terms sharing one j.
// Plain inline, not HWY_INLINE: a plain step calls it from outside any
// target's attributes, which must not be forced to match the static target's.
template <class T>
inline T smoothingTerm(T numerator, T predicted, bool unreachable, T zero) {
    using plain_double::Eq;
    using plain_double::IfThenZeroElse;
    const T quotient = numerator / predicted;
    return unreachable ? IfThenZeroElse(Eq(numerator, zero), quotient) : quotient;
}

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku
HWY_AFTER_NAMESPACE();

#endif
