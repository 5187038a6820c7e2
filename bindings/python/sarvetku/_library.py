"""Loads libSarvetku and libSarvetkuModels with ctypes and declares their entries.

ctypes releases the GIL around every call into a CDLL, so calls made from
several threads run the libraries in parallel. libSarvetkuModels needs
libSarvetku: it is loaded after it, and the dynamic linker hands it the
libSarvetku already loaded (matched by its soname), wherever that came from.
"""
import ctypes

from ._locate import CORE, MODELS, search_places

# Arrays go over as plain addresses (much cheaper per call than typed
# pointers); the callers hand over only arrays that the binding owns.
_double_p = ctypes.c_void_p
_int32_p = ctypes.POINTER(ctypes.c_int32)


def _declare(library):
    library.Forward.argtypes = [_double_p] * 4 + [_int32_p] * 3 + [_double_p] * 3
    library.Forward.restype = None
    library.Backward.argtypes = [_double_p] * 2 + [_int32_p] * 2 + [_double_p] * 2
    library.Backward.restype = None
    return library


def _declare_models(library):
    # The structs go over by address (c_void_p) too; _models builds them.
    p, i32, i64, d = ctypes.c_void_p, ctypes.c_int32, ctypes.c_int64, ctypes.c_double
    entries = {
        "sarvetku_param_count": ([i32, i32, i32], i64),
        "sarvetku_columns": ([i32, i32], i32),
        "sarvetku_check_model": ([p], ctypes.c_int),
        "sarvetku_models_last_error": ([], ctypes.c_char_p),
        "sarvetku_log_likelihood": ([p, p, p, i32, p, p], ctypes.c_int),
        "sarvetku_posteriors": ([p, p, p, i32, p, p], ctypes.c_int),
        "sarvetku_viterbi": ([p, p, p, i32, p, p], ctypes.c_int),
        "sarvetku_simulate": ([p, p, i32, ctypes.c_uint64, p, p], ctypes.c_int),
        "sarvetku_fit_options_default": ([p], None),
        "sarvetku_fit": ([p, p, p, i32, p, p, p], ctypes.c_int),
        "sarvetku_information_criteria": ([i32, i32, i32, d, i64, p, p, p], ctypes.c_int),
        "sarvetku_smooth_batch": ([p, p, p, i32, i32, p, p, p, p], ctypes.c_int),
        "sarvetku_forward_backward_many": ([i32, p, p, p, i32, p, p, i32] + [p] * 7, ctypes.c_int),
        "sarvetku_m_step_layout": ([i32, i32, i32, p, p], ctypes.c_int),
        "sarvetku_expect_part": ([p, p, p, i32, i32, p, p, p, p], ctypes.c_int),
        "sarvetku_expect_part_in": ([p, p, p, p, i32, i32, p, p, p, p], ctypes.c_int),
        "sarvetku_expect_memory_new": ([], p),
        "sarvetku_expect_memory_free": ([p], None),
        "sarvetku_m_step_add": ([p, p, p, i32, p, i32, p], ctypes.c_int),
        "sarvetku_m_step_partials": ([p, p, p, i32, p, i32, p, p], ctypes.c_int),
        "sarvetku_m_step_add_partials": ([p, i64, i32, p, p], ctypes.c_int),
        "sarvetku_m_step": ([p, i64, p, p, p, d], ctypes.c_int),
        "sarvetku_m_step_floors": ([p, i64, p, p, p, p], ctypes.c_int),
    }
    for name, (argtypes, restype) in entries.items():
        entry = getattr(library, name)
        entry.argtypes, entry.restype = argtypes, restype
    return library


_DECLARE = {CORE: _declare, MODELS: _declare_models}


def load_library(places=None, library=CORE):
    """Loads the first `library` found in `places` (see _locate.search_places).

    Raises ImportError naming every place looked at, with the reason each
    candidate that exists could not be loaded.
    """
    places = search_places(library=library) if places is None else places
    looked = []
    for description, candidates in places:
        if not candidates:
            looked.append("{}: no library there".format(description))
        for path in candidates:
            if not path.is_file():
                looked.append("{}: {} does not exist".format(description, path))
                continue
            try:
                return path, _DECLARE[library](ctypes.CDLL(str(path)))
            except (OSError, AttributeError) as error:
                looked.append("{}: {} could not be loaded: {}".format(description, path, error))
    raise ImportError(
        "cannot find the Sarvetku library lib{}; looked at:\n  ".format(library.stem) +
        "\n  ".join(looked) +
        "\nBuild it with `cmake -S . -B build && cmake --build build` in the "
        "repository, or set {} to its path.".format(library.variable))
