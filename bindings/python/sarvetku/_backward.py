"""The backward pass: smoothed and one-step predicted probabilities."""
from typing import NamedTuple

import numpy as np

from . import _arguments as args
from ._calls import call_backward


class BackwardResult(NamedTuple):
    smoothed: np.ndarray    # (n, K) smoothed state probabilities
    predicted: np.ndarray   # (n, K) one-step predictions; row 0 is zero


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


def backward(filtered, transitions):
    """Runs the backward pass from the (n, K) filtered probabilities of forward().

    transitions: (K, K), transitions[i, j] the probability of moving from i
    to j (pass the transitions given to forward(), or its transitions_b).
    Row 0 of `predicted` has no prediction and is zero, also when n = 1.
    """
    return run_backward(*check_backward(filtered, transitions))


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
