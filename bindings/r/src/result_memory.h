/* Large results of the recursions in memory that is kept for the next
 * results once R frees it, so that a loop of calls does not write fresh
 * pages every time (see result_memory.c). */
#ifndef SARVETKU_R_RESULT_MEMORY_H
#define SARVETKU_R_RESULT_MEMORY_H

#include <Rinternals.h>

/* An uninitialised double vector (or rows x cols matrix) of the results. */
SEXP allocate_doubles(R_xlen_t length);
SEXP allocate_double_matrix(int rows, int cols);

/* Returns the kept memory to the system (when the package is unloaded). */
void release_kept_memory(void);

#endif
