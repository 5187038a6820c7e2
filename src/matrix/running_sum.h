// Running sums in the library's one order: start at +0.0 and add the terms
// one by one in ascending index order. Every sum of the library goes through
// here, so the order (and with it every last bit) is fixed in one place.
#ifndef SARVETKU_MATRIX_RUNNING_SUM_H
#define SARVETKU_MATRIX_RUNNING_SUM_H

#include <cstdint>

#include "sarvetku.h"

namespace sarvetku {

// (((+0.0 + term(start)) + term(start + 1)) + ...) + term(end - 1).
// Nothing is evaluated when start >= end (signed comparison).
template <class Term>
inline double runningSum(int32_t start, int32_t end, Term term) {
    double sum = 0.0;
    for (int32_t i = start; i < end; ++i) {
        sum += term(i);
    }
    return sum;
}

// The mass carried into state k from one row of probabilities through the
// transitions: sum over l in [start, end) of Pi[l][k] * row[l].
inline double carriedMass(RowMatrix Pi, const double *row, int32_t start, int32_t end,
                          int32_t k) {
    return runningSum(start, end, [&](int32_t l) { return Pi[l][k] * row[l]; });
}

}  // namespace sarvetku

#endif
