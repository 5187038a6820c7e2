"""The modelling layer's C interface through ctypes, for the peer checks
and the benchmark (the Python package's estimator comes separately)."""
import ctypes
import math

import numpy as np

GAUSSIAN, POISSON, MVGAUSSIAN, MVGAUSSIAN_DIAG, CATEGORICAL = 1, 2, 3, 4, 5

PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_double)


class Model(ctypes.Structure):
    _fields_ = [("family", ctypes.c_int32), ("n_states", ctypes.c_int32),
                ("n_dims", ctypes.c_int32), ("init", ctypes.POINTER(ctypes.c_double)),
                ("transitions", ctypes.POINTER(ctypes.c_double)),
                ("params", ctypes.POINTER(ctypes.c_double))]


class FitOptions(ctypes.Structure):
    _fields_ = [("starts", ctypes.c_int32), ("seed", ctypes.c_uint64), ("tol", ctypes.c_double),
                ("max_iter", ctypes.c_int32), ("threads", ctypes.c_int32),
                ("var_floor", ctypes.c_double), ("from_model", ctypes.c_int32),
                ("progress", PROGRESS), ("progress_context", ctypes.c_void_p)]


class FitResult(ctypes.Structure):
    _fields_ = [("log_likelihood", ctypes.c_double), ("iterations", ctypes.c_int32),
                ("converged", ctypes.c_int32), ("best_start", ctypes.c_int32),
                ("fell", ctypes.c_int32), ("fell_at", ctypes.c_int32), ("fall", ctypes.c_double),
                ("n_params", ctypes.c_int64), ("n_obs", ctypes.c_int64),
                ("aic", ctypes.c_double), ("bic", ctypes.c_double)]


def _doubles(array):
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.sarvetku_param_count.restype = ctypes.c_int64
        self.lib.sarvetku_models_last_error.restype = ctypes.c_char_p

    def _check(self, status):
        if status != 0:
            raise RuntimeError(f"status {status}: "
                               f"{self.lib.sarvetku_models_last_error().decode()}")

    def model(self, family, init, transitions, params, n_dims=1):
        """A model as numpy arrays kept alive beside the C struct."""
        init = np.ascontiguousarray(init, dtype=float)
        transitions = np.ascontiguousarray(transitions, dtype=float)
        params = np.ascontiguousarray(params, dtype=float).ravel()
        c = Model(family, len(init), n_dims, _doubles(init), _doubles(transitions), _doubles(params))
        return {"c": c, "init": init, "transitions": transitions, "params": params,
                "family": family, "n_dims": n_dims}

    def empty_model(self, family, K, n_dims=1):
        count = self.lib.sarvetku_param_count(family, K, n_dims)
        return self.model(family, np.zeros(K), np.zeros((K, K)), np.zeros(count), n_dims)

    @staticmethod
    def _data(x, lengths):
        x = np.ascontiguousarray(x, dtype=float)
        lengths = np.ascontiguousarray([len(x)] if lengths is None else lengths, dtype=np.int32)
        return x, lengths

    def fit(self, family, K, x, lengths=None, n_dims=1, starts=10, seed=1, tol=1e-8,
            max_iter=1000, threads=0, var_floor=-1.0, start=None):
        x, lengths = self._data(x, lengths)
        model = start if start is not None else self.empty_model(family, K, n_dims)
        if start is not None:
            model = self.model(family, start["init"].copy(), start["transitions"].copy(),
                               start["params"].copy(), start["n_dims"])
        options = FitOptions(starts, seed, tol, max_iter, threads, var_floor,
                             1 if start is not None else 0, PROGRESS(), None)
        result = FitResult()
        history = np.full(max_iter + 1, np.nan)
        self._check(self.lib.sarvetku_fit(ctypes.byref(model["c"]), _doubles(x),
                                          lengths.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
                                          ctypes.c_int32(len(lengths)), ctypes.byref(options),
                                          ctypes.byref(result), _doubles(history)))
        model["result"] = result
        model["history"] = history[~np.isnan(history)]
        return model

    def log_likelihood(self, model, x, lengths=None):
        x, lengths = self._data(x, lengths)
        total = ctypes.c_double()
        self._check(self.lib.sarvetku_log_likelihood(
            ctypes.byref(model["c"]), _doubles(x),
            lengths.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), ctypes.c_int32(len(lengths)),
            None, ctypes.byref(total)))
        return total.value

    def posteriors(self, model, x, lengths=None):
        x, lengths = self._data(x, lengths)
        K = len(model["init"])
        out = np.zeros((len(x), K))
        self._check(self.lib.sarvetku_posteriors(
            ctypes.byref(model["c"]), _doubles(x),
            lengths.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), ctypes.c_int32(len(lengths)),
            _doubles(out), None))
        return out

    def viterbi(self, model, x, lengths=None):
        x, lengths = self._data(x, lengths)
        path = np.zeros(len(x), dtype=np.int32)
        logprob = np.zeros(len(lengths))
        self._check(self.lib.sarvetku_viterbi(
            ctypes.byref(model["c"]), _doubles(x),
            lengths.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), ctypes.c_int32(len(lengths)),
            path.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), _doubles(logprob)))
        return path, logprob
