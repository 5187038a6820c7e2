/*
 * Builds benchmark inputs from one generator, drawing Phi before Pi, so changing the draw order
 * changes the model a seed gives.
 */
#include "bench_inputs.h"

#include <cmath>
#include <cstddef>
#include <random>

BenchModel makeBenchModel(int32_t n, int32_t K, unsigned seed) {
    std::mt19937_64 random(seed);
    // The lower bound above zero keeps each row sum positive and each log of Pi finite.
    std::uniform_real_distribution<double> uniform(0.05, 1.0);
    const std::size_t steps = static_cast<std::size_t>(n);
    const std::size_t states = static_cast<std::size_t>(K);
    BenchModel m{n, K, K + 5, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    m.Phi.resize(steps * states);
    for (double &x : m.Phi) {
        x = uniform(random);
    }
    m.Init.assign(states, 1.0 / K);
    m.Pi.resize(states * states);
    for (std::size_t i = 0; i < states; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < states; ++j) {
            // Pi is column-major, so row i strides by states; the assignment stores the draw while
            // summing it.
            sum += m.Pi[i + j * states] = uniform(random);
        }
        for (std::size_t j = 0; j < states; ++j) {
            m.Pi[i + j * states] /= sum;
        }
    }
    m.ParamB.assign(static_cast<std::size_t>(m.P) * states, 0.0);
    for (std::size_t k = 0; k < states; ++k) {
        m.ParamB[k] = std::log(m.Init[k]);
        for (std::size_t j = 0; j < states; ++j) {
            // ParamB is row-major, unlike Pi: with K = 2, j = 1, k = 0, ParamB[4] takes
            // log(Pi[1]).
            m.ParamB[(j + 1) * states + k] = std::log(m.Pi[j + k * states]);
        }
        // P - 4 is K + 1, the first row after the logs; the last three stay zero.
        m.ParamB[(static_cast<std::size_t>(m.P) - 4) * states + k] = 1.0;  // D
    }
    m.F.assign(steps * states, 0.0);
    m.Tau.assign(steps * states, 0.0);
    m.G.assign(steps * states, 0.0);
    m.InvScale.assign(steps, 0.0);
    m.InvScaleB.assign(steps, 0.0);
    return m;
}
