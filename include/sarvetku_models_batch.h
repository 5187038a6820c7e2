/*
 * Sarvetku models, batch entries: for callers that run many batches of
 * sequences side by side (one per Dask worker, say) and give each call its
 * own thread budget. The conventions of sarvetku_models.h hold; the
 * results are the bits of the entries there, for any thread count.
 */
#ifndef SARVETKU_MODELS_BATCH_H
#define SARVETKU_MODELS_BATCH_H

#include "sarvetku_models.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Smoothed probabilities (posterior[t*K + k], may be NULL), each sequence's
 * log-likelihood (loglik, may be NULL), the Viterbi path (path, may be NULL)
 * and each sequence's log-probability of its path (logprob, may be NULL) of
 * one batch, on at most `threads` threads (0: every core). The bits of
 * sarvetku_posteriors and sarvetku_viterbi. */
SARVETKU_MODELS_API int sarvetku_smooth_batch(const sarvetku_model *model, const double *x,
                                              const int32_t *lengths, int32_t n_seq,
                                              int32_t threads, double *posterior,
                                              double *loglik, int32_t *path, double *logprob);

#ifdef __cplusplus
}
#endif

#endif /* SARVETKU_MODELS_BATCH_H */
