// A backward call that cannot get its working memory leaves quiet NaN in
// every entry of Tau and G, so that no stale value passes for a result.
#ifndef SARVETKU_BACKWARD_REFUSAL_H
#define SARVETKU_BACKWARD_REFUSAL_H

#include <cstdint>

#include "matrix/quiet_nan.h"

namespace sarvetku {

inline void refuseBackward(double *Tau, double *G, int32_t n, int32_t K) {
    const std::int64_t count = elementCount(n, K);
    fillQuietNaN(Tau, count);
    fillQuietNaN(G, count);
}

}  // namespace sarvetku

#endif
