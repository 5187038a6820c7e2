/* sarvetku._many: the binding's C helper.
 *
 * run() takes Forward then Backward through a range of sequences packed one
 * after another, without the GIL, so that the threads of
 * forward_backward_many run whole chunks in parallel. minus_sum_of_logs()
 * is the log-likelihood of every front end: -(sum of log InvScale[t]), the
 * sum running in ascending t from +0.0 with the C library's log, exactly as
 * the sarvetku tool adds it (NumPy's vector log and pairwise sum give other
 * bits).
 *
 * The library's two entries come in as addresses taken from the
 * libSarvetku the binding has loaded with ctypes, so this module links
 * against no Sarvetku library. The weights of each sequence come in as the
 * address and strides of the caller's array, which the Python side keeps
 * alive; every other array is a buffer whose size is checked. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef void (*forward_entry)(double *Phi, double *Init, double *Pi, double *ParamB,
                              int32_t *n, int32_t *K, int32_t *P,
                              double *F, double *InvScale, double *InvScaleB);
typedef void (*backward_entry)(double *F, double *Pi, int32_t *n, int32_t *K,
                               double *Tau, double *G);

static double minus_sum_of_logs(const double *values, int64_t n) {
  double sum = 0.0;
  for (int64_t t = 0; t < n; ++t) sum += log(values[t]);
  return -sum;
}

/* Copies the caller's n x K array at `source` (strides in bytes, any
 * layout) into Phi column-major; memcpy keeps every double's bits. */
static void copy_column_major(double *Phi, const char *source, int64_t row_stride,
                              int64_t column_stride, int64_t n, int64_t K) {
  for (int64_t k = 0; k < K; ++k)
    for (int64_t t = 0; t < n; ++t)
      memcpy(Phi + k * n + t, source + t * row_stride + k * column_stride, sizeof(double));
}

/* The model, held once for the whole batch, and the scratch copies that one
 * thread hands the entries: Forward writes Init and Pi, and every entry
 * writes each matrix it is given back, so no two threads may share them. */
typedef struct {
  const double *init, *transitions, *param_b;
  double *init_scratch, *forward_pi, *backward_pi, *param_b_scratch;
  int64_t K, P;
} Model;

static int take_scratch(Model *model) {
  int64_t K = model->K, square = K * K, block = model->P * K;
  /* One allocation, at least one double so that K = 0 is no failure. */
  double *all = malloc(sizeof(double) * (size_t)(K + 2 * square + block + 1));
  if (!all) return 0;
  model->init_scratch = all;
  model->forward_pi = all + K;
  model->backward_pi = model->forward_pi + square;
  model->param_b_scratch = model->backward_pi + square;
  return 1;
}

static void fresh_model(const Model *model) {
  int64_t K = model->K, square = K * K;
  memcpy(model->init_scratch, model->init, sizeof(double) * (size_t)K);
  memcpy(model->forward_pi, model->transitions, sizeof(double) * (size_t)square);
  memcpy(model->backward_pi, model->transitions, sizeof(double) * (size_t)square);
  memcpy(model->param_b_scratch, model->param_b, sizeof(double) * (size_t)(model->P * K));
}

typedef struct {
  forward_entry forward;
  backward_entry backward;
  int64_t first, last;
  const int64_t *offsets, *sources, *strides;
  double *Phi, *F, *InvScale, *InvScaleB, *Tau, *G;
  double *log_likelihood, *log_likelihood_b; /* one per sequence */
  double *init_b, *transitions_b;            /* what Forward left in Init and Pi, once */
} Chunk;

/* Sequence i has rows offsets[i] .. offsets[i + 1] - 1 of the row-indexed
 * arrays (Phi, F, Tau, G hold K doubles per row, column-major per sequence;
 * InvScale and InvScaleB one per row); its weights are first copied into
 * Phi from the float64 array at sources[i] with strides strides[2i],
 * strides[2i + 1]. Every call gets a fresh copy of the model. The chunk that
 * holds sequence 0 also keeps what its Forward left in Init and Pi: the
 * same exp(ParamB rows 0..K) for every sequence. */
static void run_chunk(const Chunk *chunk, const Model *model) {
  int64_t K = model->K;
  for (int64_t i = chunk->first; i < chunk->last; ++i) {
    int64_t row = chunk->offsets[i];
    int32_t n = (int32_t)(chunk->offsets[i + 1] - row), states = (int32_t)K,
            rows = (int32_t)model->P;
    copy_column_major(chunk->Phi + row * K, (const char *)(intptr_t)chunk->sources[i],
                      chunk->strides[2 * i], chunk->strides[2 * i + 1], n, K);
    fresh_model(model);
    chunk->forward(chunk->Phi + row * K, model->init_scratch, model->forward_pi,
                   model->param_b_scratch, &n, &states, &rows, chunk->F + row * K,
                   chunk->InvScale + row, chunk->InvScaleB + row);
    chunk->backward(chunk->F + row * K, model->backward_pi, &n, &states, chunk->Tau + row * K,
                    chunk->G + row * K);
    chunk->log_likelihood[i] = minus_sum_of_logs(chunk->InvScale + row, n);
    chunk->log_likelihood_b[i] = minus_sum_of_logs(chunk->InvScaleB + row, n);
    if (i == 0) {
      memcpy(chunk->init_b, model->init_scratch, sizeof(double) * (size_t)K);
      memcpy(chunk->transitions_b, model->forward_pi, sizeof(double) * (size_t)(K * K));
    }
  }
}

