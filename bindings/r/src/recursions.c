/* hmm_forward and hmm_backward through .Call: the caller's matrices are read
 * where they lie and only the results are allocated. */
#include <math.h>
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define HAVE_PTHREAD 1
#endif

#include <R.h>
#include <Rinternals.h>

#include "recursions.h"
#include "r_lists.h"
#include "result_memory.h"
#include "sarvetku.h"

/* Sets each element of the named list attrs (built in R) as an attribute of
 * x, in list order: dimnames before tsp before class. */
static void set_attributes(SEXP x, SEXP attrs) {
    if (isNull(attrs)) return;
    SEXP names = getAttrib(attrs, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(attrs); ++i) {
        setAttrib(x, install(CHAR(STRING_ELT(names, i))), VECTOR_ELT(attrs, i));
    }
}

/* -(sum of log values[t]) with the sum running in ascending t from +0.0
 * and the C library's log: the bits of the sarvetku tool and the Python
 * package. R's sum() would add in long double, in another order of rounding. */
static double minus_sum_of_logs(const double *values, R_xlen_t n) {
    double sum = 0.0;
    for (R_xlen_t t = 0; t < n; ++t) sum += log(values[t]);
    return -sum;
}

/* With log_phi: the sum in ascending t from +0.0 of (largest[t] - log
 * values[t]), the log-likelihood of the weights before they were rescaled,
 * as the modelling layer adds it. */
static double log_likelihood_of(const double *values, const double *largest, R_xlen_t n) {
    if (largest == NULL) return minus_sum_of_logs(values, n);
    double sum = 0.0;
    for (R_xlen_t t = 0; t < n; ++t) sum += largest[t] - log(values[t]);
    return sum;
}

/* Both log-likelihoods: each sum is its own ascending loop, so they may run
 * side by side. At n = 10^6 the 2n calls of log take as long as the forward
 * pass itself at K = 2: from 2^17 steps on the second sum runs on a thread. */
struct likelihood_sum {
    const double *values, *largest;
    R_xlen_t n;
    double result;
};

static void *run_sum(void *argument) {
    struct likelihood_sum *sum = argument;
    sum->result = log_likelihood_of(sum->values, sum->largest, sum->n);
    return NULL;
}

static void both_log_likelihoods(struct likelihood_sum *a, struct likelihood_sum *b) {
#ifdef HAVE_PTHREAD
    pthread_t thread;
    if (b->n >= ((R_xlen_t)1 << 17) && pthread_create(&thread, NULL, run_sum, b) == 0) {
        run_sum(a);
        pthread_join(thread, NULL);
        return;
    }
#endif
    run_sum(a);
    run_sum(b);
}

/* Weights exp(log_phi - the step's largest log weight) into phi (n x K,
 * column-major) and that largest into largest[t], as the modelling layer
 * forms them: any log weight, however far below -745, works. NaN and +Inf
 * are refused, and so is a step that is -Inf under every state. */
static void rescale_log_weights(const double *log_phi, int32_t n, int32_t K, double *phi,
                                double *largest) {
    for (int32_t t = 0; t < n; ++t) {
        double top = -INFINITY;
        for (int32_t k = 0; k < K; ++k) {
            double value = log_phi[t + (R_xlen_t)k * n];
            if (isnan(value) || value == INFINITY) {
                error("`log_phi[%d, %d]` is %s: log weights must be numbers or -Inf", t + 1,
                      k + 1, isnan(value) ? (ISNA(value) ? "NA" : "NaN") : "Inf");
            }
            if (value > top) top = value;
        }
        if (top == -INFINITY) {
            error("`log_phi` row %d is -Inf under every state: that step has probability 0",
                  t + 1);
        }
        for (int32_t k = 0; k < K; ++k) {
            phi[t + (R_xlen_t)k * n] = exp(log_phi[t + (R_xlen_t)k * n] - top);
        }
        largest[t] = top;
    }
}

