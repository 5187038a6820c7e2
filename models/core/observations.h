// The observations of one call: n rows of `columns` values, row after row,
// cut into sequences of the given lengths. A row with a NaN is missing.
#ifndef SARVETKU_MODELS_CORE_OBSERVATIONS_H
#define SARVETKU_MODELS_CORE_OBSERVATIONS_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace sarvetku::models {

struct Observations {
    const double *x = nullptr;
    int32_t columns = 1;
    int64_t n = 0;                 // rows over all sequences
    std::vector<int32_t> lengths;  // rows of each sequence
    std::vector<int64_t> offsets;  // first row of each sequence

    const double *row(int64_t t) const { return x + t * columns; }

    bool missing(int64_t t) const {
        const double *values = row(t);
        for (int32_t d = 0; d < columns; ++d) {
            if (std::isnan(values[d])) {
                return true;
            }
        }
        return false;
    }

    int64_t presentRows() const {
        int64_t count = 0;
        for (int64_t t = 0; t < n; ++t) {
            count += missing(t) ? 0 : 1;
        }
        return count;
    }
};

}  // namespace sarvetku::models

#endif
