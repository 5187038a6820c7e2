"""Hands NumPy arrays to the library's two host entries.

Every array passed here is a float64 array that the binding owns, laid out
as the entry expects; the entries overwrite some of them in place.
"""
import ctypes

from ._library import load_library

LIBRARY_PATH, _library = load_library()


def _doubles(array):
    return array.ctypes.data


def _size(value):
    return ctypes.byref(ctypes.c_int32(value))


def call_forward(phi, init, transitions, param_b, filtered, inv_scale, inv_scale_b):
    n, K = phi.shape
    _library.Forward(_doubles(phi), _doubles(init), _doubles(transitions), _doubles(param_b),
                     _size(n), _size(K), _size(param_b.shape[0]),
                     _doubles(filtered), _doubles(inv_scale), _doubles(inv_scale_b))


def call_backward(filtered, transitions, smoothed, predicted):
    n, K = filtered.shape
    _library.Backward(_doubles(filtered), _doubles(transitions), _size(n), _size(K),
                      _doubles(smoothed), _doubles(predicted))


_ENTRIES = (ctypes.cast(_library.Forward, ctypes.c_void_p).value,
            ctypes.cast(_library.Backward, ctypes.c_void_p).value)


def entry_addresses():
    """The addresses of Forward and Backward, for the C helper (_many.run)."""
    return _ENTRIES
