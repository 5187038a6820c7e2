"""The forward pass: filtered probabilities and the normalisers of the likelihood."""
from typing import NamedTuple

import numpy as np

from . import _arguments as args
from ._calls import call_forward
from ._many import minus_sum_of_logs


class ForwardResult(NamedTuple):
    filtered: np.ndarray        # (n, K) filtered state probabilities
    inv_scale: np.ndarray       # (n,) reciprocal normalisers under init, transitions
    inv_scale_b: np.ndarray     # (n,) reciprocal normalisers under param_b
    init_b: np.ndarray          # (K,) exp(param_b row 0)
    transitions_b: np.ndarray   # (K, K) exp(param_b rows 1..K)
    log_likelihood: float       # -sum(log(inv_scale)), summed in ascending order from +0.0
    log_likelihood_b: float     # -sum(log(inv_scale_b)), likewise


def neutral_param_b(init, transitions):
    """param_b with the logarithms of init and transitions and neutral factor rows.

    Rows 0..K hold log(init) and log(transitions) (zeros become -inf, whose
    exponential is exactly zero again); the four factor rows D, Q, C, L are
    1, 0, 0, 0, which make every emission factor exactly 1.
    """
    init = np.asarray(init, dtype=np.float64)
    transitions = np.asarray(transitions, dtype=np.float64)
    K = init.shape[0]
    factors = np.zeros((4, K))
    factors[0] = 1.0
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.vstack([np.log(init)[None, :], np.log(transitions), factors])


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


def forward(phi, init, transitions, param_b=None):
    """Runs the forward pass of a K-state HMM over n steps.

    phi: (n, K) emission weights, phi[t, k] of step t under state k.
    init: (K,) initial state distribution.
    transitions: (K, K), transitions[i, j] the probability of moving from i to j.
    param_b: (P, K) log-form parameters, row 0 log initial weights, rows 1..K
        log transitions (row 1 + i out of state i), rows P-4..P-1 the factors
        D, Q, C, L; when None it is built from init and transitions with
        neutral factor rows, so that inv_scale_b is inv_scale up to the
        rounding of exp(log(.)).

    The caller's arrays are never changed: the library works on float64
    copies, column-major for phi and transitions, row after row for param_b.
    """
    return run_forward(*check_forward(phi, init, transitions, param_b))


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
