/* hmm_fit, logLik, predict and simulate through .Call on the modelling
 * layer's C interface. The R code lays the model out as the layer reads it
 * (flat doubles, row after row) and checks the types; the layer checks the
 * values and its message is passed on as an R error. */
#include <math.h>
#include <stdint.h>

#include <R.h>
#include <Rinternals.h>

#include "model_calls.h"
#include "r_lists.h"
#include "sarvetku_models.h"

/* The model's arrays are REALSXP vectors of the sizes the layer reads. */
static sarvetku_model model_of(SEXP family, SEXP states, SEXP dims, SEXP init,
                               SEXP transitions, SEXP params) {
    /* The struct only borrows pointers into the R vectors, so init, transitions and params must
       stay reachable by R's collector for as long as the model is used. */
    sarvetku_model model;
    model.family = asInteger(family);
    model.n_states = asInteger(states);
    model.n_dims = asInteger(dims);
    int64_t count = sarvetku_param_count(model.family, model.n_states, model.n_dims);
    if (count < 0) error("unknown family or sizes out of range");
    /* Widening K before the product keeps K*K from overflowing an int. With K = 3, init needs 3
       values and transitions 9. */
    if (XLENGTH(init) != model.n_states ||
        XLENGTH(transitions) != (R_xlen_t)model.n_states * model.n_states ||
        XLENGTH(params) != count) {
        error("the model's arrays do not have the sizes of its family, K and D");
    }
    model.init = REAL(init);
    model.transitions = REAL(transitions);
    model.params = REAL(params);
    return model;
}

/* x holds sum(lengths) rows of the family's columns, row after row. */
static void check_data(const sarvetku_model *model, SEXP x, SEXP lengths) {
    /* The column count comes from the family as well as D. Lengths of 3 and 2 with two columns
       need exactly 10 doubles. */
    if (XLENGTH(x) != total_rows(lengths) * sarvetku_columns(model->family, model->n_dims)) {
        error("the observations do not have sum(ntimes) rows of the model's columns");
    }
}

static void check_status(int status) {
    /* error() jumps back to R and does not return, so callers skip their UNPROTECT and R restores
       the protection stack itself. Passing the message through "%s" keeps a percent sign in it
       from being read as a format. */
    if (status != SARVETKU_OK) error("%s", sarvetku_models_last_error());
}

/* A seed given as a double holding a whole number in [0, 2^53]. */
static uint64_t seed_of(SEXP seed) {
    double value = asReal(seed);
    /* NA and NaN fail both comparisons, so the negated range test rejects them too, and 2.5 fails
       the floor test. This must come before the cast, which is undefined for a double outside
       uint64_t's range. */
    if (!(value >= 0 && value <= 9007199254740992.0) || value != floor(value)) {
        error("the seed must be a whole number from 0 to 2^53");
    }
    return (uint64_t)value;
}

SEXP sarvetku_param_count_call(SEXP family, SEXP states, SEXP dims) {
    int64_t count = sarvetku_param_count(asInteger(family), asInteger(states), asInteger(dims));
    if (count < 0) error("unknown family or sizes out of range");
    /* R has no 64-bit integer type, so the count goes back as a double. */
    return ScalarReal((double)count);
}

SEXP sarvetku_fit_call(SEXP family, SEXP states, SEXP dims, SEXP init, SEXP transitions,
                       SEXP params, SEXP x, SEXP lengths, SEXP starts, SEXP seed, SEXP tol,
                       SEXP max_iter, SEXP threads, SEXP var_floor, SEXP from_model) {
    /* The order of these names fixes the indices used with SET_VECTOR_ELT below: a new entry has
       to change the names, the 15 and the indices together. */
    static const char *names[] = {"init", "transitions", "params", "log_likelihood",
                                  "iterations", "converged", "best_start", "fell", "fell_at",
                                  "fall", "n_params", "n_obs", "aic", "bic", "history"};
    /* Whatever is stored in out is reachable through it, so this one PROTECT covers all the
       vectors added later. */
    SEXP out = PROTECT(named_list(names, 15));
    /* The fitted model is written into copies, so the caller's start stays. */
    SET_VECTOR_ELT(out, 0, duplicate(init));
    SET_VECTOR_ELT(out, 1, duplicate(transitions));
    SET_VECTOR_ELT(out, 2, duplicate(params));
    /* The model points into the list's own elements 0 to 2, so what the fit writes there is
       already in the result and needs no copying back. */
    sarvetku_model model = model_of(family, states, dims, VECTOR_ELT(out, 0),
                                    VECTOR_ELT(out, 1), VECTOR_ELT(out, 2));
    check_data(&model, x, lengths);
    sarvetku_fit_options options;
    /* Defaults go in first, so that the assignments below override them and an option not set here
       still has a value. */
    sarvetku_fit_options_default(&options);
    options.starts = asInteger(starts);
    options.seed = seed_of(seed);
    options.tol = asReal(tol);
    options.max_iter = asInteger(max_iter);
    options.threads = asInteger(threads);
    options.var_floor = asReal(var_floor);
    options.from_model = asInteger(from_model);
    /* Tested before the allocation below, whose length depends on max_iter. */
    if (options.max_iter < 0 || options.max_iter == NA_INTEGER) error("max_iter must be >= 0");
    /* There is one slot more than max_iter: 100 gives 101 doubles and 0 gives 1. The cast comes
       before the addition so that the largest int does not overflow. */
    SEXP history = allocVector(REALSXP, (R_xlen_t)options.max_iter + 1);
    /* Stored at once, because an unprotected vector could be collected at the next R allocation. */
    SET_VECTOR_ELT(out, 14, history);
    sarvetku_fit_result result;
    check_status(sarvetku_fit(&model, REAL(x), INTEGER(lengths), (int32_t)XLENGTH(lengths),
                              &options, &result, REAL(history)));
    /* Reached only when the fit succeeded, as check_status leaves through error() otherwise. Each
       scalar goes straight into the protected list, with no allocation in between. */
    SET_VECTOR_ELT(out, 3, ScalarReal(result.log_likelihood));
    SET_VECTOR_ELT(out, 4, ScalarInteger(result.iterations));
    SET_VECTOR_ELT(out, 5, ScalarLogical(result.converged));
    SET_VECTOR_ELT(out, 6, ScalarInteger(result.best_start));
    SET_VECTOR_ELT(out, 7, ScalarLogical(result.fell));
    SET_VECTOR_ELT(out, 8, ScalarInteger(result.fell_at));
    SET_VECTOR_ELT(out, 9, ScalarReal(result.fall));
    SET_VECTOR_ELT(out, 10, ScalarReal((double)result.n_params));
    SET_VECTOR_ELT(out, 11, ScalarReal((double)result.n_obs));
    SET_VECTOR_ELT(out, 12, ScalarReal(result.aic));
    SET_VECTOR_ELT(out, 13, ScalarReal(result.bic));
    UNPROTECT(1);
    return out;
}

