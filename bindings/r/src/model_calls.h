/* The .Call entries on the modelling layer: fit, log-likelihood, posteriors,
 * Viterbi and simulation. Each takes the model as (family, K, D, init,
 * transitions, params) in the layer's layout. */
#ifndef SARVETKU_R_MODEL_CALLS_H
#define SARVETKU_R_MODEL_CALLS_H

#include <Rinternals.h>

SEXP sarvetku_param_count_call(SEXP family, SEXP states, SEXP dims);
SEXP sarvetku_fit_call(SEXP family, SEXP states, SEXP dims, SEXP init, SEXP transitions,
                       SEXP params, SEXP x, SEXP lengths, SEXP starts, SEXP seed, SEXP tol,
                       SEXP max_iter, SEXP threads, SEXP var_floor, SEXP from_model);
SEXP sarvetku_log_likelihood_call(SEXP family, SEXP states, SEXP dims, SEXP init,
                                  SEXP transitions, SEXP params, SEXP x, SEXP lengths);
SEXP sarvetku_posteriors_call(SEXP family, SEXP states, SEXP dims, SEXP init,
                              SEXP transitions, SEXP params, SEXP x, SEXP lengths);
SEXP sarvetku_viterbi_call(SEXP family, SEXP states, SEXP dims, SEXP init, SEXP transitions,
                           SEXP params, SEXP x, SEXP lengths);
SEXP sarvetku_simulate_call(SEXP family, SEXP states, SEXP dims, SEXP init, SEXP transitions,
                            SEXP params, SEXP lengths, SEXP seed);

#endif
