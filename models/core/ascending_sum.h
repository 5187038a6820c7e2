// The one summation order of the modelling layer: a plain running sum from
// +0.0 in ascending index order, each addition rounded to a double.
#ifndef SARVETKU_MODELS_CORE_ASCENDING_SUM_H
#define SARVETKU_MODELS_CORE_ASCENDING_SUM_H

#include <cstddef>

namespace sarvetku::models {

inline double ascendingSum(const double *values, std::size_t count) {
    double sum = +0.0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += values[i];
    }
    return sum;
}

}  // namespace sarvetku::models

#endif
