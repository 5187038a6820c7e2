// A forward call that cannot produce results (too few ParamB rows, or no
// working memory) leaves quiet NaN in all it would compute and nothing else.
#ifndef SARVETKU_FORWARD_REFUSAL_H
#define SARVETKU_FORWARD_REFUSAL_H

#include <cstdint>

#include "matrix/quiet_nan.h"

namespace sarvetku {

inline void refuseForward(double *F, double *InvScale, double *InvScaleB, int32_t n,
                          int32_t K) {
    fillQuietNaN(F, elementCount(n, K));
    fillQuietNaN(InvScale, n);
    fillQuietNaN(InvScaleB, n);
}

}  // namespace sarvetku

#endif
