/*
 * Builds named result lists and totals sequence lengths for the .Call entries.
 */
#include "r_lists.h"

SEXP named_list(const char **names, int count) {
    SEXP list = PROTECT(allocVector(VECSXP, count));
    SEXP labels = PROTECT(allocVector(STRSXP, count));
    for (int i = 0; i < count; ++i) SET_STRING_ELT(labels, i, mkChar(names[i]));
    setAttrib(list, R_NamesSymbol, labels);
    /* The list returns unprotected: callers must PROTECT it before allocating again. */
    UNPROTECT(2);
    return list;
}

R_xlen_t total_rows(SEXP lengths) {
    /* Summed as R_xlen_t, so totals past 2^31 - 1 fit. */
    R_xlen_t rows = 0;
    for (R_xlen_t s = 0; s < XLENGTH(lengths); ++s) rows += INTEGER(lengths)[s];
    return rows;
}
