"""HMM: an estimator in hmmlearn's terms over the modelling layer.

Every computation is the layer's, through its C interface (the one the
sarvetku tool runs), so the same data, K, seed and options give the same
fitted bits here as in `sarvetku fit`, and to_json writes the tool's model
file. ctypes releases the GIL around each call of the layer.
"""
from __future__ import annotations

import json
import os
from typing import List, NamedTuple, Optional, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _model_json, _models
from ._models import CATEGORICAL, GAUSSIAN, MVGAUSSIAN, MVGAUSSIAN_DIAG, POISSON, Model
from ._observations import numeric_observations, symbol_observations

EMISSIONS = ("gaussian", "poisson", "mvgaussian", "categorical")
UINT64_MAX = 2**64 - 1


class NotFittedError(ValueError, AttributeError):
    """The estimator has no model yet: fit it, load one with from_json, or set
    startprob_, transmat_ and the emission parameters."""


class ConvergenceMonitor(NamedTuple):
    """The EM run of the best start (what hmmlearn keeps in monitor_).

    Attributes
    ----------
    history : list of float
        Log-likelihood before each iteration and after the last (iter + 1 values).
    iter : int
        EM iterations run.
    converged : bool
        The rise fell below tol before max_iter.
    tol : float
    n_iter : int
        max_iter, the most iterations allowed.
    best_start : int
        Which of the n_starts starts won (start 0 from quantiles).
    fell : bool
        The log-likelihood fell by more than rounding (a fault to report; the
        model before the fall was kept); fell_at and fall say where and by how much.
    fell_at : int
    fall : float
    """
    history: List[float]
    iter: int
    converged: bool
    tol: float
    n_iter: int
    best_start: int
    fell: bool
    fell_at: int
    fall: float


def _family_code(emission, covariance):
    if emission == "mvgaussian":
        return MVGAUSSIAN_DIAG if covariance == "diag" else MVGAUSSIAN
    return {"gaussian": GAUSSIAN, "poisson": POISSON, "categorical": CATEGORICAL}[emission]


def _seed(random_state, name="random_state"):
    """A 64-bit seed: an int as it is, a NumPy generator's draw, None: fresh entropy."""
    if random_state is None:
        return int(np.random.SeedSequence().generate_state(1, np.uint64)[0])
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(0, UINT64_MAX, dtype=np.uint64, endpoint=True))
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(0, 2**63, dtype=np.int64)) * 2 + \
            int(random_state.randint(0, 2))
    if isinstance(random_state, (int, np.integer)) and not isinstance(random_state, bool) \
            and 0 <= random_state <= UINT64_MAX:
        return int(random_state)
    raise ValueError("{} must be an int from 0 to 2**64 - 1, a numpy Generator or RandomState, "
                     "or None; got {!r}".format(name, random_state))


