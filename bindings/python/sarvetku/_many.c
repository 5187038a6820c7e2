/* Runs Forward then Backward on a range of sequences packed one after another.
 *
 * The Python binding's forward_backward_many packs every sequence and every
 * per-sequence copy into a few large arrays and calls this once per chunk
 * through ctypes, which releases the GIL for the whole chunk. The two
 * entries come in as function pointers taken from the libSarvetku the
 * binding has loaded, so this file links against nothing. */
#include <stdint.h>
#include <string.h>

typedef void (*forward_entry)(double *Phi, double *Init, double *Pi, double *ParamB,
                              int32_t *n, int32_t *K, int32_t *P,
                              double *F, double *InvScale, double *InvScaleB);
typedef void (*backward_entry)(double *F, double *Pi, int32_t *n, int32_t *K,
                               double *Tau, double *G);

/* Copies the caller's n x K array at `source` (strides in bytes, any
 * layout) into Phi column-major; memcpy keeps every double's bits. */
static void copy_column_major(double *Phi, const char *source, int64_t row_stride,
                              int64_t column_stride, int64_t n, int64_t K) {
  for (int64_t k = 0; k < K; ++k)
    for (int64_t t = 0; t < n; ++t)
      memcpy(Phi + k * n + t, source + t * row_stride + k * column_stride, sizeof(double));
}

/* Sequence i has rows offsets[i] .. offsets[i + 1] - 1 of the row-indexed
 * arrays (Phi, F, Tau, G hold K doubles per row, column-major per sequence;
 * InvScale and InvScaleB one per row); its weights are first copied into
 * Phi from the float64 array at sources[i] with strides strides[2i],
 * strides[2i + 1]. Init holds K doubles per sequence, Pi and PiB K*K,
 * ParamB P*K: each call gets copies of its own, as Forward writes Init and
 * Pi. */
void sarvetku_many_run(void *forward, void *backward, int64_t first, int64_t last,
                       const int64_t *offsets, int32_t K, int32_t P,
                       const int64_t *sources, const int64_t *strides,
                       double *Phi, double *Init, double *Pi, double *PiB, double *ParamB,
                       double *F, double *InvScale, double *InvScaleB,
                       double *Tau, double *G) {
  forward_entry run_forward = (forward_entry)forward;
  backward_entry run_backward = (backward_entry)backward;
  int64_t k = K, square = (int64_t)K * K, block = (int64_t)P * K;
  for (int64_t i = first; i < last; ++i) {
    int64_t row = offsets[i];
    int32_t n = (int32_t)(offsets[i + 1] - row), states = K, rows = P;
    copy_column_major(Phi + row * k, (const char *)(intptr_t)sources[i], strides[2 * i],
                      strides[2 * i + 1], n, k);
    run_forward(Phi + row * k, Init + i * k, Pi + i * square, ParamB + i * block,
                &n, &states, &rows, F + row * k, InvScale + row, InvScaleB + row);
    run_backward(F + row * k, PiB + i * square, &n, &states, Tau + row * k, G + row * k);
  }
}
