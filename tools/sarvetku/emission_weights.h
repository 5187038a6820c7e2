// Emission weights Phi[t][k] of observations under a Gaussian or a Poisson
// emission model: the density (or probability) of observation t in state k.
#ifndef SARVETKU_TOOL_EMISSION_WEIGHTS_H
#define SARVETKU_TOOL_EMISSION_WEIGHTS_H

#include <string>
#include <vector>

#include "data_file.h"
#include "model_file.h"

namespace sarvetku::tool {

// n rows of K weights, row after row. A Poisson model takes counts only: an
// observation that is not a whole number >= 0 throws InputError naming the
// data file, line and column.
std::vector<double> emissionWeights(const Emission &emission, const ObservationData &data,
                                    const std::string &dataPath);

// The same for the rows first to first + count - 1 only (one sequence).
std::vector<double> emissionWeights(const Emission &emission, const ObservationData &data,
                                    const std::string &dataPath, std::size_t first,
                                    std::size_t count);

// Gaussian density of x with the given mean and standard deviation.
double gaussianDensity(double x, double mean, double sd);

// Poisson probability of the count x (a whole number >= 0) at the given rate.
double poissonProbability(double x, double rate);

}  // namespace sarvetku::tool

#endif
