"""Exact normalised forward-backward recursions of discrete-state hidden Markov models.

A binding of libSarvetku over its C ABI. The library is looked for in
$SARVETKU_LIBRARY, then beside this package, then in the repository's CMake
build tree; importing fails with the list of places when none holds it.
"""
from ._backward import BackwardResult, backward
from ._calls import LIBRARY_PATH
from ._forward import ForwardResult, forward, neutral_param_b

__all__ = ["forward", "backward", "ForwardResult", "BackwardResult", "neutral_param_b",
           "LIBRARY_PATH"]
__version__ = "0.1.0"
