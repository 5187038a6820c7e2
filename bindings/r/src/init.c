/* Registers the library's two host entries for .C and closes the
 * package's symbol table to lookups by name. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "sarvetku.h"

static R_NativePrimitiveArgType forward_types[] = {
    REALSXP, REALSXP, REALSXP, REALSXP, INTSXP, INTSXP, INTSXP, REALSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType backward_types[] = {
    REALSXP, REALSXP, INTSXP, INTSXP, REALSXP, REALSXP};

static const R_CMethodDef c_methods[] = {
    {"Forward", (DL_FUNC)&Forward, 10, forward_types},
    {"Backward", (DL_FUNC)&Backward, 6, backward_types},
    {NULL, NULL, 0, NULL}};

void R_init_sarvetku(DllInfo *dll) {
    R_registerRoutines(dll, c_methods, NULL, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
