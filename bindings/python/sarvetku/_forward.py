"""The forward pass: filtered probabilities and the normalisers of the likelihood."""
from __future__ import annotations

from typing import NamedTuple, Optional, Tuple

import numpy as np
from numpy.typing import ArrayLike

from . import _arguments as args
from . import _checks, _many
from ._calls import call_forward
from ._many import minus_sum_of_logs


class ForwardResult(NamedTuple):
    """What forward() returns (a named tuple).

    Attributes
    ----------
    filtered : ndarray, shape (n, K), column-major
        Filtered state probabilities, P(state k at t | steps 0..t).
    inv_scale : ndarray, shape (n,)
        Reciprocal normalisers of each step under init and transitions (of
        the rescaled weights exp(log_phi - its row's largest) with log_phi).
    inv_scale_b : ndarray, shape (n,)
        The same under exp(param_b rows 0..K) and param_b's factor rows.
    init_b : ndarray, shape (K,)
        exp(param_b row 0).
    transitions_b : ndarray, shape (K, K)
        exp(param_b rows 1..K).
    log_likelihood : float
        -sum(log(inv_scale)), in ascending order from +0.0 with the C
        library's log; with log_phi the sum of (largest log weight of step
        t - log(inv_scale[t])).
    log_likelihood_b : float
        The same of inv_scale_b.
    """
    filtered: np.ndarray
    inv_scale: np.ndarray
    inv_scale_b: np.ndarray
    init_b: np.ndarray
    transitions_b: np.ndarray
    log_likelihood: float
    log_likelihood_b: float


def neutral_param_b(init: ArrayLike, transitions: ArrayLike) -> np.ndarray:
    """param_b with the logarithms of init and transitions and neutral factor rows.

    Parameters
    ----------
    init : array_like, shape (K,)
    transitions : array_like, shape (K, K)

    Returns
    -------
    ndarray, shape (K + 5, K)
        Rows 0..K hold log(init) and log(transitions) with the C library's
        log, as the tool forms them (zeros become -inf, whose exponential is
        exactly zero again); the four factor rows D, Q, C, L are 1, 0, 0, 0,
        which make every emission factor exactly 1.
    """
    init = np.ascontiguousarray(init, dtype=np.float64)
    transitions = np.ascontiguousarray(transitions, dtype=np.float64)
    return _many.neutral_param_b(init, transitions)


def check_forward(phi, init, transitions, param_b):
    """The arguments of forward() as arrays, refused with a message when bad."""
    phi = check_phi("phi", phi)
    init, transitions, param_b = check_model(
        phi.shape[1], init, transitions, param_b, "to match phi of shape {}".format(phi.shape))
    return phi, init, transitions, param_b


def check_phi(name, phi):
    """An (n, K) array of emission weights with n >= 1 and 32-bit sizes."""
    phi = args.as_array(name, phi)
    args.require_ndim(name, phi, ("n", "K"))
    args.require_steps(name, phi)
    args.require_32_bit(name, phi)
    return phi


def check_model(K, init, transitions, param_b, reason):
    """init, transitions and param_b (or None) of a K-state model as arrays;
    `reason` says where K comes from in the messages."""
    init = args.as_array("init", init)
    args.require_ndim("init", init, ("K",))
    args.require_shape("init", init, (K,), "(K,)", reason)
    transitions = args.as_array("transitions", transitions)
    args.require_ndim("transitions", transitions, ("K", "K"))
    args.require_shape("transitions", transitions, (K, K), "(K, K)", reason)
    if param_b is not None:
        param_b = args.as_array("param_b", param_b)
        args.require_ndim("param_b", param_b, ("P", "K"))
        if param_b.shape[1] != K:
            raise ValueError("param_b must have K = {} columns {}, got shape {}".format(
                K, reason, param_b.shape))
        rows = max(4, K + 1) if K >= 1 else 0
        if param_b.shape[0] < rows:
            raise ValueError("param_b must have at least max(4, K + 1) = {} rows (P, K), "
                             "got shape {}".format(rows, param_b.shape))
        args.require_32_bit("param_b", param_b)
    return init, transitions, param_b


