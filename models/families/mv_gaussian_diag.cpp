// Multivariate Gaussian emissions with a diagonal covariance per state:
// params mean[K*D], then var[K*D]. A row with any NaN is missing.
#include <cmath>
#include <string>

#include "column_moments.h"
#include "core/models_error.h"
#include "core/thread_pool.h"
#include "family.h"
#include "simulation/draws.h"

namespace sarvetku::models {
namespace {

constexpr double kHalfLogTwoPi = 0.91893853320467274178032973640562;
constexpr int32_t kMaxDims = 1 << 20;

std::size_t at(int32_t k, int32_t D) { return static_cast<std::size_t>(k) * D; }

int64_t paramCount(int32_t K, int32_t D) { return D >= 1 && D <= kMaxDims ? 2 * int64_t{K} * D : -1; }
int32_t columns(int32_t D) { return D; }
int64_t freeParameters(int32_t K, int32_t D) { return 2 * int64_t{K} * D; }

void check(const HmmModel &model) {
    const std::size_t half = at(model.K, model.D);
    for (std::size_t i = 0; i < half; ++i) {
        const std::string where = "[" + std::to_string(i / model.D) + "][" +
                                  std::to_string(i % model.D) + "]";
        if (!std::isfinite(model.params[i])) {
            throw ModelsError(SARVETKU_E_MODEL, "mean" + where + ": not finite");
        }
        const double var = model.params[half + i];
        if (!(var > 0.0) || !std::isfinite(var)) {
            throw ModelsError(SARVETKU_E_MODEL, "var" + where + ": must be finite and > 0");
        }
    }
}

void checkRow(const HmmModel &model, const double *row, int64_t step) {
    for (int32_t d = 0; d < model.D; ++d) {
        if (!std::isfinite(row[d])) {
            throw ModelsError(SARVETKU_E_DATA, "step " + std::to_string(step) + ": infinite value");
        }
    }
}

// sd and log sd per state and column.
std::vector<double> prepare(const HmmModel &model) {
    const std::size_t half = at(model.K, model.D);
    std::vector<double> prepared(2 * half);
    for (std::size_t i = 0; i < half; ++i) {
        prepared[i] = std::sqrt(model.params[half + i]);
        prepared[half + i] = std::log(prepared[i]);
    }
    return prepared;
}

void logDensities(const HmmModel &model, const std::vector<double> &prepared, const double *row,
                  double *out) {
    const int32_t D = model.D;
    const std::size_t half = at(model.K, D);
    for (int32_t k = 0; k < model.K; ++k) {
        double sum = +0.0;
        for (int32_t d = 0; d < D; ++d) {
            const double z = (row[d] - model.params[at(k, D) + d]) / prepared[at(k, D) + d];
            sum += (-0.5 * (z * z) - prepared[half + at(k, D) + d]) - kHalfLogTwoPi;
        }
        out[k] = sum;
    }
}

// Each state on its own (side by side): weighted means, then weighted
// variances about them, each a running sum over ascending t.
void mStep(const HmmModel &model, const Observations &data, const double *gamma,
           const Floors &floors, std::vector<double> &params) {
    const int32_t K = model.K, D = model.D;
    const std::size_t half = at(K, D);
    params = model.params;
    parallelFor(static_cast<std::size_t>(K), [&](std::size_t state, std::size_t) {
        const int32_t k = static_cast<int32_t>(state);
        double weight = +0.0;
        std::vector<double> sums(D, +0.0), squares(D, +0.0), mean(D);
        for (int64_t t = 0; t < data.n; ++t) {
            if (data.missing(t)) continue;
            const double *x = data.row(t);
            const double g = gamma[t * K + k];
            weight += g;
            for (int32_t d = 0; d < D; ++d) sums[d] += g * x[d];
        }
        if (!(weight > 0.0)) return;
        for (int32_t d = 0; d < D; ++d) mean[d] = sums[d] / weight;
        for (int64_t t = 0; t < data.n; ++t) {
            if (data.missing(t)) continue;
            const double *x = data.row(t);
            const double g = gamma[t * K + k];
            for (int32_t d = 0; d < D; ++d) {
                const double deviation = x[d] - mean[d];
                squares[d] += g * (deviation * deviation);
            }
        }
        for (int32_t d = 0; d < D; ++d) {
            if (!std::isfinite(mean[d])) continue;
            params[at(k, D) + d] = mean[d];
            params[half + at(k, D) + d] = std::fmax(squares[d] / weight, floors[d]);
        }
    });
}

Floors floors(const Observations &data, int32_t D, double option) {
    return varianceFloors(data, D, option);
}

void start(const Observations &data, int32_t K, int32_t D, int32_t startIndex,
           RandomStream &random, const Floors &floors, std::vector<double> &params) {
    const std::size_t half = at(K, D);
    params.assign(2 * half, 0.0);
    startingMeans(data, K, D, startIndex, random, params.data());
    for (int32_t d = 0; d < D; ++d) {
        const double var = std::fmax(columnVariance(data, d), floors[d]);
        for (int32_t k = 0; k < K; ++k) params[half + at(k, D) + d] = var;
    }
    spreadApart(params.data(), K, D, 1e-3 * std::sqrt(params[half]));
}

void draw(const HmmModel &model, const std::vector<double> &prepared, int32_t k,
          RandomStream &random, double *row) {
    for (int32_t d = 0; d < model.D; ++d) {
        row[d] = model.params[at(k, model.D) + d] + prepared[at(k, model.D) + d] * drawNormal(random);
    }
}

}  // namespace

const Family kMvGaussianDiagFamily = {
    "mvgaussian-diag", paramCount, columns, freeParameters, check, checkRow, prepare,
    logDensities,      mStep,      floors,  start,          draw};

}  // namespace sarvetku::models
