#include "plot_ticks.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace sarvetku::tool {

Ticks niceTicks(double low, double high, int count, double minimumStep) {
    Ticks ticks;
    const double raw = std::max((high - low) / count, minimumStep > 0 ? minimumStep : 1e-300);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    ticks.step = (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * power;
    ticks.step = std::max(ticks.step, minimumStep);
    ticks.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(ticks.step) + 1e-9)));
    // Near 1e17 a step of a few units is below the spacing of doubles: the
    // count would not advance. Such a range gets a tick at each end only.
    constexpr std::size_t kMaxTicks = 1000;
    const double first = std::ceil(low / ticks.step - 1e-9);
    if (!std::isfinite(first) || first + 1 == first) {
        ticks.values = {low};
        if (high > low) ticks.values.push_back(high);
        return ticks;
    }
    for (double i = first; i * ticks.step <= high + ticks.step * 1e-9 && ticks.values.size() < kMaxTicks;
         i += 1) {
        ticks.values.push_back(i * ticks.step);
    }
    return ticks;
}

std::string tickLabel(double value, int decimals) {
    return fmt::format("{:.{}f}", value == 0 ? 0.0 : value, decimals);
}

}  // namespace sarvetku::tool
