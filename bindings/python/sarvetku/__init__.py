"""Exact normalised forward-backward recursions of discrete-state hidden Markov models.

A binding of libSarvetku over its C ABI, with a C helper of its own
(sarvetku._many: single calls and batches, the log-likelihood sum), and of
the modelling layer libSarvetkuModels (sarvetku.HMM: fitting, decoding,
sampling, the tool's model files). Each library is looked for in its
environment variable ($SARVETKU_LIBRARY, $SARVETKU_MODELS_LIBRARY), then
beside this package, then in the repository's CMake build tree; importing
fails with the list of places when none holds it.
sarvetku.dask (imported on its own) runs many sequences on a Dask cluster.
"""
try:
    from . import _many  # noqa: F401
except ImportError:
    import os.path

    raise ImportError(
        "sarvetku's C helper, the extension module _many, is not built in {}. Install the "
        "package with pip, or build the helper in place: cd bindings/python && python3 "
        "setup.py build_ext --inplace".format(os.path.dirname(os.path.abspath(__file__)))
    ) from None
from ._backward import BackwardResult, backward
from ._batch import BatchResult, SequenceResult, forward_backward_many
from ._calls import LIBRARY_PATH, entry_addresses
from ._forward import ForwardResult, forward, neutral_param_b
from ._hmm import HMM, ConvergenceMonitor, NotFittedError
from ._models import MODELS_LIBRARY_PATH, ImpossibleObservations

_many.set_entries(*entry_addresses(), ForwardResult, BackwardResult)

__all__ = ["HMM", "ConvergenceMonitor", "NotFittedError", "ImpossibleObservations", "forward",
           "backward", "forward_backward_many", "ForwardResult", "BackwardResult",
           "SequenceResult", "BatchResult", "neutral_param_b", "LIBRARY_PATH",
           "MODELS_LIBRARY_PATH"]
__version__ = "0.1.0"