/* weights n x K, init K, transitions K x K and param_b_rows (P x K row after
 * row) are doubles, checked in R; weights are phi, or log_phi when log_mode
 * is TRUE. step_attrs and vector_attrs: the attributes of the n x K results
 * and of the length-n results; state_attrs and square_attrs those of init_b
 * and transitions_b. */
SEXP sarvetku_forward_call(SEXP weights, SEXP log_mode, SEXP init, SEXP transitions,
                           SEXP param_b_rows, SEXP step_attrs, SEXP vector_attrs,
                           SEXP state_attrs, SEXP square_attrs) {
    int32_t n = nrows(weights), K = ncols(weights);
    int protected = 1;
    double *phi = REAL(weights), *largest = NULL;
    if (asLogical(log_mode)) {
        /* The rescaled weights: the one array besides the results. */
        SEXP rescaled = PROTECT(allocate_doubles((R_xlen_t)n * K));
        SEXP maxima = PROTECT(allocVector(REALSXP, n));
        protected += 2;
        phi = REAL(rescaled);
        largest = REAL(maxima);
        rescale_log_weights(REAL(weights), n, K, phi, largest);
    }
    int32_t P = (int32_t)(XLENGTH(param_b_rows) / (K > 0 ? K : 1));
    static const char *names[] = {"filtered", "inv_scale", "inv_scale_b", "init_b",
                                  "transitions_b", "log_likelihood", "log_likelihood_b"};
    SEXP out = named_list(names, 7);
    PROTECT(out);
    SEXP F = allocate_double_matrix(n, K);
    SET_VECTOR_ELT(out, 0, F);
    SEXP inv_scale = allocate_doubles(n);
    SET_VECTOR_ELT(out, 1, inv_scale);
    SEXP inv_scale_b = allocate_doubles(n);
    SET_VECTOR_ELT(out, 2, inv_scale_b);
    /* Forward reads Init and Pi, then leaves exp(ParamB rows 0..K) in them:
     * copies of the caller's, which become init_b and transitions_b. */
    SEXP init_b = duplicate(init);
    SET_VECTOR_ELT(out, 3, init_b);
    SEXP transitions_b = duplicate(transitions);
    SET_VECTOR_ELT(out, 4, transitions_b);
    Forward(phi, REAL(init_b), REAL(transitions_b), REAL(param_b_rows), &n, &K, &P, REAL(F),
            REAL(inv_scale), REAL(inv_scale_b));
    struct likelihood_sum sum = {REAL(inv_scale), largest, n, 0.0};
    struct likelihood_sum sum_b = {REAL(inv_scale_b), largest, n, 0.0};
    both_log_likelihoods(&sum, &sum_b);
    SET_VECTOR_ELT(out, 5, ScalarReal(sum.result));
    SET_VECTOR_ELT(out, 6, ScalarReal(sum_b.result));
    set_attributes(F, step_attrs);
    set_attributes(inv_scale, vector_attrs);
    set_attributes(inv_scale_b, vector_attrs);
    set_attributes(init_b, state_attrs);
    set_attributes(transitions_b, square_attrs);
    UNPROTECT(protected);
    return out;
}

/* filtered n x K and transitions K x K are doubles, checked in R. */
SEXP sarvetku_backward_call(SEXP filtered, SEXP transitions, SEXP step_attrs) {
    int32_t n = nrows(filtered), K = ncols(filtered);
    static const char *names[] = {"smoothed", "predicted"};
    SEXP out = PROTECT(named_list(names, 2));
    SEXP Tau = allocate_double_matrix(n, K);
    SET_VECTOR_ELT(out, 0, Tau);
    SEXP G = allocate_double_matrix(n, K);
    SET_VECTOR_ELT(out, 1, G);
    /* Backward writes row 0 of G only when n >= 2: there is no prediction
     * of the first step, so it is zero in every case. */
    if (n == 1) {
        for (int32_t k = 0; k < K; ++k) REAL(G)[k] = 0.0;
    }
    Backward(REAL(filtered), REAL(transitions), &n, &K, REAL(Tau), REAL(G));
    set_attributes(Tau, step_attrs);
    set_attributes(G, step_attrs);
    UNPROTECT(1);
    return out;
}
