// The models EM starts from: start 0 from the data's quantiles with sticky
// transitions (0.9 to stay), the others from random rows of the data and
// random transitions, each from its own seeded stream.
#ifndef SARVETKU_MODELS_FITTING_STARTING_MODELS_H
#define SARVETKU_MODELS_FITTING_STARTING_MODELS_H

#include <cstdint>

#include "core/hmm_model.h"
#include "core/observations.h"
#include "families/family.h"

namespace sarvetku::models {

HmmModel startingModel(int32_t family, int32_t K, int32_t D, const Observations &data,
                       const Floors &floors, uint64_t seed, int32_t startIndex);

}  // namespace sarvetku::models

#endif
