// Cholesky factor of a small symmetric matrix (D x D, row after row), the
// lower triangle L with L L' = A, by the textbook column order.
#ifndef SARVETKU_MODELS_FAMILIES_CHOLESKY_H
#define SARVETKU_MODELS_FAMILIES_CHOLESKY_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace sarvetku::models {

// Writes L into factor (D*D, upper part zero); false when A is not
// positive definite (or not finite).
inline bool choleskyFactor(const double *a, int32_t D, double *factor) {
    for (int32_t i = 0; i < D * D; ++i) factor[i] = 0.0;
    for (int32_t j = 0; j < D; ++j) {
        double diagonal = a[j * D + j];
        for (int32_t k = 0; k < j; ++k) diagonal -= factor[j * D + k] * factor[j * D + k];
        if (!(diagonal > 0.0) || !std::isfinite(diagonal)) return false;
        const double root = std::sqrt(diagonal);
        factor[j * D + j] = root;
        for (int32_t i = j + 1; i < D; ++i) {
            double value = a[i * D + j];
            for (int32_t k = 0; k < j; ++k) value -= factor[i * D + k] * factor[j * D + k];
            factor[i * D + j] = value / root;
        }
    }
    return true;
}

// Sum over d of log L[d][d]: half the log-determinant of A.
inline double halfLogDeterminant(const double *factor, int32_t D) {
    double sum = +0.0;
    for (int32_t d = 0; d < D; ++d) sum += std::log(factor[d * D + d]);
    return sum;
}

// Squared norm of y with L y = v (forward substitution), summed in d order.
inline double mahalanobis(const double *factor, int32_t D, const double *v, double *y) {
    double norm = +0.0;
    for (int32_t i = 0; i < D; ++i) {
        double value = v[i];
        for (int32_t k = 0; k < i; ++k) value -= factor[i * D + k] * y[k];
        y[i] = value / factor[i * D + i];
        norm += y[i] * y[i];
    }
    return norm;
}

}  // namespace sarvetku::models

#endif
