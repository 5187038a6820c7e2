// Gaussian emissions of one column: params mean[K], then sd[K].
#include <cmath>
#include <string>

#include "column_moments.h"
#include "core/models_error.h"
#include "core/row_kernels.h"
#include "family.h"
#include "simulation/draws.h"

namespace sarvetku::models {
namespace {

// Fills the table for one-column Gaussians: prepare takes the logarithm of each sd, and both
// density functions read that vector beside model.params. The M-step needs two passes because the
// squares of pass 1 are taken about the means that follow from pass 0's totals; mStepFinish then
// combines both. params keeps one layout throughout, so state k is at k and K + k wherever it is
// read or written.
constexpr double kHalfLogTwoPi = 0.91893853320467274178032973640562;

int64_t paramCount(int32_t K, int32_t D) { return D == 1 ? 2 * int64_t{K} : -1; }
int32_t columns(int32_t) { return 1; }
int64_t freeParameters(int32_t K, int32_t) { return 2 * int64_t{K}; }

void check(const HmmModel &model) {
    for (int32_t k = 0; k < model.K; ++k) {
        if (!std::isfinite(model.params[k])) {
            throw ModelsError(SARVETKU_E_MODEL, "mean[" + std::to_string(k) + "]: not finite");
        }
        const double sd = model.params[model.K + k];
        // An sd of 0 is refused because the densities divide by it and take its logarithm.
        if (!(sd > 0.0) || !std::isfinite(sd)) {
            throw ModelsError(SARVETKU_E_MODEL,
                              "sd[" + std::to_string(k) + "]: must be finite and > 0");
        }
    }
}

void checkRow(const HmmModel &, const double *row, int64_t step) {
    if (!std::isfinite(row[0])) {
        throw ModelsError(SARVETKU_E_DATA, "step " + std::to_string(step) + ": infinite value");
    }
}

// log sd per state.
std::vector<double> prepare(const HmmModel &model) {
    std::vector<double> logSd(model.K);
    for (int32_t k = 0; k < model.K; ++k) {
        logSd[k] = std::log(model.params[model.K + k]);
    }
    return logSd;
}

void logDensities(const HmmModel &model, const std::vector<double> &logSd, const double *row,
                  double *out) {
    const double *mean = model.params.data();
    const double *sd = mean + model.K;
    for (int32_t k = 0; k < model.K; ++k) {
        const double z = (row[0] - mean[k]) / sd[k];
        // The grouping is that of gaussianLogDensityRow; another order of the subtractions could
        // change the last bits, and the two density functions would no longer agree. With x = 3,
        // mean = 1 and sd = 2, z is 1 and the result is -0.5 - 0.6931 - 0.9189 = -2.1121.
        out[k] = (-0.5 * (z * z) - logSd[k]) - kHalfLogTwoPi;
    }
}

// State by state over the rows, a vector of rows at a time: the same
// operations on each, so the same bits.
void logDensityRows(const HmmModel &model, const std::vector<double> &logSd,
                    const Observations &data, int64_t first, int32_t count, double *out,
                    std::size_t stride) {
    // The kernel reads count doubles in a row from here, which relies on one-column rows lying
    // next to each other. Missing rows are computed too, and their results are the caller's to
    // replace.
    const double *x = data.row(first);
    for (int32_t k = 0; k < model.K; ++k) {
        gaussianLogDensityRow(x, static_cast<std::size_t>(count), model.params[k],
                              model.params[model.K + k], logSd[k], kHalfLogTwoPi,
                              out + k * stride);
    }
}

// Pass 0: weight[K], then sum[K]; pass 1: squares[K] about the means of
// pass 0 (addDiagonalGaussianPass with D = 1).
MStepSums mStepSums(int32_t K, int32_t) {
    return {std::vector<double>(2 * static_cast<std::size_t>(K), +0.0),
            std::vector<double>(K, +0.0)};
}

void mStepFinish(const HmmModel &model, const MStepSums &sums, const Floors &floors,
                 std::vector<double> &params) {
    const int32_t K = model.K;
    const double *weight = sums[0].data(), *sum = weight + K, *squares = sums[1].data();
    params = model.params;
    for (int32_t k = 0; k < K; ++k) {
        const double mean = sum[k] / weight[k];
        // With weight 0 the quotient above is not usable, and it is dropped here. Mean and sd are
        // skipped together, so a new mean is not paired with an old sd.
        if (!(weight[k] > 0.0) || !std::isfinite(mean)) continue;
        // The floor is a variance, so it applies before the square root: squares 8 over weight 2
        // give variance 4 and sd 2, but a floor of 9 gives sd 3. fmax also returns the floor if
        // the quotient is NaN.
        const double variance = std::fmax(squares[k] / weight[k], floors[0]);
        params[k] = mean;
        params[K + k] = std::sqrt(variance);
    }
}

Floors floors(const Observations &data, int32_t, double option) {
    return varianceFloors(data, 1, option);
}

void start(const Observations &data, int32_t K, int32_t, int32_t startIndex, RandomStream &random,
           const Floors &floors, std::vector<double> &params) {
    const double sd = std::sqrt(std::fmax(columnVariance(data, 0), floors[0]));
    // Every slot gets sd, then startingMeans overwrites the first K, which leaves the sds in the
    // second half.
    params.assign(2 * static_cast<std::size_t>(K), sd);
    startingMeans(data, K, 1, startIndex, random, params.data());
    spreadApart(params.data(), K, 1, 1e-3 * sd);
}

void draw(const HmmModel &model, const std::vector<double> &, int32_t k, RandomStream &random,
          double *row) {
    row[0] = model.params[k] + model.params[model.K + k] * drawNormal(random);
}

}  // namespace

// The initializers are positional and must follow the field order of Family. The 2 is the number
// of passes and must match the vectors mStepSums returns.
const Family kGaussianFamily = {"gaussian", paramCount, columns,      freeParameters, check,
                                checkRow,   prepare,    logDensities,   logDensityRows,
                                {2, mStepSums, addDiagonalGaussianPass, mStepFinish},     floors,
                                start,      draw};

}  // namespace sarvetku::models
