// Gaussian emissions of one column: params mean[K], then sd[K].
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

int64_t paramCount(int32_t K, int32_t D) { return D == 1 ? 2 * int64_t{K} : -1; }
int32_t columns(int32_t) { return 1; }
int64_t freeParameters(int32_t K, int32_t) { return 2 * int64_t{K}; }

void check(const HmmModel &model) {
    for (int32_t k = 0; k < model.K; ++k) {
        if (!std::isfinite(model.params[k])) {
            throw ModelsError(SARVETKU_E_MODEL, "mean[" + std::to_string(k) + "]: not finite");
        }
        const double sd = model.params[model.K + k];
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
        out[k] = (-0.5 * (z * z) - logSd[k]) - kHalfLogTwoPi;
    }
}

// Each state on its own (side by side): the weighted mean, then the
// weighted variance about it, each a running sum over ascending t.
void mStep(const HmmModel &model, const Observations &data, const double *gamma,
           const Floors &floors, std::vector<double> &params) {
    const int32_t K = model.K;
    params = model.params;
    parallelFor(static_cast<std::size_t>(K), [&](std::size_t state, std::size_t) {
        const int32_t k = static_cast<int32_t>(state);
        double weight = +0.0, sum = +0.0, squares = +0.0;
        for (int64_t t = 0; t < data.n; ++t) {
            const double x = data.row(t)[0];
            if (std::isnan(x)) continue;
            weight += gamma[t * K + k];
            sum += gamma[t * K + k] * x;
        }
        const double mean = sum / weight;
        if (!(weight > 0.0) || !std::isfinite(mean)) return;
        for (int64_t t = 0; t < data.n; ++t) {
            const double x = data.row(t)[0];
            if (std::isnan(x)) continue;
            const double deviation = x - mean;
            squares += gamma[t * K + k] * (deviation * deviation);
        }
        params[k] = mean;
        params[K + k] = std::sqrt(std::fmax(squares / weight, floors[0]));
    });
}

Floors floors(const Observations &data, int32_t, double option) {
    return varianceFloors(data, 1, option);
}

void start(const Observations &data, int32_t K, int32_t, int32_t startIndex, RandomStream &random,
           const Floors &floors, std::vector<double> &params) {
    const double sd = std::sqrt(std::fmax(columnVariance(data, 0), floors[0]));
    params.assign(2 * static_cast<std::size_t>(K), sd);
    startingMeans(data, K, 1, startIndex, random, params.data());
    spreadApart(params.data(), K, 1, 1e-3 * sd);
}

void draw(const HmmModel &model, const std::vector<double> &, int32_t k, RandomStream &random,
          double *row) {
    row[0] = model.params[k] + model.params[model.K + k] * drawNormal(random);
}

}  // namespace

const Family kGaussianFamily = {"gaussian", paramCount, columns,      freeParameters, check,
                                checkRow,   prepare,    logDensities, mStep,          floors,
                                start,      draw};

}  // namespace sarvetku::models