/* Each sequence's log-likelihood. */
SEXP sarvetku_log_likelihood_call(SEXP family, SEXP states, SEXP dims, SEXP init,
                                  SEXP transitions, SEXP params, SEXP x, SEXP lengths) {
    sarvetku_model model = model_of(family, states, dims, init, transitions, params);
    check_data(&model, x, lengths);
    /* One value for each sequence, not each row: lengths of 3 and 2 give two results. */
    SEXP loglik = PROTECT(allocVector(REALSXP, XLENGTH(lengths)));
    check_status(sarvetku_log_likelihood(&model, REAL(x), INTEGER(lengths),
                                         (int32_t)XLENGTH(lengths), REAL(loglik), NULL));
    UNPROTECT(1);
    return loglik;
}

/* The smoothed probabilities, row after row (t*K + k): R transposes them. */
SEXP sarvetku_posteriors_call(SEXP family, SEXP states, SEXP dims, SEXP init,
                              SEXP transitions, SEXP params, SEXP x, SEXP lengths) {
    sarvetku_model model = model_of(family, states, dims, init, transitions, params);
    check_data(&model, x, lengths);
    R_xlen_t rows = total_rows(lengths);
    /* With 5 rows and K = 3 this holds 15 values, and row t = 2, state k = 1 (both from 0) is at
       2*3 + 1 = 7. */
    SEXP posterior = PROTECT(allocVector(REALSXP, rows * model.n_states));
    check_status(sarvetku_posteriors(&model, REAL(x), INTEGER(lengths),
                                     (int32_t)XLENGTH(lengths), REAL(posterior), NULL));
    UNPROTECT(1);
    return posterior;
}

/* The Viterbi path (states 1..K, as R counts) and each sequence's log-probability. */
SEXP sarvetku_viterbi_call(SEXP family, SEXP states, SEXP dims, SEXP init, SEXP transitions,
                           SEXP params, SEXP x, SEXP lengths) {
    sarvetku_model model = model_of(family, states, dims, init, transitions, params);
    check_data(&model, x, lengths);
    static const char *names[] = {"path", "logprob"};
    SEXP out = PROTECT(named_list(names, 2));
    R_xlen_t rows = total_rows(lengths);
    SEXP path = allocVector(INTSXP, rows);
    /* Attached before logprob is allocated, since that allocation may run the collector. */
    SET_VECTOR_ELT(out, 0, path);
    SEXP logprob = allocVector(REALSXP, XLENGTH(lengths));
    SET_VECTOR_ELT(out, 1, logprob);
    check_status(sarvetku_viterbi(&model, REAL(x), INTEGER(lengths), (int32_t)XLENGTH(lengths),
                                  INTEGER(path), REAL(logprob)));
    /* The layer counts states from 0, so the path is shifted in place: 0, 2, 1 becomes 1, 3, 2. */
    for (R_xlen_t t = 0; t < XLENGTH(path); ++t) INTEGER(path)[t] += 1;
    UNPROTECT(1);
    return out;
}

/* Draws: states 1..K and the observations row after row. */
SEXP sarvetku_simulate_call(SEXP family, SEXP states, SEXP dims, SEXP init, SEXP transitions,
                            SEXP params, SEXP lengths, SEXP seed) {
    /* No check_data here, as the observations are output: their size is worked out below from
       lengths and the family's columns. */
    sarvetku_model model = model_of(family, states, dims, init, transitions, params);
    static const char *names[] = {"states", "x"};
    SEXP out = PROTECT(named_list(names, 2));
    R_xlen_t rows = total_rows(lengths);
    SEXP path = allocVector(INTSXP, rows);
    SET_VECTOR_ELT(out, 0, path);
    SEXP x = allocVector(REALSXP,
                         rows * sarvetku_columns(model.family, model.n_dims));
    SET_VECTOR_ELT(out, 1, x);
    /* seed_of runs while the arguments are evaluated, so a bad seed raises its error before
       anything is drawn. */
    check_status(sarvetku_simulate(&model, INTEGER(lengths), (int32_t)XLENGTH(lengths),
                                   seed_of(seed), INTEGER(path), REAL(x)));
    /* Same shift from 0-based to 1-based states as for the Viterbi path; the observations are left
       as drawn. */
    for (R_xlen_t t = 0; t < XLENGTH(path); ++t) INTEGER(path)[t] += 1;
    UNPROTECT(1);
    return out;
}
