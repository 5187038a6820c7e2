"""The value checks of forward() and backward(): O(K^2), and the weights only
when asked. The C helper runs the same checks on its fast path and leaves
the messages to these functions."""
import numpy as np

# The tolerance of a probability vector's sum, as in the modelling layer.
SUM_TOLERANCE = 1e-9


def ascending_sum(values):
    """A running sum from +0.0 in ascending order, as the C side adds."""
    total = 0.0
    for value in values.tolist():
        total += value
    return total


def _first_bad(array):
    """The index of the first value that is negative, NaN or infinite, or None."""
    bad = ~(np.isfinite(array) & (array >= 0))
    if not bad.any():
        return None
    return tuple(int(i) for i in np.argwhere(bad)[0])


def _where(name, index):
    return "{}[{}]".format(name, ", ".join(str(i) for i in index))


def check_states(K, name):
    if K < 1:
        raise ValueError("{} has K = 0 states; a model needs at least one (pass check=False "
                         "to run the library on K = 0 as it stands)".format(name))


def check_chain(init, transitions):
    """init (K,) and transitions (K, K) [from, to]: finite, >= 0, and init and
    every row summing to 1 within 1e-9; a row sum that fails gets a hint when
    the columns sum to 1 (a matrix given [to, from])."""
    check_states(init.shape[0], "init")
    for name, array in (("init", init), ("transitions", transitions)):
        index = _first_bad(np.asarray(array, dtype=np.float64))
        if index is not None:
            raise ValueError("{} is {!r}; probabilities must be finite and >= 0".format(
                _where(name, index), float(array[index])))
    total = ascending_sum(np.asarray(init, dtype=np.float64))
    if not abs(total - 1.0) <= SUM_TOLERANCE:
        raise ValueError("init sums to {!r}, not 1 within 1e-9 (pass check=False to run it "
                         "as it stands)".format(total))
    transitions = np.asarray(transitions, dtype=np.float64)
    for i in range(transitions.shape[0]):
        total = ascending_sum(transitions[i])
        if not abs(total - 1.0) <= SUM_TOLERANCE:
            message = ("transitions row {} sums to {!r}, not 1 within 1e-9; rows are the "
                       "state moved from, transitions[i, j] = P(j at t + 1 | i at t)".format(
                           i, total))
            columns = [ascending_sum(transitions[:, j]) for j in range(transitions.shape[1])]
            if all(abs(c - 1.0) <= SUM_TOLERANCE for c in columns):
                message += ("; its columns sum to 1, so it looks transposed ([to, from], as "
                            "statsmodels writes it): pass transitions.T")
            raise ValueError(message + " (or check=False to run it as it stands)")


def check_weights(phi, name="phi"):
    index = _first_bad(np.asarray(phi, dtype=np.float64))
    if index is not None:
        raise ValueError("{} is {!r}; emission weights must be finite and >= 0".format(
            _where(name, index), float(phi[index])))


def check_log_weights(log_phi):
    """NaN and +inf are refused, and a row that is -inf under every state."""
    log_phi = np.asarray(log_phi, dtype=np.float64)
    bad = np.isnan(log_phi) | (log_phi == np.inf)
    if bad.any():
        index = tuple(int(i) for i in np.argwhere(bad)[0])
        raise ValueError("{} is {!r}; log weights must be below +inf and not NaN".format(
            _where("log_phi", index), float(log_phi[index])))
    empty = (log_phi == -np.inf).all(axis=1)
    if empty.any():
        t = int(np.argmax(empty))
        raise ValueError("log_phi row {} is -inf under every state: step {} has probability "
                         "0 under the model".format(t, t))


def check_out(out, shapes, names):
    """`out`: a tuple of writeable float64 arrays of these shapes, the
    matrices column-major (order='F', as the results come)."""
    if not isinstance(out, tuple) or len(out) != len(shapes):
        raise TypeError("out must be a tuple of {} arrays ({}), got {}".format(
            len(shapes), ", ".join(names), type(out).__name__))
    for array, shape, name in zip(out, shapes, names):
        if type(array) is not np.ndarray or array.dtype != np.float64:
            raise TypeError("out {} must be a float64 numpy.ndarray, got {}".format(
                name, getattr(array, "dtype", type(array).__name__)))
        if array.shape != shape:
            raise ValueError("out {} must have shape {}, got {}".format(name, shape, array.shape))
        if not array.flags.writeable:
            raise ValueError("out {} is read-only".format(name))
        contiguous = array.flags.f_contiguous if array.ndim == 2 else array.flags.c_contiguous
        if not contiguous or not array.flags.aligned:
            raise ValueError("out {} must be contiguous{}, as the results come: make it with "
                             "numpy.empty({}{})".format(
                                 name, " column-major (order='F')" if array.ndim == 2 else "",
                                 shape, ", order='F'" if array.ndim == 2 else ""))
