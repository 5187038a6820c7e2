// The normalised forward recursion shared by both likelihood steps. Each step
// forms the weights of its states, sums them from +0.0 in ascending order,
// stores the reciprocal of the sum, and normalises by multiplying with that
// stored reciprocal (not by dividing: the two differ in the last bit).
#ifndef SARVETKU_LIKELIHOOD_SCALED_RECURSION_H
#define SARVETKU_LIKELIHOOD_SCALED_RECURSION_H

#include <cstdint>

#include "matrix/running_sum.h"

namespace sarvetku {

// weight(k, m) turns the carried-and-emitted mass m of state k into the
// weight that enters the normaliser. A holds the normalised rows, U the
// unnormalised rows of steps t >= 1. Requires n >= 1 and K >= 1.
template <class Weight>
void scaledRecursion(RowMatrix Phi, const double *Init, RowMatrix Pi, int32_t K,
                     int32_t n, double *InvScale, RowMatrix U, RowMatrix A,
                     Weight weight) {
    double *first = A[0];
    for (int32_t k = 0; k < K; ++k) {
        first[k] = weight(k, Init[k] * Phi[0][k]);
    }
    double reciprocal = 1.0 / runningSum(0, K, [&](int32_t k) { return first[k]; });
    InvScale[0] = reciprocal;
    for (int32_t k = 0; k < K; ++k) {
        first[k] = first[k] * reciprocal;
    }
    for (int32_t t = 1; t < n; ++t) {
        const double *previous = A[t - 1];
        const double *emission = Phi[t];
        double *unnormalised = U[t];
        for (int32_t k = 0; k < K; ++k) {
            unnormalised[k] = weight(k, carriedMass(Pi, previous, 0, K, k) * emission[k]);
        }
        reciprocal = 1.0 / runningSum(0, K, [&](int32_t k) { return unnormalised[k]; });
        InvScale[t] = reciprocal;
        double *normalised = A[t];
        for (int32_t k = 0; k < K; ++k) {
            normalised[k] = unnormalised[k] * reciprocal;
        }
    }
}

// With no state every normaliser is the empty sum +0.0, so every reciprocal
// is +infinity.
inline void emptyModelReciprocals(double *InvScale, int32_t n) {
    for (int32_t t = 0; t < n; ++t) {
        InvScale[t] = 1.0 / 0.0;
    }
}

}  // namespace sarvetku

#endif
