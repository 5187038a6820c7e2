/* Registers the library's two host entries and the log-likelihood sum for
 * .C and closes the package's symbol table to lookups by name. */
#include <math.h>

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "sarvetku.h"

static R_NativePrimitiveArgType forward_types[] = {
    REALSXP, REALSXP, REALSXP, REALSXP, INTSXP, INTSXP, INTSXP, REALSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType backward_types[] = {
    REALSXP, REALSXP, INTSXP, INTSXP, REALSXP, REALSXP};

static R_NativePrimitiveArgType sum_types[] = {REALSXP, INTSXP, REALSXP};

/* -(sum of log InvScale[t]) with the sum running in ascending t from +0.0
 * and the C library's log: the bits of the sarvetku tool and the Python
 * package. R's sum() would add in long double, in another order of rounding. */
static void MinusSumOfLogs(double *values, int *n, double *result) {
    double sum = 0.0;
    for (int t = 0; t < *n; ++t) sum += log(values[t]);
    *result = -sum;
}

static const R_CMethodDef c_methods[] = {
    {"Forward", (DL_FUNC)&Forward, 10, forward_types},
    {"Backward", (DL_FUNC)&Backward, 6, backward_types},
    {"MinusSumOfLogs", (DL_FUNC)&MinusSumOfLogs, 3, sum_types},
    {NULL, NULL, 0, NULL}};

void R_init_sarvetku(DllInfo *dll) {
    R_registerRoutines(dll, c_methods, NULL, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
