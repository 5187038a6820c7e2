"""The modelling layer (libSarvetkuModels) through its C interface.

Every function here takes a Model (float64 arrays the binding owns) and
observations already laid out as the layer reads them: rows of D values,
row after row, float64, C-contiguous, and int32 lengths. Errors of the layer
become ValueError (bad model, data or arguments), ModelError's subclass
ImpossibleObservations (probability 0 under the model) or MemoryError, with
the layer's one-line message. ctypes releases the GIL around each call.
"""
import ctypes
import weakref
from typing import NamedTuple

import numpy as np

from ._calls import LIBRARY_PATH as _CORE_PATH  # noqa: F401  (libSarvetku first)
from ._library import load_library
from ._locate import MODELS

MODELS_LIBRARY_PATH, _lib = load_library(library=MODELS)

GAUSSIAN, POISSON, MVGAUSSIAN, MVGAUSSIAN_DIAG, CATEGORICAL = 1, 2, 3, 4, 5
OK, E_ARGUMENT, E_MODEL, E_DATA, E_IMPOSSIBLE, E_MEMORY, E_INTERNAL = range(7)

PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                            ctypes.c_double)


def lanes_entries():
    """The addresses of sarvetku_forward_backward_many and
    sarvetku_models_last_error, for the C helper (_many.run)."""
    return _LANES_ENTRIES


_LANES_ENTRIES = (ctypes.cast(_lib.sarvetku_forward_backward_many, ctypes.c_void_p).value,
                  ctypes.cast(_lib.sarvetku_models_last_error, ctypes.c_void_p).value)


class _Model(ctypes.Structure):
    _fields_ = [("family", ctypes.c_int32), ("n_states", ctypes.c_int32),
                ("n_dims", ctypes.c_int32), ("init", ctypes.c_void_p),
                ("transitions", ctypes.c_void_p), ("params", ctypes.c_void_p)]


class _FitOptions(ctypes.Structure):
    _fields_ = [("starts", ctypes.c_int32), ("seed", ctypes.c_uint64), ("tol", ctypes.c_double),
                ("max_iter", ctypes.c_int32), ("threads", ctypes.c_int32),
                ("var_floor", ctypes.c_double), ("from_model", ctypes.c_int32),
                ("progress", PROGRESS), ("progress_context", ctypes.c_void_p)]


class _FitResult(ctypes.Structure):
    _fields_ = [("log_likelihood", ctypes.c_double), ("iterations", ctypes.c_int32),
                ("converged", ctypes.c_int32), ("best_start", ctypes.c_int32),
                ("fell", ctypes.c_int32), ("fell_at", ctypes.c_int32), ("fall", ctypes.c_double),
                ("n_params", ctypes.c_int64), ("n_obs", ctypes.c_int64),
                ("aic", ctypes.c_double), ("bic", ctypes.c_double)]


class ImpossibleObservations(ValueError):
    """The observations have probability 0 under the model (a symbol no
    state emits, or a move the transitions forbid)."""


class Model:
    """A model in the layer's layout: family code, K, D and float64 arrays
    init (K,), transitions (K, K) [from, to] and params (the family's layout,
    see include/sarvetku_models.h). The arrays are the binding's own."""

    __slots__ = ("family", "K", "D", "init", "transitions", "params")

    def __init__(self, family, K, D, init=None, transitions=None, params=None):
        self.family, self.K, self.D = int(family), int(K), int(D)
        count = param_count(family, K, D)
        self.init = _own(init, (K,))
        self.transitions = _own(transitions, (K, K))
        self.params = _own(params, (count,))

    def copy(self):
        return Model(self.family, self.K, self.D, self.init, self.transitions, self.params)

    def struct(self):
        return _Model(self.family, self.K, self.D, self.init.ctypes.data,
                      self.transitions.ctypes.data, self.params.ctypes.data)


def _own(values, shape):
    if values is None:
        return np.zeros(shape)
    array = np.array(values, dtype=np.float64, order="C", copy=True)
    return array.reshape(shape)


class FitOutcome(NamedTuple):
    log_likelihood: float
    iterations: int
    converged: bool
    best_start: int
    fell: bool
    fell_at: int
    fall: float
    n_params: int
    n_obs: int
    aic: float
    bic: float
    history: np.ndarray


def param_count(family, K, D):
    count = _lib.sarvetku_param_count(family, K, D)
    if count < 0:
        raise ValueError("no model of family {} with K = {} and D = {}".format(family, K, D))
    return count


def columns(family, D):
    return _lib.sarvetku_columns(family, D)


def _raise(status):
    message = _lib.sarvetku_models_last_error().decode("utf-8", "replace")
    if status == E_MEMORY:
        raise MemoryError(message)
    if status == E_IMPOSSIBLE:
        raise ImpossibleObservations(message)
    if status == E_INTERNAL:
        raise RuntimeError(message)
    raise ValueError(message)


