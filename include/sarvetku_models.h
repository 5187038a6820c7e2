/*
 * Sarvetku models: emission families, Baum-Welch fitting, Viterbi decoding
 * and simulation of hidden Markov models, built on the Sarvetku library's
 * Forward and Backward. A separate library (libSarvetkuModels) with a plain
 * C interface that C, C++, Python (ctypes) and R (.Call) reach alike.
 *
 * Conventions of every function:
 * - The return value is SARVETKU_OK (0) or one of the error codes below; on
 *   an error sarvetku_models_last_error() gives a one-line message for the
 *   calling thread, and no output array has been written in part: outputs
 *   are written only once the call has succeeded. No exception crosses the
 *   interface; nothing is printed.
 * - Observations x are n_total rows of D values, row after row (step t,
 *   column d at x[t*D + d]); the sequences follow one another, lengths[s]
 *   rows each (n_seq >= 1 sequences, each of 1 to INT32_MAX rows). A NaN
 *   marks a missing observation: that step weighs 1 under every state and
 *   adds nothing to the emission estimates. In the multivariate family a
 *   row with any NaN is missing as a whole. Infinite values are refused.
 * - Categorical observations are the symbol codes 0 to M-1 (M = n_dims).
 *   Poisson observations are whole numbers >= 0.
 * - Sums run in ascending index order from +0.0; multi-sequence statistics
 *   are added in sequence order. Results are the same bits for any thread
 *   count (the last bit of the C runtime's exp, log and lgamma aside).
 * - Functions keep no state between calls and may run on several threads
 *   at once on different outputs.
 */
#ifndef SARVETKU_MODELS_H
#define SARVETKU_MODELS_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(SARVETKU_MODELS_BUILDING)
#    define SARVETKU_MODELS_API __declspec(dllexport)
#  else
#    define SARVETKU_MODELS_API __declspec(dllimport)
#  endif
#else
#  define SARVETKU_MODELS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */
#define SARVETKU_OK 0
#define SARVETKU_E_ARGUMENT 1   /* a null pointer, a size out of range, bad options */
#define SARVETKU_E_MODEL 2      /* a model's values cannot be used (message names the field) */
#define SARVETKU_E_DATA 3       /* an observation the family cannot take (message names the step) */
#define SARVETKU_E_IMPOSSIBLE 4 /* the observations have probability 0 under the model */
#define SARVETKU_E_MEMORY 5     /* out of memory */
#define SARVETKU_E_INTERNAL 6   /* anything else; a bug */

/* ---- Emission families ------------------------------------------------- */
/* The params array of a model holds, per family (K states, D columns):
 *   GAUSSIAN      D = 1: mean[K], then sd[K] (standard deviations > 0)
 *   POISSON       D = 1: rate[K] (> 0)
 *   MVGAUSSIAN    mean[K*D] (state k's means at k*D), then cov[K*D*D]
 *                 (state k's covariance matrix, row after row, at K*D + k*D*D;
 *                 symmetric positive definite)
 *   MVGAUSSIAN_DIAG mean[K*D], then var[K*D] (variances > 0)
 *   CATEGORICAL   D = M symbols: prob[K*M], state k's row at k*M (sums to 1) */
#define SARVETKU_FAMILY_GAUSSIAN 1
#define SARVETKU_FAMILY_POISSON 2
#define SARVETKU_FAMILY_MVGAUSSIAN 3
#define SARVETKU_FAMILY_MVGAUSSIAN_DIAG 4
#define SARVETKU_FAMILY_CATEGORICAL 5

/* A model: plain data owned by the caller. init: K probabilities;
 * transitions: K*K, row after row, transitions[i*K + j] = P(state j at t+1 |
 * state i at t); zeros are structural and stay zero in a fit. init and every
 * transition row must be >= 0, finite and sum to 1 within 1e-9. */
typedef struct sarvetku_model {
    int32_t family;
    int32_t n_states; /* K, 1 to 65535 */
    int32_t n_dims;   /* D: columns, or symbols M for CATEGORICAL */
    double *init;
    double *transitions;
    double *params;
} sarvetku_model;

/* Number of doubles in params, or -1 for an unknown family or bad sizes. */
SARVETKU_MODELS_API int64_t sarvetku_param_count(int32_t family, int32_t n_states,
                                                 int32_t n_dims);

