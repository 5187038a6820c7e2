// The two likelihood steps with their allocation outcome, for the forward
// entry: false means a scratch matrix could not be had, in which case the
// reciprocals were filled with quiet NaN and nothing else was written.
#ifndef SARVETKU_LIKELIHOOD_LIKELIHOOD_H
#define SARVETKU_LIKELIHOOD_LIKELIHOOD_H

#include <cstdint>

#include "sarvetku.h"

namespace sarvetku {

bool computeInvScale(RowMatrix Phi, const double *Init, RowMatrix Pi, int32_t K,
                     int32_t n, double *InvScale);

bool computeInvScaleB(RowMatrix Phi, double *Init, RowMatrix Pi, RowMatrix ParamB,
                      int32_t K, int32_t n, int32_t P, double *InvScaleB);

// True when every ParamB row the parameterised step reads exists. K + 1 in
// 64 bits: it overflows a 32-bit int at K = INT32_MAX.
inline bool hasParamBRows(int32_t K, int32_t P) {
    return K <= 0 || (P >= 4 && int64_t{P} >= int64_t{K} + 1);
}

}  // namespace sarvetku

#endif
