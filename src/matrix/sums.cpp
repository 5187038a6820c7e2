// The two generic sums offered to hosts. No step of the library calls them.
#include "matrix/running_sum.h"

extern "C" {

SARVETKU_API double colSums(RowMatrix mat, int32_t row, int32_t cols) {
    if (cols <= 0) {
        return 0.0;
    }
    const double *entries = mat[row];
    return sarvetku::runningSum(0, cols, [&](int32_t j) { return entries[j]; });
}

SARVETKU_API double sumVect(double *vec, int32_t len) {
    return sarvetku::runningSum(0, len, [&](int32_t i) { return vec[i]; });
}

}  // extern "C"
