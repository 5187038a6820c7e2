#include "smoothing_check.h"

#include <cmath>
#include <new>

#include <fmt/format.h>

#include "input_error.h"

namespace sarvetku::tool {

void checkSmoothing(const Smoothing &result, const long *lines, const std::string &dataPath,
                    const std::string &suffix) {
    // Finite weights >= 0 give InvScale[0] = 1 / s_0, never NaN: a NaN there
    // is the library's sign that it could not allocate its working copies.
    if (std::isnan(result.invScale[0])) {
        throw std::bad_alloc();
    }
    if (const int32_t t = firstForwardBreakdown(result); t >= 0) {
        throw InputError(fmt::format(
            "{}:{}: step {} has zero weight under every state that can be reached there (or its "
            "weights overflow); the forward pass cannot normalise it{}",
            dataPath, lines[t], t, suffix));
    }
    if (const int32_t t = firstBackwardBreakdown(result); t >= 0) {
        throw InputError(fmt::format(
            "{}:{}: the smoothed probabilities of step {} are not finite numbers{}", dataPath,
            lines[t], t, suffix));
    }
}

}  // namespace sarvetku::tool
