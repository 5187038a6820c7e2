#include "rescaled_weights.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/models_error.h"
#include "families/family.h"

namespace sarvetku::models {
namespace {

// Rows whose log-densities are formed at once: a few kilobytes per state,
// so that they are still in the cache when the weights are formed.
constexpr int32_t kBlockRows = 256;

[[noreturn]] void noState(int64_t step) {
    throw ModelsError(SARVETKU_E_IMPOSSIBLE,
                      "step " + std::to_string(step) +
                          ": the observation has probability 0 under every state");
}

}  // namespace

void rescaledWeights(const HmmModel &model, const std::vector<double> &prepared,
                     const Observations &data, int64_t first, int32_t n, std::vector<double> &phi,
                     std::vector<double> &largest) {
    const Family &family = familyOf(model.family);
    const int32_t K = model.K;
    const std::size_t rows = static_cast<std::size_t>(n);
    phi.resize(rows * K);
    largest.resize(rows);
    std::vector<double> logDensity(static_cast<std::size_t>(K) * kBlockRows), top(kBlockRows);
    for (int32_t start = 0; start < n; start += kBlockRows) {
        const int32_t count = std::min(kBlockRows, n - start);
        family.logDensityRows(model, prepared, data, first + start, count, logDensity.data(),
                              kBlockRows);
        for (int32_t i = 0; i < count; ++i) top[i] = logDensity[i];
        for (int32_t k = 1; k < K; ++k) {
            const double *ld = logDensity.data() + static_cast<std::size_t>(k) * kBlockRows;
            for (int32_t i = 0; i < count; ++i) top[i] = ld[i] > top[i] ? ld[i] : top[i];
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t t = start + i;
            double *weights = phi.data() + t;
            if (data.missing(first + t)) {
                for (int32_t k = 0; k < K; ++k) weights[k * rows] = 1.0;
                largest[t] = 0.0;
                continue;
            }
            if (!(top[i] > -INFINITY) || !std::isfinite(top[i])) noState(first + t);
            // At the largest, logDensity - top is +0.0 and exp(+0.0) is exactly 1.
            for (int32_t k = 0; k < K; ++k) {
                const double ld = logDensity[static_cast<std::size_t>(k) * kBlockRows + i];
                weights[k * rows] = ld == top[i] ? 1.0 : std::exp(ld - top[i]);
            }
            largest[t] = top[i];
        }
    }
}

}  // namespace sarvetku::models
