// Inputs inside the model's domain, from fuzzer bytes: emissions in
// [2^-8, 2^8), distributions from small integer weights (exact zeros
// included, never all zero), and ParamB rows that hold the logarithms of
// Init and Pi with finite factor rows. On such inputs every result is finite
// and every probability row sums to 1 within rounding.
#ifndef SARVETKU_FUZZ_STOCHASTIC_FILL_H
#define SARVETKU_FUZZ_STOCHASTIC_FILL_H

#include <cmath>
#include <cstdint>

#include "exact_buffer.h"
#include "fuzz_input.h"

namespace sarvetku_test {

inline void fillEmissions(FuzzInput &in, ExactBuffer &Phi) {
    for (int64_t i = 0; i < Phi.size(); ++i) {
        const uint8_t b = in.byte();
        Phi[i] = std::ldexp(1.0 + (b & 15) / 16.0, (b >> 4) - 8);
    }
}

// Entries begin, begin + stride, ... (count of them) become a distribution;
// entry `positive` of them gets at least weight 1.
inline void fillDistribution(FuzzInput &in, double *values, int64_t count, int64_t stride,
                             int64_t positive) {
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        values[i * stride] = in.weight() + (i == positive ? 1 : 0);
        sum += values[i * stride];
    }
    for (int64_t i = 0; i < count; ++i) {
        values[i * stride] /= sum;
    }
}

// Pi column-major: row i, the transitions out of state i, at i + j*K.
inline void fillTransitions(FuzzInput &in, ExactBuffer &Pi, int32_t K) {
    for (int32_t i = 0; i < K; ++i) {
        fillDistribution(in, Pi.data() + i, K, K, i);
    }
}

// Rows 0..K: log Init and log Pi; rows P-4..P-1: D > 0, Q, C and L from
// small grids, or the neutral factors (D = 1, Q = C = L = 0); rows in between
// are never read and get anything.
inline void fillLogParameters(FuzzInput &in, ExactBuffer &ParamB, const ExactBuffer &Init,
                              const ExactBuffer &Pi, int32_t K, int32_t P, bool neutral) {
    for (int32_t k = 0; k < K; ++k) {
        ParamB[k] = std::log(Init[k]);
    }
    for (int32_t i = 0; i < K; ++i) {
        for (int32_t j = 0; j < K; ++j) {
            ParamB[static_cast<int64_t>(1 + i) * K + j] = std::log(Pi[i + static_cast<int64_t>(j) * K]);
        }
    }
    for (int32_t row = K + 1; row < P - 4; ++row) {
        for (int32_t k = 0; k < K; ++k) ParamB[static_cast<int64_t>(row) * K + k] = in.value();
    }
    for (int32_t k = 0; k < K; ++k) {
        ParamB[static_cast<int64_t>(P - 4) * K + k] = neutral ? 1.0 : std::ldexp(1.0, in.byte() % 9 - 4);
        ParamB[static_cast<int64_t>(P - 3) * K + k] = neutral ? 0.0 : (in.byte() % 17 - 8) / 4.0;
        ParamB[static_cast<int64_t>(P - 2) * K + k] = neutral ? 0.0 : (in.byte() % 17 - 8) / 4.0;
        ParamB[static_cast<int64_t>(P - 1) * K + k] = neutral ? 0.0 : (in.byte() % 17 - 8) / 2.0;
    }
}

// Rounding allowance for a probability row of K states that went through
// `steps` dependent normalisations.
inline double rowTolerance(int32_t K, int32_t steps) {
    return 8.0 * (K + 2) * (steps + 1) * 0x1.0p-52;
}

}  // namespace sarvetku_test

#endif
