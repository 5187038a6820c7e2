// Where a plot's axes get their ticks and how they are labelled.
#ifndef SARVETKU_TOOL_PLOT_TICKS_H
#define SARVETKU_TOOL_PLOT_TICKS_H

#include <string>
#include <vector>

namespace sarvetku::tool {

struct Ticks {
    double step = 1;
    std::vector<double> values;
    int decimals = 0;  // to label them
};

// Round tick values 1, 2 or 5 times a power of ten apart (and at least
// minimumStep), about count of them over [low, high]. A range whose step is
// below the spacing of doubles there (a few units near 1e17) gets a tick at
// each end only; there are never more than 1000.
Ticks niceTicks(double low, double high, int count, double minimumStep = 0);

// value with `decimals` digits after the point; -0 shows as 0.
std::string tickLabel(double value, int decimals);

}  // namespace sarvetku::tool

#endif