/* Number of columns of x the family reads per step: D, or 1 for CATEGORICAL. */
SARVETKU_MODELS_API int32_t sarvetku_columns(int32_t family, int32_t n_dims);

/* Checks a model's values; SARVETKU_E_MODEL with the field named otherwise. */
SARVETKU_MODELS_API int sarvetku_check_model(const sarvetku_model *model);

/* The message of the last failed call on this thread ("" when none). */
SARVETKU_MODELS_API const char *sarvetku_models_last_error(void);

/* ---- Inference --------------------------------------------------------- */

/* Log-likelihood of each sequence (loglik[s], may be NULL) and their sum
 * in sequence order (*total, may be NULL). Computed by Forward on weights
 * exp(log-density - the step's largest log-density), with the largest
 * log-densities added back: sum over t of (max_t - log InvScale[t]). */
SARVETKU_MODELS_API int sarvetku_log_likelihood(const sarvetku_model *model, const double *x,
                                                const int32_t *lengths, int32_t n_seq,
                                                double *loglik, double *total);

/* The emission weights Forward reads, formed as every function here forms
 * them: for each of the n rows of x (laid out as above), phi[t*K + k] =
 * exp(log-density of row t under state k - largest[t]), with largest[t] the
 * row's largest log-density; a missing row gets weights 1 and largest 0.
 * The log-likelihood is then the sum over ascending t, from +0.0, of
 * (largest[t] - log InvScale[t]). Only the emission parameters are checked
 * (init and transitions are not read); n = 0 checks them alone. */
SARVETKU_MODELS_API int sarvetku_rescaled_weights(const sarvetku_model *model, const double *x,
                                                  int32_t n, double *phi, double *largest);

/* Smoothed state probabilities (Backward's Tau) of every step, row after
 * row: posterior[t*K + k]; and each sequence's log-likelihood (may be NULL). */
SARVETKU_MODELS_API int sarvetku_posteriors(const sarvetku_model *model, const double *x,
                                            const int32_t *lengths, int32_t n_seq,
                                            double *posterior, double *loglik);

/* Most probable state path per sequence (path[t] in 0..K-1), computed in
 * log space; among equally probable predecessors and final states the lower
 * state wins. logprob[s] (may be NULL): the log of the joint probability of
 * sequence s's path and observations. */
SARVETKU_MODELS_API int sarvetku_viterbi(const sarvetku_model *model, const double *x,
                                         const int32_t *lengths, int32_t n_seq, int32_t *path,
                                         double *logprob);

/* Draws n_seq sequences of lengths[s] steps: states[t] and x (laid out as
 * the observations above; categorical codes as doubles). The generator is
 * xoshiro256** seeded by splitmix64 from seed; the draws use no standard
 * library distribution, so the bits are the same on every platform (the
 * last bit of log, sqrt-free paths aside; see docs/models.md). Sequence s
 * draws from its own stream (the generator's jump s times), so the result
 * of one sequence does not depend on the others. */
SARVETKU_MODELS_API int sarvetku_simulate(const sarvetku_model *model, const int32_t *lengths,
                                          int32_t n_seq, uint64_t seed, int32_t *states,
                                          double *x);

/* ---- Many sequences through Forward and Backward ------------------------ */

/* The library's Forward and then Backward on each of n_seq sequences of one
 * model, every array in the library's own layout; several sequences run
 * side by side in the lanes of one vector, each with its own arithmetic, so
 * that every output bit is the one that sequence's own Forward and Backward
 * calls give (up to the states at which that is faster on the CPU's vector
 * target: 12 with AVX-512, 7 with AVX2, 4 otherwise; above them one
 * sequence at a time, with the same bits). Sequence s has lengths[s] >= 1 steps; the sequences' blocks
 * follow one another: with r_s the steps before s, its n x K blocks of phi,
 * filtered (F), smoothed (Tau) and predicted (G) start at r_s * K, each
 * column-major (step t, state k at t + k*n), and its inv_scale and
 * inv_scale_b (InvScale, InvScaleB) at r_s. init (K), transitions (K x K
 * column-major, (i, j) at i + j*K) and param_b (n_param_rows x K, row after
 * row; n_param_rows >= 4 and >= K + 1) are what each Forward call gets,
 * fresh; Backward gets transitions as passed. predicted of a one-step
 * sequence is left as it was, as Backward leaves it. init_b (K) and
 * transitions_b (K x K), which may be NULL, receive what Forward leaves in
 * Init and Pi: exp of param_b's rows 0 and 1 to K. One thread; for several,
 * call it on disjoint ranges of sequences. */
