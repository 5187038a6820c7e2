/* sarvetku._many: the binding's C helper.
 *
 * forward() and backward() are the single-sequence calls of sarvetku.forward
 * and sarvetku.backward for arguments that need no conversion (float64
 * NumPy arrays of the right shapes whose values pass the checks): they
 * check, copy, call the library and build the results here, since ctypes'
 * argument conversion alone costs several microseconds a call. Anything
 * else makes them return None, and the Python side checks the arguments
 * itself and says what is wrong. The GIL is released only for work large
 * enough to pay for handing it over; small calls from a thread pool would
 * otherwise queue for it after every call.
 *
 * run() takes Forward then Backward through a range of sequences packed one
 * after another, without the GIL, so that the threads of
 * forward_backward_many run whole chunks in parallel: through the modelling
 * layer's sarvetku_forward_backward_many when its address is given (several
 * sequences side by side in the lanes of a vector, each with the bits of
 * its own calls), else one sequence at a time. minus_sum_of_logs()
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
#define PY_ARRAY_UNIQUE_SYMBOL sarvetku_many_ARRAY_API
#include <numpy/arrayobject.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*forward_entry)(double *Phi, double *Init, double *Pi, double *ParamB,
                              int32_t *n, int32_t *K, int32_t *P,
                              double *F, double *InvScale, double *InvScaleB);
typedef void (*backward_entry)(double *F, double *Pi, int32_t *n, int32_t *K,
                               double *Tau, double *G);
typedef int (*many_entry)(int32_t n_states, const double *init, const double *transitions,
                          const double *param_b, int32_t n_param_rows, const double *phi,
                          const int32_t *lengths, int32_t n_seq, double *filtered,
                          double *inv_scale, double *inv_scale_b, double *smoothed,
                          double *predicted, double *init_b, double *transitions_b);
typedef const char *(*error_entry)(void);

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
  many_entry many;         /* NULL: one sequence at a time */
  error_entry last_error;  /* the modelling layer's message of a failed `many` */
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
 * strides[2i + 1]. */
static void copy_weights(const Chunk *chunk, int64_t i, int64_t K) {
  int64_t row = chunk->offsets[i], n = chunk->offsets[i + 1] - row;
  copy_column_major(chunk->Phi + row * K, (const char *)(intptr_t)chunk->sources[i],
                    chunk->strides[2 * i], chunk->strides[2 * i + 1], n, K);
}

static void sum_logs(const Chunk *chunk, int64_t i) {
  int64_t row = chunk->offsets[i], n = chunk->offsets[i + 1] - row;
  chunk->log_likelihood[i] = minus_sum_of_logs(chunk->InvScale + row, n);
  chunk->log_likelihood_b[i] = minus_sum_of_logs(chunk->InvScaleB + row, n);
}

/* Each sequence through Forward and Backward, each call on a fresh copy of
 * the model. The chunk that holds sequence 0 also keeps what its Forward
 * left in Init and Pi: the same exp(ParamB rows 0..K) for every sequence.
 * Returns 0 when the scratch copies cannot be allocated. */
static int run_one_at_a_time(const Chunk *chunk, Model *model) {
  if (!take_scratch(model)) return 0;
  int64_t K = model->K;
  for (int64_t i = chunk->first; i < chunk->last; ++i) {
    int64_t row = chunk->offsets[i];
    int32_t n = (int32_t)(chunk->offsets[i + 1] - row), states = (int32_t)K,
            rows = (int32_t)model->P;
    copy_weights(chunk, i, K);
    fresh_model(model);
    chunk->forward(chunk->Phi + row * K, model->init_scratch, model->forward_pi,
                   model->param_b_scratch, &n, &states, &rows, chunk->F + row * K,
                   chunk->InvScale + row, chunk->InvScaleB + row);
    chunk->backward(chunk->F + row * K, model->backward_pi, &n, &states, chunk->Tau + row * K,
                    chunk->G + row * K);
    sum_logs(chunk, i);
    if (i == 0) {
      memcpy(chunk->init_b, model->init_scratch, sizeof(double) * (size_t)K);
      memcpy(chunk->transitions_b, model->forward_pi, sizeof(double) * (size_t)(K * K));
    }
  }
  free(model->init_scratch);
  model->init_scratch = NULL;
  return 1;
}

/* Sequences in one call of the modelling layer at most (its count is 32-bit). */
#define MANY_AT_ONCE (1 << 20)
/* SARVETKU_E_MEMORY of sarvetku_models.h (this module includes no Sarvetku header). */
#define MANY_OUT_OF_MEMORY 5