def _call(entry, *arguments):
    status = entry(*arguments)
    if status != OK:
        _raise(status)


def check_model(model):
    structure = model.struct()
    _call(_lib.sarvetku_check_model, ctypes.byref(structure))


def _data(x, lengths):
    return (x.ctypes.data, lengths.ctypes.data, len(lengths))


def log_likelihood(model, x, lengths):
    """(per-sequence log-likelihoods, their sum in sequence order)."""
    structure, per_sequence, total = model.struct(), np.empty(len(lengths)), ctypes.c_double()
    _call(_lib.sarvetku_log_likelihood, ctypes.byref(structure), *_data(x, lengths),
          per_sequence.ctypes.data, ctypes.byref(total))
    return per_sequence, total.value


def posteriors(model, x, lengths):
    """((n, K) smoothed probabilities, per-sequence log-likelihoods)."""
    structure = model.struct()
    posterior, per_sequence = np.empty((len(x), model.K)), np.empty(len(lengths))
    _call(_lib.sarvetku_posteriors, ctypes.byref(structure), *_data(x, lengths),
          posterior.ctypes.data, per_sequence.ctypes.data)
    return posterior, per_sequence


def viterbi(model, x, lengths):
    """((n,) most probable states, per-sequence log-probability of the path)."""
    structure = model.struct()
    path, logprob = np.empty(len(x), dtype=np.int32), np.empty(len(lengths))
    _call(_lib.sarvetku_viterbi, ctypes.byref(structure), *_data(x, lengths),
          path.ctypes.data, logprob.ctypes.data)
    return path, logprob


def smooth_batch(model, x, lengths, threads):
    """((n, K) smoothed probabilities, per-sequence log-likelihoods, (n,) Viterbi
    states, per-sequence log-probabilities of the paths), on at most
    `threads` threads (0: every core); the bits of posteriors() and viterbi()."""
    structure = model.struct()
    posterior, per_sequence = np.empty((len(x), model.K)), np.empty(len(lengths))
    path, logprob = np.empty(len(x), dtype=np.int32), np.empty(len(lengths))
    _call(_lib.sarvetku_smooth_batch, ctypes.byref(structure), *_data(x, lengths), threads,
          posterior.ctypes.data, per_sequence.ctypes.data, path.ctypes.data,
          logprob.ctypes.data)
    return posterior, per_sequence, path, logprob


def m_step_layout(model):
    """(passes of the family's M-step, doubles of its sums (all passes))."""
    passes, sums = ctypes.c_int32(), ctypes.c_int64()
    _call(_lib.sarvetku_m_step_layout, model.family, model.K, model.D, ctypes.byref(passes),
          ctypes.byref(sums))
    return passes.value, sums.value


class PartExpectation(NamedTuple):
    gamma: np.ndarray        # (n, K) posterior weights of the part's rows
    loglik: np.ndarray       # per sequence
    first: np.ndarray        # (n_seq, K) Tau of step 0
    transitions: np.ndarray  # (n_seq, K, K) expected moves


class ExpectMemory:
    """The E-step's scratch kept between calls of expect_part (one at a
    time), so that a part run in pieces allocates it once. A copy (pickled,
    say) starts empty."""

    def __init__(self):
        handle = _lib.sarvetku_expect_memory_new()
        if not handle:
            raise MemoryError("sarvetku_expect_memory_new: out of memory")
        self.handle = ctypes.c_void_p(handle)
        self._free = weakref.finalize(self, _lib.sarvetku_expect_memory_free, self.handle)

    def __reduce__(self):
        return ExpectMemory, ()


def expect_part(model, x, lengths, threads, out=None, memory=None):
    """The E-step of one part of the data (sarvetku_expect_part), into the
    arrays of `out` (a PartExpectation of these shapes) when given, with its
    scratch in `memory` (an ExpectMemory) when given."""
    structure, count, K = model.struct(), len(lengths), model.K
    shapes = ((len(x), K), (count,), (count, K), (count, K, K))
    if out is None:
        out = PartExpectation(*(np.empty(shape) for shape in shapes))
    elif [a.shape for a in out] != list(shapes) or not all(
            a.dtype == np.float64 and a.flags.c_contiguous and a.flags.writeable for a in out):
        raise ValueError("out must hold C-contiguous float64 arrays of shapes {}".format(shapes))
    if memory is None:
        _call(_lib.sarvetku_expect_part, ctypes.byref(structure), *_data(x, lengths), threads,
              *(a.ctypes.data for a in out))
    else:
        _call(_lib.sarvetku_expect_part_in, memory.handle, ctypes.byref(structure),
              *_data(x, lengths), threads, *(a.ctypes.data for a in out))
    return out


