"""Exact normalised forward-backward recursions of discrete-state hidden Markov models.

A binding of libSarvetku over its C ABI. The library is looked for in
$SARVETKU_LIBRARY, then beside this package, then in the repository's CMake
build tree; importing fails with the list of places when none holds it.
sarvetku.dask (imported on its own) runs many sequences on a Dask cluster.
"""
from ._backward import BackwardResult, backward
from ._batch import BatchResult, SequenceResult, forward_backward_many
from ._calls import LIBRARY_PATH
from ._forward import ForwardResult, forward, neutral_param_b

__all__ = ["forward", "backward", "forward_backward_many", "ForwardResult", "BackwardResult",
           "SequenceResult", "BatchResult", "neutral_param_b", "LIBRARY_PATH"]
__version__ = "0.1.0"
