// The exponential of the ParamB rows and of the factor L. Where the C
// runtime's exp gives bits that depend on nothing but its argument (glibc's,
// in SSE2 or NEON code), it is used as it is. mingw's exp is x87 code whose
// last bits follow the calling thread's x87 precision control, which a host
// sets as it likes; the Windows build therefore takes ownExp, plain double
// arithmetic that no control word reaches.
#ifndef SARVETKU_LIKELIHOOD_EXPONENTIAL_H
#define SARVETKU_LIKELIHOOD_EXPONENTIAL_H

#include <cmath>

namespace sarvetku {

// exp(x) rounded to the nearest double (ties cannot occur): the result is
// the correctly rounded value unless exp(x) lies within about 2^-100 of it,
// relatively, of a midpoint between two doubles. Overflow gives +inf,
// underflow subnormals and then +0.0, NaN stays NaN. Uses only +, -, *, /
// on doubles, so it is the same on every IEEE processor and compiler that
// neither contracts nor reassociates.
double ownExp(double x);

inline double exponential(double x) {
#if defined(SARVETKU_OWN_EXP)
    return ownExp(x);
#else
    return std::exp(x);
#endif
}

}  // namespace sarvetku

#endif