def m_step_add(model, x, lengths, gamma, pass_, sums):
    """Adds one part's sequences' sums of M-step pass `pass_`, in sequence
    order, to the totals (a float64 array, changed in place)."""
    structure = model.struct()
    _call(_lib.sarvetku_m_step_add, ctypes.byref(structure), *_data(x, lengths),
          gamma.ctypes.data, pass_, sums.ctypes.data)
    return sums


def m_step_partials(model, x, lengths, gamma, pass_, sums):
    """Each of one part's sequences' own sums of M-step pass `pass_`, given
    the totals `sums` of the passes before it: (n_seq, size) float64, in the
    layout of the sums."""
    structure = model.struct()
    sums = np.ascontiguousarray(sums, dtype=np.float64)
    partials = np.empty((len(lengths), sums.shape[0]))
    _call(_lib.sarvetku_m_step_partials, ctypes.byref(structure), *_data(x, lengths),
          gamma.ctypes.data, pass_, sums.ctypes.data, partials.ctypes.data)
    return partials


def m_step_add_partials(model, pass_, partials, sums):
    """Adds the sequences' partials of pass `pass_` (rows of partials, in
    sequence order) to the totals (changed in place)."""
    structure = model.struct()
    partials = np.ascontiguousarray(partials, dtype=np.float64)
    if partials.ndim != 2 or partials.shape[1] != sums.shape[0]:
        raise ValueError("partials must have {} columns".format(sums.shape[0]))
    _call(_lib.sarvetku_m_step_add_partials, ctypes.byref(structure), partials.shape[0], pass_,
          partials.ctypes.data, sums.ctypes.data)
    return sums


def m_step(model, first, transitions, sums, var_floor):
    """The next Model from every sequence's statistics (in order) and the
    sums; var_floor: one floor for every column, or an array of one per
    column (sarvetku_m_step_floors)."""
    next_model = model.copy()
    structure = next_model.struct()
    first = np.ascontiguousarray(first, dtype=np.float64)
    transitions = np.ascontiguousarray(transitions, dtype=np.float64)
    sums = np.ascontiguousarray(sums, dtype=np.float64)
    if np.ndim(var_floor) == 0:
        _call(_lib.sarvetku_m_step, ctypes.byref(structure), first.shape[0], first.ctypes.data,
              transitions.ctypes.data, sums.ctypes.data, var_floor)
    else:
        floors = np.ascontiguousarray(var_floor, dtype=np.float64)
        if floors.shape != (columns(model.family, model.D),):
            raise ValueError("one floor per column: {} floors for {} columns".format(
                floors.size, columns(model.family, model.D)))
        _call(_lib.sarvetku_m_step_floors, ctypes.byref(structure), first.shape[0],
              first.ctypes.data, transitions.ctypes.data, sums.ctypes.data, floors.ctypes.data)
    return next_model


def simulate(model, lengths, seed):
    """((n,) states, (n, columns) observations) of sequences of `lengths`."""
    structure = model.struct()
    total = int(np.sum(lengths, dtype=np.int64))
    states = np.empty(total, dtype=np.int32)
    x = np.empty((total, columns(model.family, model.D)))
    _call(_lib.sarvetku_simulate, ctypes.byref(structure), lengths.ctypes.data, len(lengths),
          ctypes.c_uint64(seed), states.ctypes.data, x.ctypes.data)
    return states, x


def fit(model, x, lengths, starts, seed, tol, max_iter, threads, var_floor, from_model,
        progress=None):
    """Baum-Welch EM; `model` receives the fitted values. Returns a FitOutcome
    whose history holds the best start's log-likelihood before each
    iteration and after the last."""
    callback = PROGRESS() if progress is None else PROGRESS(
        lambda context, start, iteration, value: progress(start, iteration, value))
    options = _FitOptions(starts, seed, tol, max_iter, threads, var_floor, int(from_model),
                          callback, None)
    result, history = _FitResult(), np.full(max_iter + 1, np.nan)
    structure = model.struct()
    _call(_lib.sarvetku_fit, ctypes.byref(structure), *_data(x, lengths), ctypes.byref(options),
          ctypes.byref(result), history.ctypes.data)
    return FitOutcome(result.log_likelihood, result.iterations, bool(result.converged),
                      result.best_start, bool(result.fell), result.fell_at, result.fall,
                      result.n_params, result.n_obs, result.aic, result.bic,
                      history[:result.iterations + 1].copy())


def information_criteria(model, log_likelihood, n_obs):
    """(free parameters, AIC, BIC)."""
    n_params, aic, bic = ctypes.c_int64(), ctypes.c_double(), ctypes.c_double()
    _call(_lib.sarvetku_information_criteria, model.family, model.K, model.D,
          log_likelihood, n_obs, ctypes.byref(n_params), ctypes.byref(aic), ctypes.byref(bic))
    return n_params.value, aic.value, bic.value
