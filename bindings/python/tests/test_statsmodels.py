"""Agreement with statsmodels' Hamilton filter and Kim smoother.

statsmodels indexes its transition matrix [to, from] and pushes its initial
vector through one transition before step 0, so it gets transitions.T and an
initial vector x, and the library the initial distribution transitions.T @ x.
"""
from pathlib import Path

import numpy as np
import pytest
from statsmodels.tsa.regime_switching.markov_switching import (
    cy_hamilton_filter_log, cy_kim_smoother_log)

import sarvetku

RTOL = 1e-12
NILE = Path(__file__).parent / "data" / "nile.csv"


def statsmodels_pass(log_phi, x, transitions):
    """(filtered, predicted, smoothed, log-likelihood), each (n, K) as the binding gives them."""
    regime_transition = np.ascontiguousarray(transitions.T)[:, :, None]
    with np.errstate(divide="ignore"):
        filtered, predicted, joint, _, predicted_log, filtered_log = cy_hamilton_filter_log(
            x, regime_transition, np.ascontiguousarray(log_phi.T), 0)
    _, smoothed = cy_kim_smoother_log(regime_transition, predicted_log, filtered_log)
    return filtered.T, predicted.T, smoothed.T, float(np.sum(joint))


def assert_agree(phi, x, transitions):
    init = transitions.T @ x
    forward = sarvetku.forward(phi, init, transitions)
    backward = sarvetku.backward(forward.filtered, transitions)
    filtered, predicted, smoothed, log_likelihood = statsmodels_pass(
        np.log(phi), x, transitions)
    np.testing.assert_allclose(forward.filtered, filtered, rtol=RTOL, atol=0)
    # statsmodels' prediction of step 0 is the initial distribution; the
    # binding's row 0 has no prediction.
    np.testing.assert_allclose(predicted[0], init, rtol=RTOL, atol=0)
    np.testing.assert_allclose(backward.predicted[1:], predicted[1:], rtol=RTOL, atol=0)
    np.testing.assert_allclose(backward.smoothed, smoothed, rtol=RTOL, atol=0)
    assert forward.log_likelihood == pytest.approx(log_likelihood, rel=RTOL, abs=0)


def normal_log_density(values, means, sds):
    z = (values[:, None] - means) / sds
    return -0.5 * z * z - np.log(sds) - 0.5 * np.log(2 * np.pi)


def test_nile_two_state_gaussian():
    # The flow dropped around 1898: a high and a low regime, each persistent.
    flow = np.loadtxt(NILE, delimiter=",", skiprows=2)[:, 1]
    assert flow.shape == (100,)
    phi = np.exp(normal_log_density(flow, np.array([1100.0, 850.0]), np.array([150.0, 120.0])))
    transitions = np.array([[0.97, 0.03], [0.05, 0.95]])
    assert_agree(phi, np.array([0.6, 0.4]), transitions)


@pytest.mark.parametrize("seed, n, K", [(1, 300, 2), (2, 250, 3), (3, 200, 5), (4, 1, 3),
                                        (5, 2, 4)])
def test_seeded_random_models(seed, n, K):
    rng = np.random.default_rng(seed)
    transitions = rng.dirichlet(np.ones(K), size=K)
    x = rng.dirichlet(np.ones(K))
    phi = rng.gamma(2.0, size=(n, K))
    assert_agree(phi, x, transitions)


def test_a_transposed_transition_matrix_is_caught():
    # Guards the test itself: statsmodels with transitions (not transposed)
    # disagrees, so the comparisons above do check the orientation.
    rng = np.random.default_rng(7)
    transitions = np.array([[0.9, 0.1], [0.4, 0.6]])
    phi = rng.gamma(2.0, size=(50, 2))
    x = np.array([0.5, 0.5])
    forward = sarvetku.forward(phi, transitions.T @ x, transitions)
    filtered, _, _, _ = statsmodels_pass(np.log(phi), x, transitions.T)
    assert not np.allclose(forward.filtered, filtered, rtol=1e-6)
