"""A left-to-right model: transitions with structural zeros.

States that cannot yet be reached have zero predicted probability; their
smoothing terms are 0 / 0, which add nothing, so every smoothed probability
is finite. statsmodels replaces each zero transition by 1e-20 before taking
logarithms, so its smoothed probabilities there are tiny but not zero.
"""
import numpy as np
import pytest
from statsmodels.tsa.regime_switching.markov_switching import (
    cy_hamilton_filter_log, cy_kim_smoother_log)

import reference
import sarvetku

LEFT_TO_RIGHT = np.array([[0.8, 0.2, 0.0, 0.0],
                          [0.0, 0.9, 0.1, 0.0],
                          [0.0, 0.0, 0.7, 0.3],
                          [0.0, 0.0, 0.0, 1.0]])


def bits(array):
    return np.ascontiguousarray(array).view(np.uint64)


@pytest.mark.parametrize("init", [[1.0, 0.0, 0.0, 0.0], [0.8, 0.2, 0.0, 0.0]])
def test_smoothed_probabilities_are_finite_and_match_the_reference(init):
    init = np.array(init)
    phi = np.random.default_rng(5).uniform(0.1, 1.0, size=(30, 4))
    forward = sarvetku.forward(phi, init, LEFT_TO_RIGHT)
    backward = sarvetku.backward(forward.filtered, LEFT_TO_RIGHT)

    smoothed = backward.smoothed
    assert np.isfinite(smoothed).all()
    np.testing.assert_allclose(smoothed.sum(axis=1), 1.0, rtol=0, atol=1e-14)
    assert (smoothed[0, 2:] == 0).all() and (smoothed[1, 3] == 0)  # not reachable yet

    filtered = reference.filter_forward(phi, init, LEFT_TO_RIGHT)
    expected_smoothed, expected_predicted = reference.smooth_backward(filtered, LEFT_TO_RIGHT)
    np.testing.assert_array_equal(bits(forward.filtered), bits(filtered))
    np.testing.assert_array_equal(bits(backward.predicted), bits(expected_predicted))
    np.testing.assert_array_equal(bits(smoothed), bits(expected_smoothed))


def test_statsmodels_leaves_tiny_mass_on_unreachable_states():
    x = np.array([1.0, 0.0, 0.0, 0.0])
    phi = np.random.default_rng(5).uniform(0.1, 1.0, size=(30, 4))
    init = LEFT_TO_RIGHT.T @ x
    smoothed = sarvetku.backward(sarvetku.forward(phi, init, LEFT_TO_RIGHT).filtered,
                                 LEFT_TO_RIGHT).smoothed
    regime_transition = np.ascontiguousarray(LEFT_TO_RIGHT.T)[:, :, None]
    with np.errstate(divide="ignore"):
        result = cy_hamilton_filter_log(x, regime_transition, np.ascontiguousarray(np.log(phi).T), 0)
    _, theirs = cy_kim_smoother_log(regime_transition, result[4], result[5])
    theirs = theirs.T
    zero = smoothed == 0
    assert zero.sum() == 3
    assert np.isfinite(theirs).all() and (theirs[zero] > 0).all() and (theirs[zero] < 1e-18).all()
    np.testing.assert_allclose(smoothed[~zero], theirs[~zero], rtol=1e-12, atol=0)