/* The chunk through the modelling layer, MANY_AT_ONCE sequences a call.
 * Returns its status: SARVETKU_OK (0), or a failure whose message the layer
 * has kept (or -1 when `lengths` cannot be allocated). */
static int run_in_lanes(const Chunk *chunk, const Model *model) {
  int64_t K = model->K, count = chunk->last - chunk->first;
  int32_t *lengths = malloc(sizeof(int32_t) * (size_t)(count < MANY_AT_ONCE ? count : MANY_AT_ONCE));
  if (!lengths) return -1;
  int status = 0;
  for (int64_t first = chunk->first; first < chunk->last && status == 0; first += MANY_AT_ONCE) {
    int64_t last = chunk->last - first < MANY_AT_ONCE ? chunk->last : first + MANY_AT_ONCE;
    for (int64_t i = first; i < last; ++i) {
      copy_weights(chunk, i, K);
      lengths[i - first] = (int32_t)(chunk->offsets[i + 1] - chunk->offsets[i]);
    }
    int64_t row = chunk->offsets[first];
    status = chunk->many((int32_t)K, model->init, model->transitions, model->param_b,
                         (int32_t)model->P, chunk->Phi + row * K, lengths, (int32_t)(last - first),
                         chunk->F + row * K, chunk->InvScale + row, chunk->InvScaleB + row,
                         chunk->Tau + row * K, chunk->G + row * K,
                         first == 0 ? chunk->init_b : NULL, first == 0 ? chunk->transitions_b : NULL);
    for (int64_t i = first; i < last && status == 0; ++i) sum_logs(chunk, i);
  }
  free(lengths);
  return status;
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
  unsigned long long forward, backward, many, last_error;
  long long first, last, K, P;
  Py_buffer b[BUFFERS];
  memset(b, 0, sizeof b);
  if (!PyArg_ParseTuple(args, "KKKKLLLLy*y*y*y*y*y*w*w*w*w*w*w*w*w*w*w*:run", &forward,
                        &backward, &many, &last_error, &first, &last, &K, &P, &b[0], &b[1],
                        &b[2], &b[3], &b[4],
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
                 (many_entry)(uintptr_t)many, (error_entry)(uintptr_t)last_error,
                 first, last, b[OFFSETS].buf, b[SOURCES].buf, b[STRIDES].buf, b[PHI].buf,
                 b[FILTERED].buf, b[INV_SCALE].buf, b[INV_SCALE_B].buf, b[SMOOTHED].buf,
                 b[PREDICTED].buf, b[LOG_LIKELIHOOD].buf, b[LOG_LIKELIHOOD_B].buf,
                 b[INIT_B].buf, b[TRANSITIONS_B].buf};
  int taken = 1, status = 0;
  char message[512] = "";
  Py_BEGIN_ALLOW_THREADS
  if (chunk.many) {
    if (first < last) status = run_in_lanes(&chunk, &model);
    if (status > 0 && chunk.last_error) snprintf(message, sizeof message, "%s", chunk.last_error());
  } else {
    taken = run_one_at_a_time(&chunk, &model);
  }
  Py_END_ALLOW_THREADS
  if (!taken || status < 0 || status == MANY_OUT_OF_MEMORY) {
    PyErr_NoMemory();
    goto done;
  }
  if (status != 0) {
    PyErr_Format(PyExc_RuntimeError, "run: %s", message[0] ? message : "the lanes failed");
    goto done;
  }
  result = Py_None;
  Py_INCREF(result);
done:
  for (int i = 0; i < BUFFERS; ++i) PyBuffer_Release(&b[i]);
  return result;
}


/* ---- Single sequences ---------------------------------------------------- */

/* Work (steps x K^2) from which the GIL is released. */
#define RELEASE_WORK 16384
/* The tolerance of a probability vector's sum, as in the modelling layer. */
#define SUM_TOLERANCE 1e-9

static forward_entry forward_call;
static backward_entry backward_call;
static PyObject *forward_type, *backward_type;

/* set_entries(forward, backward, ForwardResult, BackwardResult): the
 * library's entries (addresses) and the result types, once at import. */
static PyObject *set_entries(PyObject *self, PyObject *args) {
  (void)self;
  unsigned long long forward, backward;
  PyObject *forward_result, *backward_result;
  if (!PyArg_ParseTuple(args, "KKOO:set_entries", &forward, &backward, &forward_result,
                        &backward_result))
    return NULL;
  forward_call = (forward_entry)(uintptr_t)forward;
  backward_call = (backward_entry)(uintptr_t)backward;
  Py_INCREF(forward_result);
  Py_INCREF(backward_result);
  Py_XSETREF(forward_type, forward_result);
  Py_XSETREF(backward_type, backward_result);
  Py_RETURN_NONE;
}

/* A float64 NumPy array (exactly, no subclass) of `ndim` dimensions. */
static PyArrayObject *plain_array(PyObject *object, int ndim) {
  if (!PyArray_CheckExact(object)) return NULL;
  PyArrayObject *array = (PyArrayObject *)object;
  if (PyArray_TYPE(array) != NPY_DOUBLE || PyArray_NDIM(array) != ndim ||
      !PyArray_ISALIGNED(array) || PyArray_ISBYTESWAPPED(array))
    return NULL;
  return array;
}

static double at2(PyArrayObject *a, npy_intp i, npy_intp j) {
  return *(const double *)(PyArray_BYTES(a) + i * PyArray_STRIDE(a, 0) + j * PyArray_STRIDE(a, 1));
}

static double at1(PyArrayObject *a, npy_intp i) {
  return *(const double *)(PyArray_BYTES(a) + i * PyArray_STRIDE(a, 0));
}

/* Whether every value is finite and >= 0 and the sum (ascending from +0.0)
 * is 1 within SUM_TOLERANCE; rows of a matrix when `row` >= 0. */
static int probabilities_fit(PyArrayObject *a, npy_intp row, npy_intp K) {
  double sum = 0.0;
  for (npy_intp k = 0; k < K; ++k) {
    double value = row < 0 ? at1(a, k) : at2(a, row, k);
    if (!(value >= 0.0) || !isfinite(value)) return 0;
    sum += value;
  }
  return fabs(sum - 1.0) <= SUM_TOLERANCE;
}

static int chain_fits(PyArrayObject *init, PyArrayObject *transitions, npy_intp K) {
  if (!probabilities_fit(init, -1, K)) return 0;
  for (npy_intp i = 0; i < K; ++i)
    if (!probabilities_fit(transitions, i, K)) return 0;
  return 1;
}

/* Neutral param_b, row after row: log init, log transitions (row 1 + i out
 * of state i), then the factor rows 1, 0, 0, 0; the C library's log, as the
 * tool forms it. */
static void neutral_rows(double *param_b, PyArrayObject *init, PyArrayObject *transitions,
                         npy_intp K) {
  for (npy_intp k = 0; k < K; ++k) param_b[k] = log(at1(init, k));
  for (npy_intp i = 0; i < K; ++i)
    for (npy_intp k = 0; k < K; ++k) param_b[(1 + i) * K + k] = log(at2(transitions, i, k));
  for (npy_intp k = 0; k < 4 * K; ++k) param_b[(K + 1) * K + k] = k < K ? 1.0 : 0.0;
}

static PyObject *new_array(int ndim, npy_intp *shape, int fortran) {
  return PyArray_New(&PyArray_Type, ndim, shape, NPY_DOUBLE, NULL, NULL, 0,
                     fortran ? NPY_ARRAY_F_CONTIGUOUS : 0, NULL);
}

/* An output the caller passed: a writeable float64 array of this shape,
 * contiguous in the layout given (F for matrices). */
static int out_fits(PyObject *object, int ndim, const npy_intp *shape) {
  PyArrayObject *a = plain_array(object, ndim);
  if (!a || !PyArray_ISWRITEABLE(a)) return 0;
  for (int d = 0; d < ndim; ++d)
    if (PyArray_DIM(a, d) != shape[d]) return 0;
  return ndim == 1 ? PyArray_IS_C_CONTIGUOUS(a) : PyArray_IS_F_CONTIGUOUS(a);
}

/* The outputs: the caller's `out` tuple when every array fits (new
 * references), else 0; or, when out is None, fresh arrays (matrices
 * column-major; a failed allocation leaves a NULL for the caller). */
static int take_outputs(PyObject *out_o, int count, const int *ndims, const npy_intp **shapes,
                        PyObject **outputs) {
  if (out_o == Py_None) {
    for (int i = 0; i < count; ++i)
      outputs[i] = new_array(ndims[i], (npy_intp *)shapes[i], ndims[i] == 2);
    return 1;
  }
  if (!PyTuple_Check(out_o) || PyTuple_GET_SIZE(out_o) != count) return 0;
  for (int i = 0; i < count; ++i)
    if (!out_fits(PyTuple_GET_ITEM(out_o, i), ndims[i], shapes[i])) return 0;
  for (int i = 0; i < count; ++i) {
    outputs[i] = PyTuple_GET_ITEM(out_o, i);
    Py_INCREF(outputs[i]);
  }
  return 1;
}

/* Copies phi into Phi column-major; in log mode writes exp(log_phi - the
 * row's largest) and the largest of each row into `largest`. Returns 0 when
 * a log weight is NaN or +inf, or a row is -inf under every state. */
static int fill_weights(double *Phi, double *largest, PyArrayObject *phi, npy_intp n,
                        npy_intp K) {
  if (!largest) {
    for (npy_intp k = 0; k < K; ++k)
      for (npy_intp t = 0; t < n; ++t) Phi[k * n + t] = at2(phi, t, k);
    return 1;
  }
  for (npy_intp t = 0; t < n; ++t) {
    double top = -INFINITY;
    for (npy_intp k = 0; k < K; ++k) {
      double value = at2(phi, t, k);
      if (isnan(value) || value == INFINITY) return 0;
      top = value > top ? value : top;
    }
    if (top == -INFINITY) return 0;
    largest[t] = top;
    for (npy_intp k = 0; k < K; ++k) Phi[k * n + t] = exp(at2(phi, t, k) - top);
  }
  return 1;
}

/* -(sum of log InvScale[t]), or with the rows' largest log weights the sum
 * of (largest[t] - log InvScale[t]); ascending t from +0.0. */
static double log_likelihood_of(const double *inv_scale, const double *largest, npy_intp n) {
  if (!largest) return minus_sum_of_logs(inv_scale, n);
  double sum = 0.0;
  for (npy_intp t = 0; t < n; ++t) sum += largest[t] - log(inv_scale[t]);
  return sum;
}

static int weights_fit(PyArrayObject *phi, npy_intp n, npy_intp K) {
  for (npy_intp t = 0; t < n; ++t)
    for (npy_intp k = 0; k < K; ++k) {
      double value = at2(phi, t, k);
      if (!(value >= 0.0) || !isfinite(value)) return 0;
    }
  return 1;
}

/* forward(phi, init, transitions, param_b, out, log_mode, check, check_weights):
 * a ForwardResult, or None when an argument needs the Python side. */
static PyObject *forward_fast(PyObject *self, PyObject *args) {
  (void)self;
  PyObject *phi_o, *init_o, *transitions_o, *param_b_o, *out_o;
  int log_mode, check, check_weights;
  if (!PyArg_ParseTuple(args, "OOOOOppp:forward", &phi_o, &init_o, &transitions_o, &param_b_o,
                        &out_o, &log_mode, &check, &check_weights))
    return NULL;
  PyArrayObject *phi = plain_array(phi_o, 2), *init = plain_array(init_o, 1),
                *transitions = plain_array(transitions_o, 2), *param_b = NULL;
  if (!phi || !init || !transitions || !forward_call) Py_RETURN_NONE;
  npy_intp n = PyArray_DIM(phi, 0), K = PyArray_DIM(phi, 1), P = K + 5;
  if (n < 1 || K < 1 || n > INT32_MAX || K > INT32_MAX || PyArray_DIM(init, 0) != K ||
      PyArray_DIM(transitions, 0) != K || PyArray_DIM(transitions, 1) != K)
    Py_RETURN_NONE;
  if (param_b_o != Py_None) {
    param_b = plain_array(param_b_o, 2);
    if (!param_b || PyArray_DIM(param_b, 1) != K || PyArray_DIM(param_b, 0) < 4 ||
        PyArray_DIM(param_b, 0) < K + 1 || PyArray_DIM(param_b, 0) > INT32_MAX)
      Py_RETURN_NONE;
    P = PyArray_DIM(param_b, 0);
  }
  if (check && !chain_fits(init, transitions, K)) Py_RETURN_NONE;
  if (check_weights && !log_mode && !weights_fit(phi, n, K)) Py_RETURN_NONE;
  npy_intp matrix[2] = {n, K}, vector[1] = {n}, square[2] = {K, K}, states[1] = {K};
  PyObject *outputs[3] = {NULL, NULL, NULL};
  const int ndims[3] = {2, 1, 1};
  const npy_intp *shapes[3] = {matrix, vector, vector};
  if (!take_outputs(out_o, 3, ndims, shapes, outputs)) Py_RETURN_NONE;
  PyObject *init_b = new_array(1, states, 0), *transitions_b = new_array(2, square, 1);
  size_t scratch = (size_t)(n * K + P * K + (log_mode ? n : 0));
  double *work = malloc(sizeof(double) * scratch);
  PyObject *result = NULL;
  if (!outputs[0] || !outputs[1] || !outputs[2] || !init_b || !transitions_b || !work) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    goto done;
  }
  double *Phi = work, *ParamB = work + n * K, *largest = log_mode ? ParamB + P * K : NULL;
  if (!fill_weights(Phi, largest, phi, n, K)) {
    result = Py_None;
    Py_INCREF(result);
    goto done;
  }
  double *Init = PyArray_DATA((PyArrayObject *)init_b),
         *Pi = PyArray_DATA((PyArrayObject *)transitions_b);
  for (npy_intp i = 0; i < K; ++i) {
    Init[i] = at1(init, i);
    for (npy_intp j = 0; j < K; ++j) Pi[j * K + i] = at2(transitions, i, j);
  }
  if (param_b)
    for (npy_intp r = 0; r < P; ++r)
      for (npy_intp k = 0; k < K; ++k) ParamB[r * K + k] = at2(param_b, r, k);
  else
    neutral_rows(ParamB, init, transitions, K);
  double *F = PyArray_DATA((PyArrayObject *)outputs[0]),
         *InvScale = PyArray_DATA((PyArrayObject *)outputs[1]),
         *InvScaleB = PyArray_DATA((PyArrayObject *)outputs[2]);
  int32_t steps = (int32_t)n, count = (int32_t)K, rows = (int32_t)P;
  double log_likelihood, log_likelihood_b;
  if (n * K * K >= RELEASE_WORK) {
    Py_BEGIN_ALLOW_THREADS
    forward_call(Phi, Init, Pi, ParamB, &steps, &count, &rows, F, InvScale, InvScaleB);
    log_likelihood = log_likelihood_of(InvScale, largest, n);
    log_likelihood_b = log_likelihood_of(InvScaleB, largest, n);
    Py_END_ALLOW_THREADS
  } else {
    forward_call(Phi, Init, Pi, ParamB, &steps, &count, &rows, F, InvScale, InvScaleB);
    log_likelihood = log_likelihood_of(InvScale, largest, n);
    log_likelihood_b = log_likelihood_of(InvScaleB, largest, n);
  }
  PyObject *fields = Py_BuildValue("(OOOOOdd)", outputs[0], outputs[1], outputs[2], init_b,
                                   transitions_b, log_likelihood, log_likelihood_b);
  if (fields) {
    PyObject *pair = PyTuple_Pack(1, fields);
    if (pair) result = PyTuple_Type.tp_new((PyTypeObject *)forward_type, pair, NULL);
    Py_XDECREF(pair);
    Py_DECREF(fields);
  }
done:
  free(work);
  for (int i = 0; i < 3; ++i) Py_XDECREF(outputs[i]);
  Py_XDECREF(init_b);
  Py_XDECREF(transitions_b);
  return result;
}

