// Seeded draws of state paths and observations from a model.
#ifndef SARVETKU_MODELS_SIMULATION_SIMULATE_H
#define SARVETKU_MODELS_SIMULATION_SIMULATE_H

#include <cstdint>
#include <vector>

#include "core/hmm_model.h"

namespace sarvetku::models {

// Sequence s draws from the stream seeded by seed and jumped s times:
// state 0 from init, each next state from its row of transitions, each row
// of observations from the state's emission. states: n_total; x: n_total
// rows of the family's columns.
void simulate(const HmmModel &model, const std::vector<int32_t> &lengths, uint64_t seed,
              int32_t *states, double *x);

}  // namespace sarvetku::models

#endif