def forward(phi: Optional[ArrayLike] = None, init: Optional[ArrayLike] = None,
            transitions: Optional[ArrayLike] = None, param_b: Optional[ArrayLike] = None, *,
            log_phi: Optional[ArrayLike] = None,
            out: Optional[Tuple[np.ndarray, np.ndarray, np.ndarray]] = None,
            check: bool = True, check_weights: bool = False) -> ForwardResult:
    """Runs the forward pass of a K-state HMM over n steps.

    Parameters
    ----------
    phi : array_like, shape (n, K)
        Emission weights, phi[t, k] of step t under state k. Give either phi
        or log_phi.
    init : array_like, shape (K,)
        Initial state distribution.
    transitions : array_like, shape (K, K)
        transitions[i, j], the probability of moving from state i to state j
        (rows sum to 1; statsmodels' matrix is the transpose).
    param_b : array_like, shape (P, K), optional
        Log-form parameters: row 0 log initial weights, rows 1..K log
        transitions (row 1 + i out of state i), rows P-4..P-1 the factors
        D, Q, C, L. When None it is neutral_param_b(init, transitions), so
        that inv_scale_b is inv_scale up to the rounding of exp(log(.)).
    log_phi : array_like, shape (n, K), optional
        Log emission weights instead of phi: each step is rescaled by its
        largest log weight m_t (the weights run are exp(log_phi - m_t), as
        the modelling layer forms them), so log-densities far below -745
        work; the log-likelihoods add the m_t back. -inf is a weight of 0;
        NaN, +inf and a step that is -inf under every state are refused.
    out : tuple of 3 ndarrays, optional
        (filtered, inv_scale, inv_scale_b) to write the results into, for
        callers in a loop: float64, shapes (n, K) column-major
        (numpy.empty((n, K), order='F')), (n,) and (n,). They are the
        arrays of the result.
    check : bool, default True
        Refuse K = 0, and an init or transitions with a negative or
        non-finite value or that does not sum to 1 within 1e-9 (per row),
        with a hint when the matrix looks transposed. O(K^2). False runs
        the library on the values as they stand.
    check_weights : bool, default False
        Also refuse negative or non-finite weights in phi (O(n K)).

    Returns
    -------
    ForwardResult
        filtered (n, K), inv_scale (n,), inv_scale_b (n,), init_b (K,),
        transitions_b (K, K), log_likelihood and log_likelihood_b (floats);
        see ForwardResult.

    Raises
    ------
    ValueError, TypeError
        For an argument of the wrong shape or type, or a value a check refuses,
        with a message that names it.

    Notes
    -----
    The caller's arrays are never changed: the library works on float64
    copies, column-major for phi and transitions, row after row for param_b.
    """
    log_mode = log_phi is not None
    weights = log_phi if log_mode else phi
    if log_mode and phi is not None:
        weights = None  # both given: refused by the checks below
    result = _many.forward(weights, init, transitions, param_b, out, log_mode, check,
                           check_weights)
    if result is not None:
        return result
    return _checked_forward(phi, init, transitions, param_b, log_phi, out, check, check_weights)


def _checked_forward(phi, init, transitions, param_b, log_phi, out, check, check_weights):
    """forward() when the fast path declined: checks everything with messages,
    then runs on converted arguments."""
    if (phi is None) == (log_phi is None):
        raise TypeError("forward() takes emission weights as phi or as log_phi: give exactly "
                        "one of them")
    log_mode = log_phi is not None
    name = "log_phi" if log_mode else "phi"
    weights = check_phi(name, log_phi if log_mode else phi)
    if init is None:
        raise TypeError("forward() needs init")
    init, transitions, param_b = check_model(
        weights.shape[1], init, transitions, param_b,
        "to match {} of shape {}".format(name, weights.shape))
    if check:
        _checks.check_chain(init, transitions)
    if log_mode:
        _checks.check_log_weights(weights)
    elif check_weights:
        _checks.check_weights(weights)
    if out is not None:
        n, K = weights.shape
        _checks.check_out(out, ((n, K), (n,), (n,)), ("filtered", "inv_scale", "inv_scale_b"))
    if weights.shape[1] >= 1:
        converted = [np.ascontiguousarray(a, dtype=np.float64)
                     for a in (weights, init, transitions)]
        if param_b is not None:
            param_b = np.ascontiguousarray(param_b, dtype=np.float64)
        result = _many.forward(*converted, param_b, out, log_mode, False, False)
        if result is None:  # only when the helper's own checks and ours disagree
            raise RuntimeError("sarvetku: the C helper refused arguments that passed the checks")
        return result
    # K = 0 with check=False: the library as it stands.
    result = run_forward(weights, init, transitions, param_b)
    if out is not None:
        for target, source in zip(out, result[:3]):
            target[...] = source
        result = result._replace(filtered=out[0], inv_scale=out[1], inv_scale_b=out[2])
    return result


def run_forward(phi, init, transitions, param_b):
    """forward() on checked arguments: copies them and calls the library."""
    phi, init, transitions, param_b = forward_copies(phi, init, transitions, param_b)
    return forward_result(*forward_arrays(phi, init, transitions, param_b))


def forward_copies(phi, init, transitions, param_b):
    """Float64 copies in the layouts the library reads; param_b built when None."""
    phi = args.float64_copy("phi", phi, "F")
    return (phi, *model_copies(init, transitions, param_b))


def model_copies(init, transitions, param_b):
    """Float64 copies of the model in the layouts the library reads; param_b
    built when None."""
    init = args.float64_copy("init", init, "F")
    transitions = args.float64_copy("transitions", transitions, "F")
    if param_b is None:
        param_b = neutral_param_b(init, transitions)
    param_b = args.float64_copy("param_b", param_b, "C")
    return init, transitions, param_b


def forward_arrays(phi, init, transitions, param_b):
    """Calls the library on copies the binding owns; init and transitions come
    back holding exp(param_b rows 0..K). Returns the arrays of a ForwardResult.

    The library writes every element of the three outputs, so they start
    empty: np.zeros releases the GIL around calloc, and each release costs
    threads that run many sequences a hand-over of the GIL.
    """
    n, K = phi.shape
    filtered = np.empty((n, K), order="F")
    inv_scale = np.empty(n)
    inv_scale_b = np.empty(n)
    call_forward(phi, init, transitions, param_b, filtered, inv_scale, inv_scale_b)
    return filtered, inv_scale, inv_scale_b, init, transitions


def forward_result(filtered, inv_scale, inv_scale_b, init_b, transitions_b):
    # -(sum of log inv_scale[t]), ascending t from +0.0 with the C library's
    # log: the bits of the tool, the R package and forward_backward_many.
    return ForwardResult(filtered, inv_scale, inv_scale_b, init_b, transitions_b,
                         minus_sum_of_logs(inv_scale), minus_sum_of_logs(inv_scale_b))
