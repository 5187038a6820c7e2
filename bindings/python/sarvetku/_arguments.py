"""Checks the arguments of the bindings and makes the copies the library gets.

Every check runs on the caller's array as given (no copy, no conversion), so
that a refused argument costs nothing and a huge broadcast view is refused
before any memory is taken. Values are never checked: NaN and infinities
pass through to the library, which defines what they give.
"""
import numpy as np

# Sizes reach the library as 32-bit signed integers.
INT32_MAX = 2**31 - 1


def as_array(name, value):
    """The caller's value as a NumPy array, refusing dtypes that are not real numbers."""
    try:
        array = np.asarray(value)
        if array.dtype == object:
            # Numbers held as Python objects get NumPy's own dtype for them;
            # anything else (None, strings, nested objects) stays object.
            array = np.array(array.tolist())
    except ValueError as error:
        raise ValueError("{} is not a rectangular array: {}".format(name, error)) from None
    if not np.can_cast(array.dtype, np.float64, "same_kind"):
        raise TypeError("{} has dtype {}, which cannot become float64".format(name, array.dtype))
    return array


def require_ndim(name, array, words):
    """`words` names the axes, e.g. ('n', 'K')."""
    if array.ndim != len(words):
        raise ValueError("{} must have {} dimension{} ({}), got shape {}".format(
            name, len(words), "" if len(words) == 1 else "s", ", ".join(words), array.shape))


def require_shape(name, array, shape, words, reason):
    if array.shape != shape:
        raise ValueError("{} must have shape {} = {} {}, got {}".format(
            name, words, shape, reason, array.shape))


def require_steps(name, array):
    if array.shape[0] < 1:
        raise ValueError("{} must have at least one row (n >= 1), got shape {}".format(
            name, array.shape))


def require_32_bit(name, array):
    for axis, size in enumerate(array.shape):
        if size > INT32_MAX:
            raise ValueError("{} has {} along axis {} (shape {}); the library takes sizes "
                             "of at most {}".format(name, size, axis, array.shape, INT32_MAX))


def float64_copy(name, array, order):
    """A fresh float64 copy in `order` ('F' column-major, 'C' row after row)."""
    try:
        return np.array(array, dtype=np.float64, order=order, copy=True)
    except (TypeError, ValueError) as error:
        raise TypeError("{} cannot become float64: {}".format(name, error)) from None
