/* Small helpers the package's .Call entries share. */
#ifndef SARVETKU_R_LISTS_H
#define SARVETKU_R_LISTS_H

#include <Rinternals.h>

/* A list of `count` elements named by `names` (elements still NULL). */
SEXP named_list(const char **names, int count);

/* The number of rows of sequences of these lengths (an INTSXP). */
R_xlen_t total_rows(SEXP lengths);

#endif
