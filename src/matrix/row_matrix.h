// Life of a RowMatrix inside one call: created as its row-pointer array and
// then its rows in ascending order, released rows first and then the array.
#ifndef SARVETKU_MATRIX_ROW_MATRIX_H
#define SARVETKU_MATRIX_ROW_MATRIX_H

#include <cstdint>

#include "sarvetku.h"

namespace sarvetku {

// A rows x cols matrix from malloc: one block for the row pointers, then one
// block of cols doubles per row. Rows are not cleared. A count <= 0 asks for
// an empty block. Returns nullptr when any block cannot be had, after
// releasing what was obtained; nothing is ever written through a failed block.
RowMatrix createRowMatrix(int32_t rows, int32_t cols);

// Frees rows 0..rows-1 in ascending order, then the pointer array.
// A null matrix is ignored.
void releaseRowMatrix(RowMatrix mat, int32_t rows);

// Sets every entry to +0.0.
void clearRowMatrix(RowMatrix mat, int32_t rows, int32_t cols);

}  // namespace sarvetku

#endif
