#include "rescaled_weights.h"

#include <cmath>
#include <string>

#include "core/models_error.h"
#include "families/family.h"

namespace sarvetku::models {

void rescaledWeights(const HmmModel &model, const std::vector<double> &prepared,
                     const Observations &data, int64_t first, int32_t n, std::vector<double> &phi,
                     std::vector<double> &largest) {
    const Family &family = familyOf(model.family);
    const int32_t K = model.K;
    phi.resize(static_cast<std::size_t>(n) * K);
    largest.resize(static_cast<std::size_t>(n));
    std::vector<double> logDensity(K);
    for (int32_t t = 0; t < n; ++t) {
        if (data.missing(first + t)) {
            for (int32_t k = 0; k < K; ++k) phi[t + static_cast<std::size_t>(k) * n] = 1.0;
            largest[t] = 0.0;
            continue;
        }
        family.logDensities(model, prepared, data.row(first + t), logDensity.data());
        double top = logDensity[0];
        for (int32_t k = 1; k < K; ++k) top = logDensity[k] > top ? logDensity[k] : top;
        if (!(top > -INFINITY) || !std::isfinite(top)) {
            throw ModelsError(SARVETKU_E_IMPOSSIBLE,
                              "step " + std::to_string(first + t) +
                                  ": the observation has probability 0 under every state");
        }
        // At the largest, logDensity - top is +0.0 and exp(+0.0) is exactly 1.
        for (int32_t k = 0; k < K; ++k) {
            phi[t + static_cast<std::size_t>(k) * n] =
                logDensity[k] == top ? 1.0 : std::exp(logDensity[k] - top);
        }
        largest[t] = top;
    }
}

}  // namespace sarvetku::models
