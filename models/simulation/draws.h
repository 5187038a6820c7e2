// Draws from the distributions the families and the state chain need, by
// our own algorithms so that the bits do not depend on a standard library.
#ifndef SARVETKU_MODELS_SIMULATION_DRAWS_H
#define SARVETKU_MODELS_SIMULATION_DRAWS_H

#include <cstdint>

#include "random_stream.h"

namespace sarvetku::models {

// Standard normal, Marsaglia's polar method (one value per accepted pair).
double drawNormal(RandomStream &random);

// Poisson with mean rate > 0: multiplication of uniforms below 10,
// Hoermann's transformed rejection (PTRS) from 10 on.
double drawPoisson(RandomStream &random, double rate);

// Index i in [0, count) with probability weights[i] (summing to 1): the
// first i whose running sum exceeds a uniform; the last positive weight
// when rounding leaves the uniform beyond the sum.
int32_t drawIndex(RandomStream &random, const double *weights, int32_t count);

}  // namespace sarvetku::models

#endif
