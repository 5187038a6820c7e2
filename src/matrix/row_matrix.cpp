#include "matrix/row_matrix.h"

#include <cstddef>
#include <cstdlib>

namespace sarvetku {
namespace {

// Byte counts are formed in the platform's size type, never in 32 bits.
std::size_t byteCount(int32_t count, std::size_t elementSize) {
    return count > 0 ? static_cast<std::size_t>(count) * elementSize : 0;
}

// malloc may answer a request for zero bytes with a null pointer; that is not
// a failure, so such a request gets a one-byte block that is never touched.
void *obtain(std::size_t bytes) {
    return std::malloc(bytes > 0 ? bytes : 1);
}

}  // namespace

RowMatrix createRowMatrix(int32_t rows, int32_t cols) {
    auto mat = static_cast<RowMatrix>(obtain(byteCount(rows, sizeof(double *))));
    if (mat == nullptr) {
        return nullptr;
    }
    const std::size_t rowBytes = byteCount(cols, sizeof(double));
    for (int32_t i = 0; i < rows; ++i) {
        mat[i] = static_cast<double *>(obtain(rowBytes));
        if (mat[i] == nullptr) {
            releaseRowMatrix(mat, i);
            return nullptr;
        }
    }
    return mat;
}

void releaseRowMatrix(RowMatrix mat, int32_t rows) {
    if (mat == nullptr) {
        return;
    }
    for (int32_t i = 0; i < rows; ++i) {
        std::free(mat[i]);
    }
    std::free(mat);
}

void clearRowMatrix(RowMatrix mat, int32_t rows, int32_t cols) {
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j) {
            mat[i][j] = 0.0;
        }
    }
}

}  // namespace sarvetku
