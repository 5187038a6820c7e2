"""The batch helper: Forward then Backward on a range of packed sequences.

sarvetku/_many.c is built beside the package by setup.py, or by CMake next
to the library. ctypes releases the GIL for each call, so a thread runs a
whole chunk of sequences without taking the GIL once. When the helper is
not found, HELPER is None and forward_backward_many calls the library
sequence by sequence instead.
"""
import ctypes

from ._calls import LIBRARY_PATH, _library
from ._locate import helper_candidates

_pointer = ctypes.c_void_p
_int64 = ctypes.c_int64
_int32 = ctypes.c_int32


def load_helper(library_path=LIBRARY_PATH, package_dir=None):
    """The helper's sarvetku_many_run, from the first place that has it, or None."""
    for path in helper_candidates(library_path, package_dir):
        if not path.is_file():
            continue
        try:
            run = ctypes.CDLL(str(path)).sarvetku_many_run
        except (OSError, AttributeError):
            continue
        run.argtypes = [_pointer, _pointer, _int64, _int64, _pointer, _int32, _int32] + \
            [_pointer] * 12
        run.restype = None
        return run
    return None


HELPER = load_helper()
# The library's two entries as plain addresses, handed to the helper.
ENTRIES = (ctypes.cast(_library.Forward, _pointer).value,
           ctypes.cast(_library.Backward, _pointer).value)