/* backward(filtered, transitions, out): a BackwardResult, or None when an
 * argument needs the Python side. */
static PyObject *backward_fast(PyObject *self, PyObject *args) {
  (void)self;
  PyObject *filtered_o, *transitions_o, *out_o;
  if (!PyArg_ParseTuple(args, "OOO:backward", &filtered_o, &transitions_o, &out_o)) return NULL;
  PyArrayObject *filtered = plain_array(filtered_o, 2), *transitions = plain_array(transitions_o, 2);
  if (!filtered || !transitions || !backward_call) Py_RETURN_NONE;
  npy_intp n = PyArray_DIM(filtered, 0), K = PyArray_DIM(filtered, 1);
  if (n < 1 || K < 1 || n > INT32_MAX || K > INT32_MAX || PyArray_DIM(transitions, 0) != K ||
      PyArray_DIM(transitions, 1) != K)
    Py_RETURN_NONE;
  npy_intp matrix[2] = {n, K};
  PyObject *outputs[2] = {NULL, NULL};
  const int ndims[2] = {2, 2};
  const npy_intp *shapes[2] = {matrix, matrix};
  if (!take_outputs(out_o, 2, ndims, shapes, outputs)) Py_RETURN_NONE;
  double *work = malloc(sizeof(double) * (size_t)(n * K + K * K));
  PyObject *result = NULL;
  if (!outputs[0] || !outputs[1] || !work) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    goto done;
  }
  double *F = work, *Pi = work + n * K;
  for (npy_intp k = 0; k < K; ++k) {
    for (npy_intp t = 0; t < n; ++t) F[k * n + t] = at2(filtered, t, k);
    for (npy_intp i = 0; i < K; ++i) Pi[k * K + i] = at2(transitions, i, k);
  }
  double *Tau = PyArray_DATA((PyArrayObject *)outputs[0]),
         *G = PyArray_DATA((PyArrayObject *)outputs[1]);
  /* Row 0 has no prediction: zero, also when n = 1 (the library leaves it). */
  for (npy_intp k = 0; k < K; ++k) G[k * n] = 0.0;
  int32_t steps = (int32_t)n, count = (int32_t)K;
  if (n * K * K >= RELEASE_WORK) {
    Py_BEGIN_ALLOW_THREADS
    backward_call(F, Pi, &steps, &count, Tau, G);
    Py_END_ALLOW_THREADS
  } else {
    backward_call(F, Pi, &steps, &count, Tau, G);
  }
  PyObject *fields = PyTuple_Pack(2, outputs[0], outputs[1]);
  if (fields) {
    PyObject *pair = PyTuple_Pack(1, fields);
    if (pair) result = PyTuple_Type.tp_new((PyTypeObject *)backward_type, pair, NULL);
    Py_XDECREF(pair);
    Py_DECREF(fields);
  }
