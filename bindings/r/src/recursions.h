/* The .Call entries of hmm_forward and hmm_backward. */
#ifndef SARVETKU_R_RECURSIONS_H
#define SARVETKU_R_RECURSIONS_H

#include <Rinternals.h>

/* Forward overwrites its init and transitions, so it gets duplicates and the caller's objects keep
   their values. */
SEXP sarvetku_forward_call(SEXP weights, SEXP log_mode, SEXP init, SEXP transitions,
                           SEXP param_b_rows, SEXP step_attrs, SEXP vector_attrs,
                           SEXP state_attrs, SEXP square_attrs);
/* At n = 1 the entry itself zeroes predicted. */
SEXP sarvetku_backward_call(SEXP filtered, SEXP transitions, SEXP step_attrs);

#endif