SARVETKU_MODELS_API int sarvetku_forward_backward_many(
    int32_t n_states, const double *init, const double *transitions, const double *param_b,
    int32_t n_param_rows, const double *phi, const int32_t *lengths, int32_t n_seq,
    double *filtered, double *inv_scale, double *inv_scale_b, double *smoothed,
    double *predicted, double *init_b, double *transitions_b);

/* ---- Fitting ----------------------------------------------------------- */

/* Called after each EM iteration of each start with its log-likelihood, and
 * once more when the start is done with iteration -1 and its final
 * log-likelihood (NaN when the start failed); from any thread. */
typedef void (*sarvetku_progress_fn)(void *context, int32_t start, int32_t iteration,
                                     double log_likelihood);

typedef struct sarvetku_fit_options {
    int32_t starts;     /* seeded starts >= 1; start 0 from quantiles, others random */
    uint64_t seed;      /* seed of the random starts */
    double tol;         /* stop when the log-likelihood rises by less than tol (>= 0) */
    int32_t max_iter;   /* at most this many EM iterations per start (>= 0) */
    int32_t threads;    /* 0: every core the process may use */
    double var_floor;   /* floor of variances (and of Poisson rates); < 0: the default,
                           1e-6 times the data's variance per column (rates: 1e-6 * mean) */
    int32_t from_model; /* 1: one start from the model passed in; 0: seeded starts */
    sarvetku_progress_fn progress; /* may be NULL */
    void *progress_context;
} sarvetku_fit_options;

typedef struct sarvetku_fit_result {
    double log_likelihood; /* of the returned model */
    int32_t iterations;    /* EM iterations of the best start */
    int32_t converged;     /* 1 when the rise fell below tol before max_iter */
    int32_t best_start;
    int32_t fell;          /* 1 when the log-likelihood fell between two iterations by
                              more than rounding (1e-9 relative): a fault to report; the
                              model before the fall is returned */
    int32_t fell_at;       /* iteration of the first such fall, 0 when none */
    double fall;           /* its size */
    int64_t n_params;      /* free parameters */
    int64_t n_obs;         /* steps with an observation */
    double aic;
    double bic;
} sarvetku_fit_result;

/* Options as the tool's defaults: 10 starts, seed 1, tol 1e-8, 1000
 * iterations, every core, default floor, seeded starts. */
SARVETKU_MODELS_API void sarvetku_fit_options_default(sarvetku_fit_options *options);

/* Baum-Welch EM. model: family, n_states and n_dims set, and init,
 * transitions and params arrays of their sizes, which receive the fitted
 * model (with from_model = 1 they hold the start on entry). The E-step runs
 * the library's Forward and Backward on every sequence; expected transitions
 * are (F_t(i) Pi(i,j)) (Tau_t+1(j) / G_t+1(j)), a 0/0 adding nothing. The best
 * start by log-likelihood wins (the lower start on a tie). history (may be
 * NULL): max_iter + 1 doubles, the best start's log-likelihood before each
 * iteration and after the last; entries past iterations + 1 are NaN. */
SARVETKU_MODELS_API int sarvetku_fit(sarvetku_model *model, const double *x,
                                     const int32_t *lengths, int32_t n_seq,
                                     const sarvetku_fit_options *options,
                                     sarvetku_fit_result *result, double *history);

/* AIC = 2p - 2 loglik and BIC = p log(n_obs) - 2 loglik with p the free
 * parameters of the model: K-1 initial, K(K-1) transition (structural zeros
 * counted as free) and the family's. */
SARVETKU_MODELS_API int sarvetku_information_criteria(int32_t family, int32_t n_states,
                                                      int32_t n_dims, double log_likelihood,
                                                      int64_t n_obs, int64_t *n_params,
                                                      double *aic, double *bic);

#ifdef __cplusplus
}
#endif

#endif /* SARVETKU_MODELS_H */
