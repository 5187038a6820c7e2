// Conversions between the host's flat vectors and RowMatrix. Pure copies:
// no arithmetic touches a value, so every bit (signed zeros, NaN payloads)
// arrives as it left. Offsets advance pointers and never form a 32-bit
// product, so vectors beyond 2^31 - 1 elements are addressed correctly.
#include <cstddef>

#include "sarvetku.h"

namespace {

// Element (i, j) of a column-major rows x cols vector sits at i + j * rows:
// walking a row means striding by rows.
void copyColumnMajorRows(double *vec, RowMatrix mat, int32_t cols, int32_t rows,
                         bool intoMatrix) {
    if (rows <= 0 || cols <= 0) {
        return;
    }
    const std::ptrdiff_t stride = rows;
    for (int32_t i = 0; i < rows; ++i) {
        double *row = mat[i];
        double *element = vec + i;
        for (int32_t j = 0; j < cols; ++j, element += stride) {
            if (intoMatrix) {
                row[j] = *element;
            } else {
                *element = row[j];
            }
        }
    }
}

// Element (i, j) of a row-after-row vector sits at i * cols + j.
void copyRowAfterRowRows(double *vec, RowMatrix mat, int32_t cols, int32_t rows,
                         bool intoMatrix) {
    if (rows <= 0 || cols <= 0) {
        return;
    }
    double *rowStart = vec;
    for (int32_t i = 0; i < rows; ++i, rowStart += cols) {
        double *row = mat[i];
        for (int32_t j = 0; j < cols; ++j) {
            if (intoMatrix) {
                row[j] = rowStart[j];
            } else {
                rowStart[j] = row[j];
            }
        }
    }
}

}  // namespace

extern "C" {

SARVETKU_API void VectToMat(double *vec, RowMatrix mat, int32_t cols, int32_t rows) {
    copyColumnMajorRows(vec, mat, cols, rows, true);
}

SARVETKU_API void MatToVect(RowMatrix mat, double *vec, int32_t cols, int32_t rows) {
    copyColumnMajorRows(vec, mat, cols, rows, false);
}

SARVETKU_API void VectToMatRow(double *vec, RowMatrix mat, int32_t cols, int32_t rows) {
    copyRowAfterRowRows(vec, mat, cols, rows, true);
}

SARVETKU_API void MatToVectRow(RowMatrix mat, double *vec, int32_t cols, int32_t rows) {
    copyRowAfterRowRows(vec, mat, cols, rows, false);
}

}  // extern "C"
