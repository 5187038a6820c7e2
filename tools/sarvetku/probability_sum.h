// The sum a probability vector is checked against.
#ifndef SARVETKU_TOOL_PROBABILITY_SUM_H
#define SARVETKU_TOOL_PROBABILITY_SUM_H

#include <vector>

namespace sarvetku::tool {

// How far from 1 a probability vector may sum before a warning.
constexpr double kProbabilitySumTolerance = 1e-9;

// Running sum from +0.0 in ascending order, as the library sums.
inline double runningSum(const std::vector<double> &values) {
    double sum = 0.0;
    for (const double value : values) {
        sum += value;
    }
    return sum;
}

}  // namespace sarvetku::tool

#endif
