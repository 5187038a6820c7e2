/*
 * Moves a model between the caller's struct and the layer's own vectors, and checks the copied
 * values. copyModel must settle family, sizes and pointers first, because the parameter count
 * decides how much is read; checkModel then works on the copy alone. Shape errors carry
 * SARVETKU_E_ARGUMENT, bad probabilities SARVETKU_E_MODEL.
 */
#include "hmm_model.h"

#include <cmath>
#include <string>

#include "ascending_sum.h"
#include "families/family.h"
#include "models_error.h"

namespace sarvetku::models {
namespace {

// Entries are tested before the sum so that the message can name the first bad index. No upper
// bound is needed: a non-negative entry well above 1 makes the sum fail.
void checkProbabilities(const double *values, int32_t count, const std::string &field) {
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]) || values[i] < 0.0) {
            throw ModelsError(SARVETKU_E_MODEL, field + "[" + std::to_string(i) +
                                                    "]: not a probability: " +
                                                    std::to_string(values[i]));
        }
    }
    const double sum = ascendingSum(values, static_cast<std::size_t>(count));
    // Three entries of 0.333 sum to 0.999 and fail, while plain rounding error passes. A sum that
    // overflows to infinity fails too.
    if (!(std::fabs(sum - 1.0) <= kProbabilitySumTolerance)) {
        throw ModelsError(SARVETKU_E_MODEL,
                          field + ": sums to " + std::to_string(sum) + ", not 1 within 1e-9");
    }
}

}  // namespace

HmmModel copyModel(const sarvetku_model &model) {
    const int64_t count = sarvetku_param_count(model.family, model.n_states, model.n_dims);
    if (count < 0) {
        throw ModelsError(SARVETKU_E_ARGUMENT,
                          "unknown family " + std::to_string(model.family) + " or sizes K = " +
                              std::to_string(model.n_states) + ", D = " +
                              std::to_string(model.n_dims) + " out of range");
    }
    if (model.init == nullptr || model.transitions == nullptr || model.params == nullptr) {
        throw ModelsError(SARVETKU_E_ARGUMENT, "model: init, transitions and params must not be null");
    }
    HmmModel copy;
    copy.family = model.family;
    copy.K = model.n_states;
    copy.D = model.n_dims;
    // Widened before squaring: 65535 * 65535 = 4294836225 does not fit an int32_t.
    const std::size_t K = static_cast<std::size_t>(copy.K);
    copy.init.assign(model.init, model.init + K);
    copy.transitions.assign(model.transitions, model.transitions + K * K);
    copy.params.assign(model.params, model.params + count);
    return copy;
}

// Lengths come from the model's vectors, so out's arrays must be at least that large; its family
// and sizes stay as they are.
void storeModel(const HmmModel &model, sarvetku_model &out) {
    std::copy(model.init.begin(), model.init.end(), out.init);
    std::copy(model.transitions.begin(), model.transitions.end(), out.transitions);
    std::copy(model.params.begin(), model.params.end(), out.params);
}

void checkModel(const HmmModel &model) {
    checkProbabilities(model.init.data(), model.K, "init");
    for (int32_t i = 0; i < model.K; ++i) {
        checkProbabilities(model.transitions.data() + static_cast<std::size_t>(i) * model.K,
                           model.K, "transitions[" + std::to_string(i) + "]");
    }
    familyOf(model.family).check(model);
}

}  // namespace sarvetku::models
