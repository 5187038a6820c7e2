/* Registers the package's .Call routines and closes its symbol table to
 * lookups by name. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "model_calls.h"
#include "recursions.h"
#include "result_memory.h"

/* Pairs each .Call entry point with its argument count, hands the table to R at load and frees
   kept memory at unload. */
#define ROUTINE(name, count) {#name, (DL_FUNC)&name, count}

/* Each count must equal the number of SEXP parameters its function takes, since R checks calls
   against it. The NULL row marks the table's end. */
static const R_CallMethodDef call_methods[] = {
    ROUTINE(sarvetku_forward_call, 9),
    ROUTINE(sarvetku_backward_call, 3),
    ROUTINE(sarvetku_param_count_call, 3),
    ROUTINE(sarvetku_fit_call, 15),
    ROUTINE(sarvetku_log_likelihood_call, 8),
    ROUTINE(sarvetku_posteriors_call, 8),
    ROUTINE(sarvetku_viterbi_call, 8),
    ROUTINE(sarvetku_simulate_call, 8),
    {NULL, NULL, 0}};

void R_init_sarvetku(DllInfo *dll) {
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}

void R_unload_sarvetku(DllInfo *dll) {
    (void)dll;
    release_kept_memory();
}