class HMM:
    """A hidden Markov model with Gaussian, Poisson, multivariate Gaussian or
    categorical emissions, fitted by Baum-Welch EM.

    Parameters
    ----------
    n_states : int
        K >= 1 hidden states.
    emission : {"gaussian", "poisson", "mvgaussian", "categorical"}
        The emission family: one Gaussian column, one column of counts
        (whole numbers >= 0), D Gaussian columns, or one column of symbols
        (any labels, numbered in sorted order, by value when all are numbers).
    covariance : {"full", "diag"}
        The covariance matrices of "mvgaussian".
    n_starts : int, default 10
        EM starts: start 0 from the data's quantiles, the others random from
        random_state; the best log-likelihood wins (the lower start on a tie).
    random_state : int, numpy Generator or RandomState, or None; default 1
        Seed of the random starts (and of sample() when it gets none); 1 is
        the tool's default, so HMM(...).fit gives `sarvetku fit`'s model.
    tol : float, default 1e-8
        EM stops when the log-likelihood rises by less than tol.
    max_iter : int, default 1000
        At most this many EM iterations per start.
    var_floor : float or None
        Floor of the variances (and Poisson rates); None: 1e-6 times the
        data's variance per column (rates: 1e-6 times the mean).
    threads : int or None
        Threads of the fit (starts and sequences run side by side); None or
        0: every core. The results are the same bits for any count.
    warm_start : bool, default False
        fit() runs one EM start from the current model instead of n_starts
        seeded starts.

    Attributes
    ----------
    startprob_ : ndarray (K,)
    transmat_ : ndarray (K, K)
        transmat_[i, j] = P(state j at t + 1 | state i at t).
    means_ : ndarray (K, D)
        Gaussian families.
    covars_ : ndarray
        Gaussian (K, 1) variances; mvgaussian "full" (K, D, D), "diag" (K, D).
    sds_ : ndarray (K,)
        Gaussian: the standard deviations the model holds (covars_ is their square).
    lambdas_ : ndarray (K, 1)
        Poisson rates.
    emissionprob_ : ndarray (K, M)
        Categorical: emissionprob_[k, m] = P(symbols_[m] | state k).
    symbols_ : list
        Categorical: the labels of codes 0..M-1.
    n_features_ : int
        D (columns), or M symbols.
    columns_ : list of str
        The data's column names (from a pandas input, else x or x0, x1, ...).
    n_iter_ : int
        EM iterations of the best start.
    monitor_ : ConvergenceMonitor
        The convergence history of the best start.
    log_likelihood_ : float
        Of the training data under the fitted model.
    n_params_ : int
        Free parameters (structural zeros counted as free).
    """

    def __init__(self, n_states: int = 2, emission: str = "gaussian", covariance: str = "full",
                 n_starts: int = 10, random_state=1, tol: float = 1e-8, max_iter: int = 1000,
                 var_floor: Optional[float] = None, threads: Optional[int] = None,
                 warm_start: bool = False) -> None:
        self.n_states = n_states
        self.emission = emission
        self.covariance = covariance
        self.n_starts = n_starts
        self.random_state = random_state
        self.tol = tol
        self.max_iter = max_iter
        self.var_floor = var_floor
        self.threads = threads
        self.warm_start = warm_start

    def __repr__(self) -> str:
        return ("HMM(n_states={!r}, emission={!r}, covariance={!r}, n_starts={!r}, "
                "random_state={!r}, tol={!r}, max_iter={!r}, var_floor={!r}, threads={!r}, "
                "warm_start={!r})".format(self.n_states, self.emission, self.covariance,
                                          self.n_starts, self.random_state, self.tol,
                                          self.max_iter, self.var_floor, self.threads,
                                          self.warm_start))

    # ---- the options ----------------------------------------------------

    def _check_options(self):
        def integer(name, value, low, high):
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)) \
                    or not low <= value <= high:
                raise ValueError("{} must be an integer from {} to {}, got {!r}".format(
                    name, low, high, value))

        integer("n_states", self.n_states, 1, 65535)
        if self.emission not in EMISSIONS:
            raise ValueError("emission must be one of {}, got {!r}".format(
                ", ".join(repr(e) for e in EMISSIONS), self.emission))
        if self.covariance not in ("full", "diag"):
            raise ValueError("covariance must be 'full' or 'diag', got {!r}".format(
                self.covariance))
        integer("n_starts", self.n_starts, 1, 1000000)
        integer("max_iter", self.max_iter, 0, 2**31 - 2)
        if not isinstance(self.tol, (int, float, np.floating)) or isinstance(self.tol, bool) \
                or not (np.isfinite(self.tol) and self.tol >= 0):
            raise ValueError("tol must be a finite number >= 0, got {!r}".format(self.tol))
        if self.var_floor is not None and not (
                isinstance(self.var_floor, (int, float, np.floating))
                and not isinstance(self.var_floor, bool)
                and np.isfinite(self.var_floor) and self.var_floor > 0):
            raise ValueError("var_floor must be a finite number > 0 or None, got {!r}".format(
                self.var_floor))
        if self.threads is not None:
            integer("threads", self.threads, 0, 2**31 - 1)

    # ---- the model --------------------------------------------------------

    def _fitted_model(self):
        """The Model of the current attributes (copies), checked by the layer."""
        missing = [name for name in ("startprob_", "transmat_", "_params")
                   if getattr(self, name, None) is None]
        if missing:
            raise NotFittedError("this HMM has no model yet: call fit(X) first, load one with "
                                 "HMM.from_json, or set startprob_, transmat_ and the emission "
                                 "parameters")
        K = self._family_K
        model = Model(self._family, K, self.n_features_, self.startprob_, self.transmat_,
                      self._params)
        try:
            _models.check_model(model)
        except ValueError as error:
            raise ValueError("the model's values cannot be used: {}".format(error)) from None
        return model

    def _take_model(self, model, symbols):
        self._family, self._family_K = model.family, model.K
        self.n_features_ = model.D
        self.startprob_ = model.init.copy()
        self.transmat_ = model.transitions.copy()
        self._params = model.params.copy()
        self.symbols_ = list(symbols) if model.family == CATEGORICAL else None

    def _observations(self, X, lengths, learn=False):
        family = self._family if not learn else _family_code(self.emission, self.covariance)
        if family == CATEGORICAL:
            data, symbols = symbol_observations(X, lengths, None if learn else self.symbols_)
            return data, symbols
        wanted = None if family in (MVGAUSSIAN, MVGAUSSIAN_DIAG) else 1
        if not learn:
            wanted = self.n_features_
        return numeric_observations(X, lengths, wanted), None

    # ---- fitting ------------------------------------------------------------

    def fit(self, X: ArrayLike, lengths: Optional[ArrayLike] = None) -> "HMM":
        """Fits the model by Baum-Welch EM.

        Parameters
        ----------
        X : array_like (n,) or (n, D), pandas Series or DataFrame
            Observations of all sequences, one after another; NaN (or None
            for symbols) marks a missing step, which weighs 1 under every
            state (in "mvgaussian" a row with any NaN is missing as a whole).
        lengths : array_like of int, optional
            Rows of each sequence (they add up to n); None: one sequence.

        Returns
        -------
        HMM
            self, with the fitted attributes set.

        Raises
        ------
        ValueError
            For bad options or data (an infinite value, a negative or
            fractional count, every step missing), with the layer's message
            naming the step.
        """
        self._check_options()
        data, symbols = self._observations(X, lengths, learn=True)
        family = _family_code(self.emission, self.covariance)
        D = len(symbols) if family == CATEGORICAL else data.x.shape[1]
        warm = self.warm_start and getattr(self, "_params", None) is not None
        if warm:
            model = self._fitted_model()
            if model.family != family or model.K != self.n_states or model.D != D:
                raise ValueError("warm_start: the current model (K = {}, D = {}) does not fit "
                                 "the options and data (K = {}, D = {})".format(
                                     model.K, model.D, self.n_states, D))
        else:
            model = Model(family, self.n_states, D)
        outcome = _models.fit(model, data.x, data.lengths, self.n_starts,
                              _seed(self.random_state), float(self.tol), self.max_iter,
                              self.threads or 0,
                              -1.0 if self.var_floor is None else float(self.var_floor), warm)
        self._take_model(model, symbols)
        self.columns_ = data.columns or (["x"] if D == 1 or family == CATEGORICAL
                                         else ["x{}".format(d) for d in range(D)])
        self.n_iter_ = outcome.iterations
        self.log_likelihood_ = outcome.log_likelihood
        self.n_params_ = outcome.n_params
        self.monitor_ = ConvergenceMonitor(outcome.history.tolist(), outcome.iterations,
                                           outcome.converged, float(self.tol), self.max_iter,
                                           outcome.best_start, outcome.fell, outcome.fell_at,
                                           outcome.fall)
        self._fit_block = {
            "columns": self.columns_, "log_likelihood": outcome.log_likelihood,
            "iterations": outcome.iterations, "converged": outcome.converged,
            "best_start": outcome.best_start, "n_params": outcome.n_params,
            "n_obs": outcome.n_obs, "n": int(data.x.shape[0]), "sequences": len(data.lengths),
            "aic": outcome.aic, "bic": outcome.bic,
            "options": self._options_block()}
        if outcome.fell:
            self._fit_block["log_likelihood_fell"] = {"iteration": outcome.fell_at,
                                                      "by": outcome.fall}
        return self

    def _options_block(self):
        options = {"data": None, "states": str(self.n_states), "family": self.emission,
                   "starts": 1 if self.warm_start else self.n_starts,
                   "seed": self.random_state if isinstance(self.random_state, int) else None,
                   "tol": float(self.tol), "max_iter": self.max_iter,
                   "var_floor": "default" if self.var_floor is None else float(self.var_floor)}
        if self.emission == "mvgaussian":
            options["covariance"] = self.covariance
        return options

    # ---- inference ------------------------------------------------------------

    def score(self, X: ArrayLike, lengths: Optional[ArrayLike] = None) -> float:
        """Log-likelihood of X under the model.

        Returns
        -------
        float
            The sequences' log-likelihoods added in order from +0.0.
        """
        model = self._fitted_model()
        data, _ = self._observations(X, lengths)
        return _models.log_likelihood(model, data.x, data.lengths)[1]

    def score_samples(self, X: ArrayLike, lengths: Optional[ArrayLike] = None):
        """Log-likelihood and smoothed state probabilities.

        Returns
        -------
        log_likelihood : float
            As score().
        posteriors : ndarray (n, K), or a pandas DataFrame
            As predict_proba().
        """
        model = self._fitted_model()
        data, _ = self._observations(X, lengths)
        posterior, per_sequence = _models.posteriors(model, data.x, data.lengths)
        return _ascending(per_sequence), self._frame(posterior, data)

    def predict_proba(self, X: ArrayLike, lengths: Optional[ArrayLike] = None):
        """Smoothed state probabilities P(state k at t | its whole sequence).

        Returns
        -------
        ndarray (n, K), or pandas DataFrame
            Row t, column k; a DataFrame with X's index and the states
            0..K-1 as columns when X is a pandas object.
        """
        model = self._fitted_model()
        data, _ = self._observations(X, lengths)
        return self._frame(_models.posteriors(model, data.x, data.lengths)[0], data)

    def predict(self, X: ArrayLike, lengths: Optional[ArrayLike] = None):
        """The most probable state path (Viterbi).

        Returns
        -------
        ndarray (n,) of int, or pandas Series
            The state of each step (ties: the lower state); a Series named
            "state" with X's index when X is a pandas object.
        """
        return self.decode(X, lengths)[1]

    def decode(self, X: ArrayLike, lengths: Optional[ArrayLike] = None):
        """The most probable state path (Viterbi) and its log-probability.

        Returns
        -------
        log_prob : float
            log P(path, X), the sequences' values added in order from +0.0.
        state_sequence : ndarray (n,) of int, or pandas Series
            As predict().
        """
        model = self._fitted_model()
        data, _ = self._observations(X, lengths)
        path, logprob = _models.viterbi(model, data.x, data.lengths)
        path = path.astype(np.int64)
        if data.index is not None:
            import pandas
            path = pandas.Series(path, index=data.index, name="state")
        return _ascending(logprob), path

    def _frame(self, posterior, data):
        if data.index is None:
            return posterior
        import pandas
        return pandas.DataFrame(posterior, index=data.index,
                                columns=pandas.RangeIndex(posterior.shape[1], name="state"))

    def sample(self, n_samples: int = 1, random_state=None,
               lengths: Optional[ArrayLike] = None) -> Tuple[np.ndarray, np.ndarray]:
        """Draws observations and states from the model.

        Parameters
        ----------
        n_samples : int
            Steps (of one sequence, when lengths is None).
        random_state : int, numpy Generator or RandomState, optional
            Seed; None takes the estimator's random_state. The same model,
            seed and sizes give the same draws as `sarvetku simulate` on
            every platform.
        lengths : array_like of int, optional
            Several sequences of these lengths (adding up to n_samples);
            each draws from its own stream.

        Returns
        -------
        X : ndarray (n_samples, D)
            Observations (float; categorical: the symbols' labels).
        states : ndarray (n_samples,) of int
        """
        model = self._fitted_model()
        if lengths is None:
            if isinstance(n_samples, bool) or not isinstance(n_samples, (int, np.integer)) \
                    or not 1 <= n_samples <= 2**31 - 1:
                raise ValueError("n_samples must be an integer from 1 to 2**31 - 1, got {!r}"
                                 .format(n_samples))
            lengths = [n_samples]
        from ._observations import _lengths
        lengths = _lengths(lengths, n_samples)
        seed = _seed(self.random_state if random_state is None else random_state)
        states, x = _models.simulate(model, lengths, seed)
        if model.family == CATEGORICAL:
            x = np.array([self.symbols_[int(code)] for code in x[:, 0]], dtype=object)[:, None]
        return x, states.astype(np.int64)

    def _criteria(self, X, lengths):
        model = self._fitted_model()
        data, _ = self._observations(X, lengths)
        log_likelihood = _models.log_likelihood(model, data.x, data.lengths)[1]
        n_obs = int(np.count_nonzero(~np.isnan(data.x).any(axis=1)))
        if n_obs == 0:
            raise ValueError("X: every observation is missing")
        return _models.information_criteria(model, log_likelihood, n_obs)

    def aic(self, X: ArrayLike, lengths: Optional[ArrayLike] = None) -> float:
        """Akaike's criterion 2 p - 2 log L of X (p: n_params_ free parameters)."""
        return self._criteria(X, lengths)[1]

    def bic(self, X: ArrayLike, lengths: Optional[ArrayLike] = None) -> float:
        """The Bayesian criterion p log(n_obs) - 2 log L of X (n_obs: steps observed)."""
        return self._criteria(X, lengths)[2]

    # ---- the emission parameters ------------------------------------------------

    def _family_params(self, families):
        if getattr(self, "_params", None) is None:
            raise NotFittedError("this HMM has no model yet: call fit(X) first")
        if self._family not in families:
            raise AttributeError("the {} family has no such parameter".format(
                _model_json.FAMILY_NAMES[self._family]))
        return self._family_K, self.n_features_, self._params

    @property
    def means_(self) -> np.ndarray:
        K, D, p = self._family_params((GAUSSIAN, MVGAUSSIAN, MVGAUSSIAN_DIAG))
        return p[:K * D].reshape(K, D).copy()

    @property
    def covars_(self) -> np.ndarray:
        K, D, p = self._family_params((GAUSSIAN, MVGAUSSIAN, MVGAUSSIAN_DIAG))
        if self._family == GAUSSIAN:
            return (p[K:] * p[K:])[:, None]
        if self._family == MVGAUSSIAN:
            return p[K * D:].reshape(K, D, D).copy()
        return p[K * D:].reshape(K, D).copy()

    @property
    def sds_(self) -> np.ndarray:
        K, _, p = self._family_params((GAUSSIAN,))
        return p[K:].copy()

    @property
    def lambdas_(self) -> np.ndarray:
        K, _, p = self._family_params((POISSON,))
        return p[:, None].copy()

    @property
    def emissionprob_(self) -> np.ndarray:
        K, M, p = self._family_params((CATEGORICAL,))
        return p.reshape(K, M).copy()

    def set_model(self, startprob: ArrayLike, transmat: ArrayLike, *, means=None, sds=None,
                  covars=None, lambdas=None, emissionprob=None, symbols=None) -> "HMM":
        """Sets the model by hand (for sample, score, to_json ...), for the
        family and covariance of the options.

        Parameters
        ----------
        startprob : (K,)
        transmat : (K, K), rows summing to 1
        means : (K,) or (K, D), Gaussian families
        sds : (K,), "gaussian": standard deviations
        covars : "mvgaussian": (K, D, D) when "full", (K, D) variances when "diag"
        lambdas : (K,), "poisson"
        emissionprob : (K, M), "categorical"; symbols its M labels (default 0..M-1)

        Returns
        -------
        HMM
            self. The values are checked by the modelling layer.
        """
        self._check_options()
        family = _family_code(self.emission, self.covariance)
        startprob = np.asarray(startprob, dtype=np.float64).ravel()
        K = startprob.shape[0]
        if family == GAUSSIAN:
            params, D = [np.ravel(means), np.ravel(sds)], 1
        elif family == POISSON:
            params, D = [np.ravel(lambdas)], 1
        elif family == CATEGORICAL:
            emissionprob = np.atleast_2d(np.asarray(emissionprob, dtype=np.float64))
            params, D = [emissionprob.ravel()], emissionprob.shape[1]
            symbols = list(range(D)) if symbols is None else list(symbols)
        else:
            means = np.atleast_2d(np.asarray(means, dtype=np.float64))
            params, D = [means.ravel(), np.ravel(covars)], means.shape[1]
        if any(p is None for p in params):
            raise ValueError("set_model: the {} family needs its parameters".format(
                self.emission))
        try:
            model = Model(family, K, D, startprob, transmat,
                          np.concatenate([np.asarray(p, dtype=np.float64) for p in params]))
        except ValueError as error:
            raise ValueError("set_model: the parameters do not fit K = {} and D = {}: {}"
                             .format(K, D, error)) from None
        _models.check_model(model)
        self._take_model(model, symbols or [])
        self.n_states = K
        self.columns_ = ["x"] if D == 1 or family == CATEGORICAL else \
            ["x{}".format(d) for d in range(D)]
        self._fit_block = None
        return self

    # ---- the tool's model file --------------------------------------------------

    def to_json(self, path: Union[str, os.PathLike, None] = None) -> str:
        """The model as the sarvetku tool's model file.

        Parameters
        ----------
        path : str or path-like, optional
            Where to write it as well (replaced as a whole).

        Returns
        -------
        str
            The JSON text: "init", "transitions", "emission" and, after a
            fit, a "fit" block (log-likelihood, iterations, AIC, BIC,
            columns, options); a model set by hand gets {"columns": columns_}. Numbers are the shortest text that reads back
            as the same double, so the model round-trips bit for bit.
        """
        model = self._fitted_model()
        fit = getattr(self, "_fit_block", None)
        if fit is None and getattr(self, "columns_", None):
            fit = {"columns": list(self.columns_)}  # what decode and simulate read
        text = _model_json.dumps(_model_json.to_document(model, self.symbols_ or (), fit))
        if path is not None:
            temporary = "{}.tmp-{}".format(os.fspath(path), os.getpid())
            try:
                with open(temporary, "w", encoding="utf-8") as file:
                    file.write(text)
                os.replace(temporary, path)
            finally:
                if os.path.exists(temporary):
                    os.unlink(temporary)
        return text

    @classmethod
    def from_json(cls, source: Union[str, os.PathLike]) -> "HMM":
        """An HMM holding the model of a tool's model file (or its JSON text).

        Parameters
        ----------
        source : str or path-like
            A path, or the JSON text itself (a string starting with "{").

        Returns
        -------
        HMM
            With startprob_, transmat_, the emission parameters, symbols_
            and columns_ set, and the options of its "fit" block when it has one.

        Raises
        ------
        ValueError
            When the file is not a model, naming the field.
        """
        if isinstance(source, str) and source.lstrip().startswith("{"):
            text, where = source, "model JSON"
        else:
            where = os.fspath(source)
            with open(where, encoding="utf-8") as file:
                text = file.read()
        try:
            document = json.loads(text)
        except json.JSONDecodeError as error:
            raise ValueError("{}: invalid JSON: {}".format(where, error)) from None
        try:
            model, symbols, fit = _model_json.from_document(document)
        except _model_json.ModelFileError as error:
            raise ValueError("{}: {}".format(where, error)) from None
        family = _model_json.FAMILY_NAMES[model.family]
        options = (fit or {}).get("options", {}) if isinstance(fit, dict) else {}
        estimator = cls(model.K, family, "diag" if model.family == MVGAUSSIAN_DIAG else "full")
        for key, attribute in (("starts", "n_starts"), ("seed", "random_state"), ("tol", "tol"),
                               ("max_iter", "max_iter")):
            if isinstance(options.get(key), (int, float)) and not isinstance(options[key], bool):
                setattr(estimator, attribute, options[key])
        if isinstance(options.get("var_floor"), (int, float)):
            estimator.var_floor = options["var_floor"]
        estimator._take_model(model, symbols)
        columns = (fit or {}).get("columns")
        estimator.columns_ = columns if isinstance(columns, list) else None
        estimator._fit_block = fit
        if fit:
            for key, attribute in (("iterations", "n_iter_"), ("log_likelihood",
                                                                "log_likelihood_"),
                                   ("n_params", "n_params_")):
                if key in fit:
                    setattr(estimator, attribute, fit[key])
        return estimator


def _ascending(values):
    total = 0.0
    for value in np.asarray(values).tolist():
        total += value
    return total
