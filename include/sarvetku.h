/*
 * Sarvetku: normalised forward-backward recursions of a discrete-state
 * hidden Markov model with K states observed over n steps.
 *
 * Host entries (Forward, Backward) take every argument by address: sizes as
 * pointers to int32_t, matrices as flat column-major arrays of doubles
 * (element (i, j) of an R x C matrix at i + j*R), except ParamB, which is
 * row after row (element (r, k) at r*K + k).
 *
 * Inner steps take RowMatrix arguments (an array of row pointers, each row
 * its own run of doubles) and sizes by value.
 *
 * Arithmetic: IEEE 754 double, round to nearest, no fused multiply-add;
 * every sum is a running sum from +0.0 in ascending index order, so every
 * result is fixed bit for bit (the last bit of the C runtime's exp aside).
 * Nothing is validated beyond what each comment says; infinities and NaNs
 * run through to the results. The library keeps no state: calls on disjoint
 * arrays may run on different threads at once.
 */
#ifndef SARVETKU_H
#define SARVETKU_H

#include <stdint.h>

/* This library's version; the build and the packages take theirs from here. */
#define SARVETKU_VERSION_MAJOR 0
#define SARVETKU_VERSION_MINOR 1
#define SARVETKU_VERSION_PATCH 0

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(SARVETKU_BUILDING)
#    define SARVETKU_API __declspec(dllexport)
#  else
#    define SARVETKU_API __declspec(dllimport)
#  endif
#else
#  define SARVETKU_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* R x C matrix: R row pointers, each to a run of C doubles. Carries no sizes. */
typedef double **RowMatrix;

/* ---- Host entries ------------------------------------------------------ */

/* Forward(Phi n*K, Init K, Pi K*K, ParamB P*K row after row, n, K, P,
 * F n*K out, InvScale n out, InvScaleB n out).
 * F: filtered probabilities; InvScale: reciprocal normalisers under Init and
 * Pi as passed; InvScaleB: the same under exp(ParamB rows 0..K) and the
 * factor rows P-4..P-1. On return Init and Pi hold exp(ParamB rows 0..K).
 * Contract n >= 1, K >= 0, and when K >= 1: P >= 4 and P >= K + 1.
 * n <= 0 or K < 0: nothing allocated or written. K >= 1 with too few ParamB
 * rows, or an allocation failure: F, InvScale and InvScaleB all quiet NaN,
 * Init, Pi, Phi and ParamB left as passed. */
SARVETKU_API void Forward(double *Phi, double *Init, double *Pi, double *ParamB,
                          int32_t *n, int32_t *K, int32_t *P,
                          double *F, double *InvScale, double *InvScaleB);

/* Backward(F n*K, Pi K*K, n, K, Tau n*K out, G n*K out).
 * Tau: smoothed probabilities; G: one-step predictions, row 0 zero when
 * n >= 2, left as passed when n = 1. n <= 0 or K < 0: nothing allocated or
 * written. Allocation failure: Tau and G all quiet NaN, F and Pi untouched. */
SARVETKU_API void Backward(double *F, double *Pi, int32_t *n, int32_t *K,
                           double *Tau, double *G);

/* ---- Matrix layout and sums -------------------------------------------- */

/* VectToMat(vec column-major rows*cols, mat out, cols, rows). */
SARVETKU_API void VectToMat(double *vec, RowMatrix mat, int32_t cols, int32_t rows);
/* MatToVect(mat, vec column-major rows*cols out, cols, rows). */
SARVETKU_API void MatToVect(RowMatrix mat, double *vec, int32_t cols, int32_t rows);
/* VectToMatRow(vec row after row rows*cols, mat out, cols, rows). */
SARVETKU_API void VectToMatRow(double *vec, RowMatrix mat, int32_t cols, int32_t rows);
/* MatToVectRow(mat, vec row after row rows*cols out, cols, rows). */
SARVETKU_API void MatToVectRow(RowMatrix mat, double *vec, int32_t cols, int32_t rows);
/* colSums(mat, row, cols): mat[row][0] + ... + mat[row][cols-1]. */
SARVETKU_API double colSums(RowMatrix mat, int32_t row, int32_t cols);
/* sumVect(vec, len): vec[0] + ... + vec[len-1]. */
SARVETKU_API double sumVect(double *vec, int32_t len);

