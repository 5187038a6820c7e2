#include "smoothing_check.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <fmt/format.h>

#include "input_error.h"

namespace sarvetku::tool {

namespace {

// Why the forward pass could not normalise step t (the first it could
// not): the weight each state gets there times the probability of being
// there, recomputed from the last good filtered row.
std::string forwardBreakdown(const Smoothing &result, const SmoothingInputs &inputs, int32_t t) {
    const auto K = static_cast<std::size_t>(result.K);
    const auto weight = [&](std::size_t k) { return result.at(inputs.weights, t, static_cast<int32_t>(k)); };
    bool reachedWithWeight = false;
    bool reachedWithoutWeight = false;
    double sum = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
        double reach = 0.0;
        if (t == 0) {
            reach = inputs.model->init[k];
        } else {
            for (std::size_t j = 0; j < K; ++j) {
                reach += result.at(result.filtered, t - 1, static_cast<int32_t>(j)) *
                         inputs.model->transitions[j][k];
            }
        }
        if (reach > 0.0) {
            (weight(k) > 0.0 ? reachedWithWeight : reachedWithoutWeight) = true;
            sum += reach * weight(k);
        }
    }
    if (reachedWithWeight && std::isinf(sum)) {
        return fmt::format("step {} has weights too large for the forward pass: its sum "
                           "overflows", t);
    }
    if (reachedWithoutWeight && inputs.observations != nullptr) {
        return fmt::format("step {}: the observation {} has weight 0 (it underflows) under every "
                           "state that can be reached there; the forward pass cannot normalise it",
                           t, inputs.observations[t]);
    }
    return fmt::format("step {} has zero weight under every state that can be reached there; "
                       "the forward pass cannot normalise it", t);
}

}  // namespace

void checkSmoothing(const Smoothing &result, const SmoothingInputs &inputs,
                    const std::string &dataPath, const std::string &suffix) {
    const long *lines = inputs.lines;
    // Finite weights >= 0 give InvScale[0] = 1 / s_0, never NaN: a NaN there
    // is the library's sign that it could not allocate its working copies.
    if (std::isnan(result.invScale[0])) {
        throw std::bad_alloc();
    }
    if (const int32_t t = firstForwardBreakdown(result); t >= 0) {
        throw InputError(fmt::format("{}:{}: {}{}", dataPath, lines[t],
                                     forwardBreakdown(result, inputs, t), suffix));
    }
    if (const int32_t t = firstBackwardBreakdown(result); t >= 0) {
        throw InputError(fmt::format(
            "{}:{}: the smoothed probabilities of step {} are not finite numbers{}", dataPath,
            lines[t], t, suffix));
    }
}

}  // namespace sarvetku::tool
