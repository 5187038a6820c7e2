// The modelling layer's own copy of a model: the family, K and D, the
// initial distribution, the transitions (row after row, i -> j) and the
// family's parameters in the layout of sarvetku_models.h.
#ifndef SARVETKU_MODELS_CORE_HMM_MODEL_H
#define SARVETKU_MODELS_CORE_HMM_MODEL_H

#include <cstdint>
#include <vector>

#include "sarvetku_models.h"

namespace sarvetku::models {

struct HmmModel {
    int32_t family = 0;
    int32_t K = 0;
    int32_t D = 0;
    std::vector<double> init;         // K
    std::vector<double> transitions;  // K*K, transitions[i*K + j]
    std::vector<double> params;       // family layout
};

// A copy of the caller's model; throws ModelsError (E_ARGUMENT) for null
// pointers, an unknown family or sizes out of range. Values are not checked.
HmmModel copyModel(const sarvetku_model &model);

// Writes init, transitions and params into the caller's arrays.
void storeModel(const HmmModel &model, sarvetku_model &out);

// Checks the probabilities (finite, >= 0, summing to 1 within 1e-9) and the
// family's parameters; throws ModelsError (E_MODEL) naming the field.
void checkModel(const HmmModel &model);

// Tolerance of a probability vector's sum.
constexpr double kProbabilitySumTolerance = 1e-9;

}  // namespace sarvetku::models

#endif