/* ---- Forward filter ---------------------------------------------------- */

/* NormaliseF0(Init K, Phi, K): sum over k of Init[k]*Phi[0][k]. */
SARVETKU_API double NormaliseF0(double *Init, RowMatrix Phi, int32_t K);
/* CalculF0(Init K, Phi, F out, K): row 0 of F. */
SARVETKU_API void CalculF0(double *Init, RowMatrix Phi, RowMatrix F, int32_t K);
/* sumFPi(Pi, F, start, end, k, t): sum over l in [start, end) of Pi[l][k]*F[t][l]. */
SARVETKU_API double sumFPi(RowMatrix Pi, RowMatrix F, int32_t start, int32_t end,
                           int32_t k, int32_t t);
/* Normalise(Pi, Phi, F, K, t): normaliser of step t >= 1 from row t-1 of F. */
SARVETKU_API double Normalise(RowMatrix Pi, RowMatrix Phi, RowMatrix F, int32_t K,
                              int32_t t);
/* CalculF(Pi, Phi, F in row 0 / out rows 1..n-1, K, n). */
SARVETKU_API void CalculF(RowMatrix Pi, RowMatrix Phi, RowMatrix F, int32_t K, int32_t n);

/* ---- Likelihood -------------------------------------------------------- */

/* sumAP(mat, Pi, t, k, K): sum over i < K of Pi[i][k]*mat[t][i]. */
SARVETKU_API double sumAP(RowMatrix mat, RowMatrix Pi, int32_t t, int32_t k, int32_t K);
/* CalculVrais(Phi, Init K, Pi, K, n, InvScale n out): reciprocal normalisers.
 * n <= 0: nothing written. Allocation failure: InvScale all quiet NaN. */
SARVETKU_API void CalculVrais(RowMatrix Phi, double *Init, RowMatrix Pi, int32_t K,
                              int32_t n, double *InvScale);
/* CalculVraisParamB(Phi, Init K out, Pi out, ParamB P rows, K, n, P,
 * InvScaleB n out): reciprocal normalisers under ParamB; Init and Pi receive
 * exp(ParamB rows 0..K). n <= 0: nothing written. K >= 1 with P < 4 or
 * P < K + 1, or allocation failure: InvScaleB all quiet NaN, Init and Pi
 * untouched. */
SARVETKU_API void CalculVraisParamB(RowMatrix Phi, double *Init, RowMatrix Pi,
                                    RowMatrix ParamB, int32_t K, int32_t n, int32_t P,
                                    double *InvScaleB);

/* ---- Backward smoother ------------------------------------------------- */

/* sumFPi2(Pi, F, start, end, k, t): the same sum as sumFPi. */
SARVETKU_API double sumFPi2(RowMatrix Pi, RowMatrix F, int32_t start, int32_t end,
                            int32_t k, int32_t t);
/* CalculSommeTau(Pi, Tau, G, start, end, k, t): sum over j in [start, end) of
 * (Pi[k][j]*Tau[t][j]) / G[t][j]; a term 0 / 0 (zero numerator over a zero G)
 * adds nothing. */
SARVETKU_API double CalculSommeTau(RowMatrix Pi, RowMatrix Tau, RowMatrix G,
                                   int32_t start, int32_t end, int32_t k, int32_t t);
/* CalculG(Pi, F, K, n, G out): rows 1..n-1 predicted, row 0 zero (n >= 2). */
SARVETKU_API void CalculG(RowMatrix Pi, RowMatrix F, int32_t K, int32_t n, RowMatrix G);
/* CalculTauN(F, n, K, Tau out): row n-1 of Tau = row n-1 of F. n <= 0: nothing. */
SARVETKU_API void CalculTauN(RowMatrix F, int32_t n, int32_t K, RowMatrix Tau);
/* CalculTau(Pi, F, K, n, G out, Tau in row n-1 / out rows 0..n-2). */
SARVETKU_API void CalculTau(RowMatrix Pi, RowMatrix F, int32_t K, int32_t n, RowMatrix G,
                            RowMatrix Tau);

#ifdef __cplusplus
}
#endif

#endif /* SARVETKU_H */
