/*
 * Computes how likely each observation is under each state, as one flat table with a row per
 * observation and a column per state. std::visit picks the WeightsOf overload for the emission
 * model at hand, and that overload calls the density or probability function once per cell. The
 * shorter emissionWeights covers all rows by calling the ranged one. Nothing is shared or changed
 * between calls, so ranges can be computed side by side.
 */
#include "emission_weights.h"

#include <cmath>

#include <math.h>  // lgamma_r

#include <fmt/format.h>

#include "input_error.h"

namespace sarvetku::tool {
namespace {

constexpr double kSqrtTwoPi = 2.506628274631000502415765284811;

// Holds references, so the data and path must outlive the visit. The caller keeps first + count
// within the data; it is not checked here.
struct WeightsOf {
    const ObservationData &data;
    const std::string &path;
    std::size_t first;
    std::size_t count;

    std::vector<double> operator()(const GaussianEmission &gaussian) const {
        const std::size_t K = gaussian.mean.size();
        std::vector<double> weights;
        weights.reserve(count * K);
        for (std::size_t t = first; t < first + count; ++t) {
            const double x = data.values[t];
            for (std::size_t k = 0; k < K; ++k) {
                // The weight of row t in state k lands at (t - first) * K + k: with first = 10 and
                // K = 3, row 12 in state 1 is element 7.
                weights.push_back(gaussianDensity(x, gaussian.mean[k], gaussian.sd[k]));
            }
        }
        return weights;
    }

    std::vector<double> operator()(const PoissonEmission &poisson) const {
        const std::size_t K = poisson.rate.size();
        std::vector<double> weights;
        weights.reserve(count * K);
        for (std::size_t t = first; t < first + count; ++t) {
            const double x = data.values[t];
            // NaN is refused too: it is not below 0, but it compares unequal to its own floor.
            if (x < 0.0 || std::floor(x) != x) {
                throw InputError(fmt::format(
                    "{}:{}:{}: a Poisson model takes counts (whole numbers >= 0), found {}",
                    path, data.lines[t], data.column, x));
            }
            for (std::size_t k = 0; k < K; ++k) {
                const double weight = poissonProbability(x, poisson.rate[k]);
                // x log(rate) and log(x!) both overflow for the largest doubles.
                if (std::isnan(weight)) {
                    throw InputError(fmt::format("{}:{}:{}: the count {} is too large", path,
                                                 data.lines[t], data.column, x));
                }
                weights.push_back(weight);
            }
        }
        return weights;
    }
};

}  // namespace

// A density, so it may exceed 1: at the mean with sd = 0.1 it is about 3.99. Beyond roughly 39
// standard deviations the exponential underflows to 0.
double gaussianDensity(double x, double mean, double sd) {
    const double z = (x - mean) / sd;
    return std::exp(-0.5 * (z * z)) / (sd * kSqrtTwoPi);
}

double poissonProbability(double x, double rate) {
    // In log form, so that large counts do not overflow x!. lgamma_r, not
    // std::lgamma: glibc's lgamma writes the global signgam, and this runs on
    // the batch mode's worker threads.
    int sign = 0;
    // lgamma_r(x + 1) is log(x!). For x = 2 and rate = 3 this is exp(2.197 - 3 - 0.693) = 0.224.
    // The sign is ignored because gamma is positive for x + 1 >= 1.
    return std::exp(x * std::log(rate) - rate - lgamma_r(x + 1.0, &sign));
}

std::vector<double> emissionWeights(const Emission &emission, const ObservationData &data,
                                    const std::string &dataPath) {
    return emissionWeights(emission, data, dataPath, 0, data.values.size());
}

std::vector<double> emissionWeights(const Emission &emission, const ObservationData &data,
                                    const std::string &dataPath, std::size_t first,
                                    std::size_t count) {
    // An emission type without an overload in WeightsOf fails to compile here.
    return std::visit(WeightsOf{data, dataPath, first, count}, emission);
}

}  // namespace sarvetku::tool
