// log |Gamma(x)| without the global `signgam` that lgamma writes, which
// makes lgamma a data race between threads: lgamma_r where the C library
// has it.
#ifndef SARVETKU_MODELS_CORE_LOG_GAMMA_H
#define SARVETKU_MODELS_CORE_LOG_GAMMA_H

#include <cmath>

#if defined(__GLIBC__) || defined(__APPLE__)
extern "C" double lgamma_r(double, int *);
#endif

namespace sarvetku::models {

inline double logGamma(double x) {
#if defined(__GLIBC__) || defined(__APPLE__)
    int sign = 0;
    return lgamma_r(x, &sign);
#else
    return std::lgamma(x);
#endif
}

}  // namespace sarvetku::models

#endif
