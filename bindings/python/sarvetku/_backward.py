"""The backward pass: smoothed and one-step predicted probabilities."""
from __future__ import annotations

from typing import NamedTuple, Optional, Tuple

import numpy as np
from numpy.typing import ArrayLike

from . import _arguments as args
from . import _checks, _many
from ._calls import call_backward


class BackwardResult(NamedTuple):
    """What backward() returns (a named tuple).

    Attributes
    ----------
    smoothed : ndarray, shape (n, K), column-major
        Smoothed state probabilities, P(state k at t | every step).
    predicted : ndarray, shape (n, K), column-major
        One-step predictions P(state k at t | steps 0..t-1); row 0 has no
        prediction and is zero.
    """
    smoothed: np.ndarray
    predicted: np.ndarray


def check_backward(filtered, transitions):
    """The arguments of backward() as arrays, refused with a message when bad."""
    filtered = args.as_array("filtered", filtered)
    args.require_ndim("filtered", filtered, ("n", "K"))
    args.require_steps("filtered", filtered)
    args.require_32_bit("filtered", filtered)
    K = filtered.shape[1]
    transitions = args.as_array("transitions", transitions)
    args.require_ndim("transitions", transitions, ("K", "K"))
    args.require_shape("transitions", transitions, (K, K), "(K, K)",
                       "to match filtered of shape {}".format(filtered.shape))
    return filtered, transitions


def backward(filtered: ArrayLike, transitions: ArrayLike, *,
             out: Optional[Tuple[np.ndarray, np.ndarray]] = None) -> BackwardResult:
    """Runs the backward pass from the filtered probabilities of forward().

    Parameters
    ----------
    filtered : array_like, shape (n, K)
        ForwardResult.filtered.
    transitions : array_like, shape (K, K)
        transitions[i, j], the probability of moving from i to j: the
        transitions given to forward(), or its transitions_b.
    out : tuple of 2 ndarrays, optional
        (smoothed, predicted) to write the results into: float64 (n, K)
        column-major (numpy.empty((n, K), order='F')).

    Returns
    -------
    BackwardResult
        smoothed (n, K) and predicted (n, K), whose row 0 has no prediction
        and is zero, also when n = 1.

    Raises
    ------
    ValueError, TypeError
        For an argument of the wrong shape or type, naming it.
    """
    result = _many.backward(filtered, transitions, out)
    if result is not None:
        return result
    filtered, transitions = check_backward(filtered, transitions)
    if out is not None:
        _checks.check_out(out, (filtered.shape, filtered.shape), ("smoothed", "predicted"))
    if filtered.shape[1] >= 1:
        result = _many.backward(np.ascontiguousarray(filtered, dtype=np.float64),
                                np.ascontiguousarray(transitions, dtype=np.float64), out)
        if result is None:
            raise RuntimeError("sarvetku: the C helper refused arguments that passed the checks")
        return result
    return run_backward(filtered, transitions)


def run_backward(filtered, transitions):
    """backward() on checked arguments: copies them and calls the library."""
    filtered = args.float64_copy("filtered", filtered, "F")
    transitions = args.float64_copy("transitions", transitions, "F")
    return BackwardResult(*backward_arrays(filtered, transitions))


def backward_arrays(filtered, transitions):
    """Calls the library on float64 copies the binding owns: (smoothed, predicted).

    The library writes all of smoothed and all of predicted but its row 0,
    which has no prediction and is zero (the library sets it when n >= 2).
    The arrays start empty rather than zeroed: see forward_arrays.
    """
    n, K = filtered.shape
    smoothed = np.empty((n, K), order="F")
    predicted = np.empty((n, K), order="F")
    predicted[0] = 0.0
    call_backward(filtered, transitions, smoothed, predicted)
    return smoothed, predicted
