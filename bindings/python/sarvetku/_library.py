"""Loads libSarvetku with ctypes and declares the two host entries.

ctypes releases the GIL around every call into a CDLL, so calls made from
several threads run the library in parallel.
"""
import ctypes

from ._locate import ENVIRONMENT_VARIABLE, search_places

# Arrays go over as plain addresses (much cheaper per call than typed
# pointers); _calls hands over only float64 arrays that the binding owns.
_double_p = ctypes.c_void_p
_int32_p = ctypes.POINTER(ctypes.c_int32)


def _declare(library):
    library.Forward.argtypes = [_double_p] * 4 + [_int32_p] * 3 + [_double_p] * 3
    library.Forward.restype = None
    library.Backward.argtypes = [_double_p] * 2 + [_int32_p] * 2 + [_double_p] * 2
    library.Backward.restype = None
    return library


def load_library(places=None):
    """Loads the first library found in `places` (see _locate.search_places).

    Raises ImportError naming every place looked at, with the reason each
    candidate that exists could not be loaded.
    """
    places = search_places() if places is None else places
    looked = []
    for description, candidates in places:
        if not candidates:
            looked.append("{}: no library there".format(description))
        for path in candidates:
            if not path.is_file():
                looked.append("{}: {} does not exist".format(description, path))
                continue
            try:
                return path, _declare(ctypes.CDLL(str(path)))
            except (OSError, AttributeError) as error:
                looked.append("{}: {} could not be loaded: {}".format(description, path, error))
    raise ImportError(
        "cannot find the Sarvetku library; looked at:\n  " + "\n  ".join(looked) +
        "\nBuild it with `cmake -S . -B build && cmake --build build` in the "
        "repository, or set {} to its path.".format(ENVIRONMENT_VARIABLE))
