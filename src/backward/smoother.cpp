// The smoother: one-step predictions G and smoothed probabilities Tau from the
// filtered probabilities F and the transitions Pi alone.
#include "likelihood/smoothing_term-inl.h"
#include "matrix/running_sum.h"

extern "C" {

SARVETKU_API double sumFPi2(RowMatrix Pi, RowMatrix F, int32_t start, int32_t end,
                            int32_t k, int32_t t) {
    if (start >= end) {
        return 0.0;
    }
    return sarvetku::carriedMass(Pi, F[t], start, end, k);
}

// Row t here is the later step, since CalculTau passes t + 1 when smoothing step t. Each j adds
// Pi[k][j] * Tau[t][j] / G[t][j], and a prediction of exactly zero adds 0.0 instead of 0 / 0.
SARVETKU_API double CalculSommeTau(RowMatrix Pi, RowMatrix Tau, RowMatrix G,
                                   int32_t start, int32_t end, int32_t k, int32_t t) {
    if (start >= end) {
        return 0.0;
    }
    const double *transitions = Pi[k];
    const double *smoothed = Tau[t];
    const double *predicted = G[t];
    return sarvetku::runningSum(start, end, [&](int32_t j) {
        return sarvetku::HWY_NAMESPACE::smoothingTerm(transitions[j] * smoothed[j], predicted[j],
                                                      predicted[j] == 0.0, 0.0);
    });
}

// With n < 2, G stays untouched. Otherwise row t + 1 is predicted from row t of F, and row 0,
// which has no earlier step, is zeroed.
SARVETKU_API void CalculG(RowMatrix Pi, RowMatrix F, int32_t K, int32_t n, RowMatrix G) {
    if (n < 2) {
        return;
    }
    for (int32_t t = 0; t <= n - 2; ++t) {
        for (int32_t k = 0; k < K; ++k) {
            G[t + 1][k] = sumFPi2(Pi, F, 0, K, k, t);
            G[0][k] = 0.0;
        }
    }
}

SARVETKU_API void CalculTauN(RowMatrix F, int32_t n, int32_t K, RowMatrix Tau) {
    if (K <= 0 || n <= 0) {
        return;
    }
    const double *source = F[n - 1];
    double *target = Tau[n - 1];
    for (int32_t k = 0; k < K; ++k) {
        target[k] = source[k];
    }
}

// Row n - 1 of Tau must already be filled, as CalculTauN does, because nothing here writes it.
SARVETKU_API void CalculTau(RowMatrix Pi, RowMatrix F, int32_t K, int32_t n, RowMatrix G,
                            RowMatrix Tau) {
    CalculG(Pi, F, K, n, G);
    if (n < 2) {
        return;
    }
    // Each row needs the one after it, so t descends: with n = 3, t = 1 reads row 2 of Tau and G,
    // then t = 0 reads row 1.
    for (int32_t t = n - 2; t >= 0; --t) {
        for (int32_t k = 0; k < K; ++k) {
            Tau[t][k] = CalculSommeTau(Pi, Tau, G, 0, K, k, t + 1) * F[t][k];
        }
    }
}

}  // extern "C"
