// The normalised forward filter: row t of F is the distribution over the
// states at step t given the observations of steps 0..t. Each entry is a true
// division of its rounded product by the step's running-sum normaliser.
#include "matrix/running_sum.h"

extern "C" {

SARVETKU_API double NormaliseF0(double *Init, RowMatrix Phi, int32_t K) {
    if (K <= 0) {
        return 0.0;
    }
    const double *emission = Phi[0];
    return sarvetku::runningSum(0, K, [&](int32_t k) { return Init[k] * emission[k]; });
}

SARVETKU_API void CalculF0(double *Init, RowMatrix Phi, RowMatrix F, int32_t K) {
    if (K <= 0) {
        return;
    }
    const double normaliser = NormaliseF0(Init, Phi, K);
    const double *emission = Phi[0];
    double *filtered = F[0];
    for (int32_t k = 0; k < K; ++k) {
        filtered[k] = (Init[k] * emission[k]) / normaliser;
    }
}

SARVETKU_API double sumFPi(RowMatrix Pi, RowMatrix F, int32_t start, int32_t end,
                           int32_t k, int32_t t) {
    if (start >= end) {
        return 0.0;
    }
    return sarvetku::carriedMass(Pi, F[t], start, end, k);
}

SARVETKU_API double Normalise(RowMatrix Pi, RowMatrix Phi, RowMatrix F, int32_t K,
                              int32_t t) {
    if (K <= 0) {
        return 0.0;
    }
    const double *emission = Phi[t];
    return sarvetku::runningSum(
        0, K, [&](int32_t i) { return sumFPi(Pi, F, 0, K, i, t - 1) * emission[i]; });
}

// Each predicted mass is evaluated once per step: the weighted masses are
// built in row t itself (nothing reads row t before it is complete), their
// running sum is the normaliser Normalise would give, and each entry is then
// divided by it in place.
SARVETKU_API void CalculF(RowMatrix Pi, RowMatrix Phi, RowMatrix F, int32_t K, int32_t n) {
    if (n <= 1) {
        return;
    }
    for (int32_t t = 1; t < n; ++t) {
        if (K <= 0) {
            continue;
        }
        const double *previous = F[t - 1];
        const double *emission = Phi[t];
        double *current = F[t];
        for (int32_t k = 0; k < K; ++k) {
            current[k] = sarvetku::carriedMass(Pi, previous, 0, K, k) * emission[k];
        }
        const double normaliser =
            sarvetku::runningSum(0, K, [&](int32_t k) { return current[k]; });
        for (int32_t k = 0; k < K; ++k) {
            current[k] = current[k] / normaliser;
        }
    }
}

}  // extern "C"
