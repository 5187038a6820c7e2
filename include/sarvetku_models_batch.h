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

/* ---- EM over data held in parts ----------------------------------------
 * One EM iteration of sarvetku_fit over sequences held in parts (files on
 * other machines, say), with the bits of sarvetku_fit from the same model
 * on all the sequences, part after part:
 *  1. sarvetku_expect_part on every part, in any order or in parallel: the
 *     part's posterior weights gamma (kept beside it) and per sequence its
 *     log-likelihood, Tau of step 0 and expected transitions.
 *  2. For each pass of the family's M-step (sarvetku_m_step_layout):
 *     sarvetku_m_step_partials on every part, in any order or in parallel
 *     (each sequence's own sums of the pass), then
 *     sarvetku_m_step_add_partials with the parts' partials in part order
 *     (or sarvetku_m_step_add, both steps in one, part after part).
 *  3. sarvetku_m_step with every sequence's statistics in order and the
 *     sums: the next model.
 * Each sum of a pass runs within each sequence over its rows in ascending
 * order from +0.0, then over the sequences in order from +0.0, so the bits
 * do not depend on how the sequences are cut into parts.
 * The log-likelihood of the iteration is the sequences' added in order
 * from +0.0; sarvetku_fit's rule on it (stop when the rise is below tol; a
 * fall beyond 1e-9 relative keeps the model before it) is the caller's. */

/* Doubles of the M-step's sums (*sums, all passes, from +0.0) and
 * its number of passes. */
SARVETKU_MODELS_API int sarvetku_m_step_layout(int32_t family, int32_t n_states, int32_t n_dims,
                                               int32_t *passes, int64_t *sums);

/* E-step of one part on at most `threads` threads (0: every core): gamma
 * (n_total x K, row after row), and per sequence loglik[s], first[s*K + k]
 * (Tau of step 0) and transitions[s*K*K + i*K + j] (expected moves). */
SARVETKU_MODELS_API int sarvetku_expect_part(const sarvetku_model *model, const double *x,
                                             const int32_t *lengths, int32_t n_seq,
                                             int32_t threads, double *gamma, double *loglik,
                                             double *first, double *transitions);

/* Scratch memory of the E-step kept from one call of
 * sarvetku_expect_part_in to the next: a caller that runs many parts, or a
 * part in pieces, one after another spares each call's allocations (and
 * the kernel's clearing of fresh pages, which is all of them where the
 * allocator hands large blocks back at once, as under Dask's workers). Its
 * size is that of the largest call so far; one call at a time may use it.
 * sarvetku_expect_memory_new returns NULL when out of memory;
 * sarvetku_expect_memory_free takes NULL as nothing to do. */
typedef struct sarvetku_expect_memory sarvetku_expect_memory;
SARVETKU_MODELS_API sarvetku_expect_memory *sarvetku_expect_memory_new(void);
SARVETKU_MODELS_API void sarvetku_expect_memory_free(sarvetku_expect_memory *memory);

/* sarvetku_expect_part with its scratch in `memory` (not NULL): the same
 * bits and the same errors. */
SARVETKU_MODELS_API int sarvetku_expect_part_in(sarvetku_expect_memory *memory,
                                                const sarvetku_model *model, const double *x,
                                                const int32_t *lengths, int32_t n_seq,
                                                int32_t threads, double *gamma, double *loglik,
                                                double *first, double *transitions);

/* Each of a part's sequences' sums of M-step pass `pass` alone:
 * partials[s*size + j] in the layout of the sums (size doubles a sequence,
 * sarvetku_m_step_layout), pass `pass`'s slots written, the others +0.0.
 * sums: the totals of the passes before `pass` (complete; read only). */
SARVETKU_MODELS_API int sarvetku_m_step_partials(const sarvetku_model *model, const double *x,
                                                 const int32_t *lengths, int32_t n_seq,
                                                 const double *gamma, int32_t pass,
                                                 const double *sums, double *partials);

/* Adds the partials of n_seq sequences (as sarvetku_m_step_partials lays
 * them out), in sequence order, to the totals of pass `pass` in sums. */
SARVETKU_MODELS_API int sarvetku_m_step_add_partials(const sarvetku_model *model, int64_t n_seq,
                                                     int32_t pass, const double *partials,
                                                     double *sums);

/* sarvetku_m_step_partials and sarvetku_m_step_add_partials of one part in
 * one call: its sequences' sums of pass `pass` added to the totals in sums
 * (every pass's, in and out; the passes before `pass` complete). */
SARVETKU_MODELS_API int sarvetku_m_step_add(const sarvetku_model *model, const double *x,
                                            const int32_t *lengths, int32_t n_seq,
                                            const double *gamma, int32_t pass, double *sums);

/* The next model of an iteration: init and transitions from the n_seq
 * sequences' first and transitions (folded in sequence order), the family's
 * params from the complete sums with every variance (or rate) floored at
 * var_floor (> 0; unused by the categorical family). model: the iteration's
 * model in, the next one out. */
SARVETKU_MODELS_API int sarvetku_m_step(sarvetku_model *model, int64_t n_seq,
                                        const double *first, const double *transitions,
                                        const double *sums, double var_floor);

/* sarvetku_m_step with a floor per column (floors[d] > 0 for each of the
 * family's columns; may be NULL for the categorical family), as the layer's
 * default floors of sarvetku_fit differ from column to column. */
SARVETKU_MODELS_API int sarvetku_m_step_floors(sarvetku_model *model, int64_t n_seq,
                                               const double *first, const double *transitions,
                                               const double *sums, const double *floors);

#ifdef __cplusplus
}
#endif

#endif /* SARVETKU_MODELS_BATCH_H */
