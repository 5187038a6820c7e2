// Emission weights in the form Forward reads: per step, the log-densities
// less their largest, exponentiated, so that the largest weight is 1 and an
// observation far from every state still has weights Forward can use.
#ifndef SARVETKU_MODELS_INFERENCE_RESCALED_WEIGHTS_H
#define SARVETKU_MODELS_INFERENCE_RESCALED_WEIGHTS_H

#include <cstdint>
#include <vector>

#include "core/hmm_model.h"
#include "core/observations.h"

namespace sarvetku::models {

// For the rows first..first+n-1: phi (n x K, column-major as Forward reads
// it) and largest[t], the step's largest log-density (0 for a missing row,
// whose weights are all 1). Throws ModelsError(E_IMPOSSIBLE) when a row has
// log-density -inf under every state.
void rescaledWeights(const HmmModel &model, const std::vector<double> &prepared,
                     const Observations &data, int64_t first, int32_t n, std::vector<double> &phi,
                     std::vector<double> &largest);

}  // namespace sarvetku::models

#endif
