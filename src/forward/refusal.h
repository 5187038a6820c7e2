// A forward call that cannot produce results (too few ParamB rows, or no
// working memory) leaves quiet NaN in all it would compute and nothing else.
#ifndef SARVETKU_FORWARD_REFUSAL_H
#define SARVETKU_FORWARD_REFUSAL_H

#include <cstdint>

#include "likelihood/likelihood.h"
#include "matrix/quiet_nan.h"

namespace sarvetku {

inline void refuseForward(double *F, double *InvScale, double *InvScaleB, int32_t n,
                          int32_t K) {
    fillQuietNaN(F, elementCount(n, K));
    fillQuietNaN(InvScale, n);
    fillQuietNaN(InvScaleB, n);
}

// The checks both forward entries make before anything is allocated. True
// when the call is outside the contract and has been dealt with: with n <= 0
// or K < 0 nothing is written; with K >= 1 and fewer ParamB rows than are
// read, the results are quiet NaN and the inputs untouched.
inline bool forwardRefused(double *F, double *InvScale, double *InvScaleB, int32_t n,
                           int32_t K, int32_t P) {
    if (n <= 0 || K < 0) {
        return true;
    }
    if (!hasParamBRows(K, P)) {
        refuseForward(F, InvScale, InvScaleB, n, K);
        return true;
    }
    return false;
}

}  // namespace sarvetku

#endif
