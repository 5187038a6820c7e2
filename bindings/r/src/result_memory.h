/* Large results of the recursions in memory that the kernel may back with
 * huge pages, so that writing them the first time costs few page faults. */
#ifndef SARVETKU_R_RESULT_MEMORY_H
#define SARVETKU_R_RESULT_MEMORY_H

#include <Rinternals.h>

/* An uninitialised double vector (or rows x cols matrix) of the results. */
SEXP allocate_doubles(R_xlen_t length);
SEXP allocate_double_matrix(int rows, int cols);

#endif