done:
  free(work);
  for (int i = 0; i < 2; ++i) Py_XDECREF(outputs[i]);
  return result;
}

/* neutral_param_b(init, transitions): the (K + 5, K) neutral param_b of two
 * float64 arrays, with the C library's log. */
static PyObject *neutral_param_b_of(PyObject *self, PyObject *args) {
  (void)self;
  PyObject *init_o, *transitions_o;
  if (!PyArg_ParseTuple(args, "OO:neutral_param_b", &init_o, &transitions_o)) return NULL;
  PyArrayObject *init = plain_array(init_o, 1), *transitions = plain_array(transitions_o, 2);
  if (!init || !transitions || PyArray_DIM(transitions, 0) != PyArray_DIM(init, 0) ||
      PyArray_DIM(transitions, 1) != PyArray_DIM(init, 0)) {
    PyErr_SetString(PyExc_ValueError,
                    "neutral_param_b takes float64 arrays init (K,) and transitions (K, K)");
    return NULL;
  }
  npy_intp K = PyArray_DIM(init, 0), shape[2] = {K + 5, K};
  PyObject *param_b = new_array(2, shape, 0);
  if (param_b) neutral_rows(PyArray_DATA((PyArrayObject *)param_b), init, transitions, K);
  return param_b;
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
    {"set_entries", set_entries, METH_VARARGS,
     "set_entries(forward, backward, ForwardResult, BackwardResult): once, at import."},
    {"forward", forward_fast, METH_VARARGS,
     "forward(phi, init, transitions, param_b, out, log_mode, check, check_weights): a "
     "ForwardResult, or None when an argument needs the checks of the Python side."},
    {"backward", backward_fast, METH_VARARGS,
     "backward(filtered, transitions, out): a BackwardResult, or None (see forward)."},
    {"neutral_param_b", neutral_param_b_of, METH_VARARGS,
     "neutral_param_b(init, transitions): (K + 5, K) float64, the C library's log."},
    {"run", run, METH_VARARGS,
     "run(forward, backward, many, last_error, first, last, K, P, offsets, sources, strides, "
     "init, "
     "transitions, param_b, phi, filtered, inv_scale, inv_scale_b, smoothed, predicted, "
     "log_likelihood, log_likelihood_b, init_b, transitions_b): Forward then Backward on "
     "packed sequences first .. last - 1 (see _batch.Packed), on contiguous arrays; through "
     "sarvetku_forward_backward_many (with sarvetku_models_last_error) when many is not 0. "
     "The entries and sources[i] are addresses. Releases the GIL."},
    {"minus_sum_of_logs", minus_sum_of_logs_of, METH_O,
     "-(sum of log(x[t])) over a float64 vector, ascending t from +0.0."},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "sarvetku._many",
                                    "The binding's C helper (see _batch).", -1, methods,
                                    NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__many(void) {
  import_array();
  return PyModule_Create(&module);
}
