/* hmm_forward and hmm_backward through .Call: the caller's matrices are read
 * where they lie and only the results are allocated. */
#include <math.h>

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

/* phi n x K, init K, transitions K x K and param_b_rows (P x K row after row)
 * are doubles, checked in R. step_attrs and vector_attrs: the attributes of
 * the n x K results and of the length-n results; state_attrs and
 * square_attrs those of init_b and transitions_b. */
SEXP sarvetku_forward_call(SEXP phi, SEXP init, SEXP transitions, SEXP param_b_rows,
                           SEXP step_attrs, SEXP vector_attrs, SEXP state_attrs,
                           SEXP square_attrs) {
    int32_t n = nrows(phi), K = ncols(phi);
    int32_t P = (int32_t)(XLENGTH(param_b_rows) / (K > 0 ? K : 1));
    static const char *names[] = {"filtered", "inv_scale", "inv_scale_b", "init_b",
                                  "transitions_b", "log_likelihood", "log_likelihood_b"};
    SEXP out = PROTECT(named_list(names, 7));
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
    Forward(REAL(phi), REAL(init_b), REAL(transitions_b), REAL(param_b_rows), &n, &K, &P,
            REAL(F), REAL(inv_scale), REAL(inv_scale_b));
    SET_VECTOR_ELT(out, 5, ScalarReal(minus_sum_of_logs(REAL(inv_scale), n)));
    SET_VECTOR_ELT(out, 6, ScalarReal(minus_sum_of_logs(REAL(inv_scale_b), n)));
    set_attributes(F, step_attrs);
    set_attributes(inv_scale, vector_attrs);
    set_attributes(inv_scale_b, vector_attrs);
    set_attributes(init_b, state_attrs);
    set_attributes(transitions_b, square_attrs);
    UNPROTECT(1);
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
