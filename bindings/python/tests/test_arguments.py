"""Bad arguments are refused before the library is called, naming what is wrong."""
import numpy as np
import pytest

import sarvetku

PHI = np.full((3, 2), 0.5)
INIT = np.array([0.5, 0.5])
TRANSITIONS = np.array([[0.9, 0.1], [0.2, 0.8]])
BIG = 2**31  # one past the largest 32-bit size


def huge(shape):
    """A read-only broadcast view: any shape, no memory."""
    return np.broadcast_to(0.5, shape)


@pytest.mark.parametrize("call, error, words", [
    # Wrong numbers of dimensions.
    (lambda: sarvetku.forward(INIT, INIT, TRANSITIONS), ValueError,
     ["phi", "2 dimensions (n, K)", "(2,)"]),
    (lambda: sarvetku.forward(PHI, TRANSITIONS, TRANSITIONS), ValueError,
     ["init", "1 dimension (K)", "(2, 2)"]),
    (lambda: sarvetku.forward(PHI, INIT, INIT), ValueError,
     ["transitions", "2 dimensions (K, K)", "(2,)"]),
    (lambda: sarvetku.forward(PHI, INIT, TRANSITIONS, np.zeros(14)), ValueError,
     ["param_b", "2 dimensions (P, K)", "(14,)"]),
    (lambda: sarvetku.backward(INIT, TRANSITIONS), ValueError,
     ["filtered", "2 dimensions (n, K)", "(2,)"]),
    # Shapes that disagree.
    (lambda: sarvetku.forward(PHI, np.ones(3) / 3, TRANSITIONS), ValueError,
     ["init", "(K,) = (2,)", "phi of shape (3, 2)", "got (3,)"]),
    (lambda: sarvetku.forward(PHI, INIT, np.eye(3)), ValueError,
     ["transitions", "(K, K) = (2, 2)", "got (3, 3)"]),
    (lambda: sarvetku.forward(PHI, INIT, TRANSITIONS, np.zeros((7, 3))), ValueError,
     ["param_b", "K = 2 columns", "(7, 3)"]),
    (lambda: sarvetku.backward(PHI, np.eye(3)), ValueError,
     ["transitions", "(K, K) = (2, 2)", "filtered of shape (3, 2)", "got (3, 3)"]),
    # No step.
    (lambda: sarvetku.forward(np.empty((0, 2)), INIT, TRANSITIONS), ValueError,
     ["phi", "n >= 1", "(0, 2)"]),
    (lambda: sarvetku.backward(np.empty((0, 2)), TRANSITIONS), ValueError,
     ["filtered", "n >= 1", "(0, 2)"]),
    # Too few param_b rows: at least 4, and at least K + 1.
    (lambda: sarvetku.forward(PHI, INIT, TRANSITIONS, np.zeros((3, 2))), ValueError,
     ["param_b", "max(4, K + 1) = 4 rows", "(3, 2)"]),
    (lambda: sarvetku.forward(np.ones((2, 5)), np.ones(5), np.eye(5), np.zeros((5, 5))),
     ValueError, ["param_b", "max(4, K + 1) = 6 rows", "(5, 5)"]),
    # Dtypes that cannot become float64.
    (lambda: sarvetku.forward(PHI.astype(complex), INIT, TRANSITIONS), TypeError,
     ["phi", "complex128"]),
    (lambda: sarvetku.forward(PHI, ["a", "b"], TRANSITIONS), TypeError, ["init", "<U1"]),
    (lambda: sarvetku.forward(PHI, INIT, np.array([[1, None], [0, 1]])), TypeError,
     ["transitions", "object"]),
    (lambda: sarvetku.forward([[0.5, 0.5], [0.5]], INIT, TRANSITIONS), ValueError,
     ["phi", "not a rectangular array"]),
    (lambda: sarvetku.backward(PHI, TRANSITIONS.astype("datetime64[s]")), TypeError,
     ["transitions", "datetime64"]),
    # Sizes beyond 32 bits.
    (lambda: sarvetku.forward(huge((BIG, 0)), np.empty(0), np.empty((0, 0))), ValueError,
     ["phi", str(BIG), "at most 2147483647"]),
    (lambda: sarvetku.backward(huge((BIG, 1)), np.ones((1, 1))), ValueError,
     ["filtered", str(BIG)]),
    (lambda: sarvetku.forward(PHI, INIT, TRANSITIONS, huge((BIG, 2))), ValueError,
     ["param_b", str(BIG)]),
    # K beyond 32 bits: refused before transitions, which NumPy cannot even hold.
    (lambda: sarvetku.forward(huge((1, BIG)), huge((BIG,)), None), ValueError,
     ["phi", "2147483648 along axis 1"]),
])
def test_refused_with_a_message_naming_the_argument(call, error, words):
    with pytest.raises(error) as raised:
        call()
    for word in words:
        assert word in str(raised.value)

