// The per-state factors of the parameterised likelihood, shared by the inner
// step and the host entry so that both form them with the same operations.
#ifndef SARVETKU_LIKELIHOOD_STATE_FACTORS_H
#define SARVETKU_LIKELIHOOD_STATE_FACTORS_H

#include <cmath>
#include <cstdint>

#include "likelihood/exponential.h"

namespace sarvetku {

// From the factor rows D, Q, C and L of ParamB: root factor
// R_k = sqrt(exp(L_k) / D_k) and bracket factor
// E_k = exp(0.0 * (C_k - (Q_k * Q_k) / D_k)), which is 1.0 when the bracket
// is finite and NaN otherwise. Both depend on the state alone, so they are
// formed once per call, with the exponential of exponential.h and sqrt.
inline void stateFactors(const double *D, const double *Q, const double *C, const double *L,
                         int32_t K, double *root, double *bracket) {
    const double scale = 0.0;
    for (int32_t k = 0; k < K; ++k) {
        root[k] = std::sqrt(exponential(L[k]) / D[k]);
        const double x = C[k] - (Q[k] * Q[k]) / D[k];
        bracket[k] = exponential(scale * x);
    }
}

}  // namespace sarvetku

#endif