/* The buffers of run(), in its order: 7 read, then 9 written. */
enum { OFFSETS, SOURCES, STRIDES, INIT, TRANSITIONS, PARAM_B, PHI, FILTERED, INV_SCALE,
       INV_SCALE_B, SMOOTHED, PREDICTED, LOG_LIKELIHOOD, LOG_LIKELIHOOD_B, INIT_B,
       TRANSITIONS_B, BUFFERS };

/* Whether every buffer holds what sequences first .. last - 1 need. */
static int sizes_fit(const Py_buffer *b, long long first, long long last, long long K,
                     long long P) {
  const int64_t *offsets = b[OFFSETS].buf;
  if (b[OFFSETS].len < (Py_ssize_t)sizeof(int64_t) * (last + 1)) return 0;
  for (long long i = first; i < last; ++i)
    if (offsets[i] < 0 || offsets[i + 1] - offsets[i] < 1 ||
        offsets[i + 1] - offsets[i] > INT32_MAX)
      return 0;
  long long rows = offsets[last];
  Py_ssize_t d = sizeof(double), need[BUFFERS] = {
      0, (Py_ssize_t)sizeof(int64_t) * last, (Py_ssize_t)sizeof(int64_t) * 2 * last,
      d * K, d * K * K, d * P * K, d * rows * K, d * rows * K, d * rows, d * rows,
      d * rows * K, d * rows * K, d * last, d * last, d * K, d * K * K};
  for (int i = SOURCES; i < BUFFERS; ++i)
    if (b[i].len < need[i]) return 0;
  return 1;
}

static PyObject *run(PyObject *self, PyObject *args) {
  (void)self;
  unsigned long long forward, backward;
  long long first, last, K, P;
  Py_buffer b[BUFFERS];
  memset(b, 0, sizeof b);
  if (!PyArg_ParseTuple(args, "KKLLLLy*y*y*y*y*y*w*w*w*w*w*w*w*w*w*w*:run", &forward,
                        &backward, &first, &last, &K, &P, &b[0], &b[1], &b[2], &b[3], &b[4],
                        &b[5], &b[6], &b[7], &b[8], &b[9], &b[10], &b[11], &b[12], &b[13],
                        &b[14], &b[15]))
    return NULL;
  PyObject *result = NULL;
  if (first < 0 || last < first || K < 0 || K > INT32_MAX || P < 0 || P > INT32_MAX ||
      !sizes_fit(b, first, last, K, P)) {
    PyErr_SetString(PyExc_ValueError, "run: the arrays do not fit the sequences and sizes");
    goto done;
  }
  Model model = {b[INIT].buf, b[TRANSITIONS].buf, b[PARAM_B].buf, NULL, NULL, NULL, NULL,
                 K, P};
  Chunk chunk = {(forward_entry)(uintptr_t)forward, (backward_entry)(uintptr_t)backward,
                 first, last, b[OFFSETS].buf, b[SOURCES].buf, b[STRIDES].buf, b[PHI].buf,
                 b[FILTERED].buf, b[INV_SCALE].buf, b[INV_SCALE_B].buf, b[SMOOTHED].buf,
                 b[PREDICTED].buf, b[LOG_LIKELIHOOD].buf, b[LOG_LIKELIHOOD_B].buf,
                 b[INIT_B].buf, b[TRANSITIONS_B].buf};
  int taken;
  Py_BEGIN_ALLOW_THREADS
  taken = take_scratch(&model);
  if (taken) run_chunk(&chunk, &model);
  free(model.init_scratch);
  Py_END_ALLOW_THREADS
  if (!taken) {
    PyErr_NoMemory();
    goto done;
  }
  result = Py_None;
  Py_INCREF(result);
done:
  for (int i = 0; i < BUFFERS; ++i) PyBuffer_Release(&b[i]);
  return result;
}

static PyObject *minus_sum_of_logs_of(PyObject *self, PyObject *arg) {
  (void)self;
  Py_buffer view;
  if (PyObject_GetBuffer(arg, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return NULL;
  if (view.itemsize != sizeof(double) || !view.format || strcmp(view.format, "d") != 0) {
    PyBuffer_Release(&view);
    PyErr_SetString(PyExc_TypeError, "minus_sum_of_logs takes a contiguous float64 array");
    return NULL;
  }
  double sum = minus_sum_of_logs((const double *)view.buf, (int64_t)(view.len / view.itemsize));
  PyBuffer_Release(&view);
  return PyFloat_FromDouble(sum);
}

static PyMethodDef methods[] = {
    {"run", run, METH_VARARGS,
     "run(forward, backward, first, last, K, P, offsets, sources, strides, init, "
     "transitions, param_b, phi, filtered, inv_scale, inv_scale_b, smoothed, predicted, "
     "log_likelihood, log_likelihood_b, init_b, transitions_b): Forward then Backward on "
     "packed sequences first .. last - 1 (see _batch.Packed), on contiguous arrays; the "
     "entries and sources[i] are addresses. Releases the GIL."},
    {"minus_sum_of_logs", minus_sum_of_logs_of, METH_O,
     "-(sum of log(x[t])) over a float64 vector, ascending t from +0.0."},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "sarvetku._many",
                                    "The binding's C helper (see _batch).", -1, methods,
                                    NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__many(void) { return PyModule_Create(&module); }
