"""The worked examples of the two host entries, bit for bit, through the binding."""
import numpy as np
import pytest

import sarvetku
from reference import minus_sum_of_logs


def doubles(text):
    """Parses printed decimals, so that every digit given is used."""
    return np.array([float(word) for word in text.replace(",", " ").split()])


def column_major(text, rows, cols):
    return doubles(text).reshape((rows, cols), order="F")


def bits(array):
    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


def assert_bits(actual, expected):
    assert actual.shape == expected.shape
    np.testing.assert_array_equal(bits(actual), bits(expected))


def assert_same_double(actual, expected):
    assert type(actual) is float
    assert bits(np.float64(actual)) == bits(np.float64(expected))


# The host's column-major arrays of the forward example: steps 0..2 of
# state 0, then of state 1; transitions 0 -> 1 = 0.1 and 1 -> 0 = 0.2.
PHI = column_major("0.2, 0.5, 0.3, 0.4, 0.1, 0.3", 3, 2)
INIT = doubles("0.5, 0.5")
TRANSITIONS = column_major("0.9, 0.2, 0.1, 0.8", 2, 2)
PARAM_B = np.zeros(14)
PARAM_B[[6, 7]] = [1.0, 4.0]
PARAM_B = PARAM_B.reshape(7, 2)  # row after row: row 3 = (1, 4)

FILTERED = column_major("0.3333333333333333, 0.7926829268292683, 0.7548780487804878, "
                        "0.6666666666666666, 0.20731707317073172, 0.2451219512195122", 3, 2)


def test_forward_example():
    result = sarvetku.forward(PHI, INIT, TRANSITIONS, PARAM_B)
    assert_bits(result.filtered, FILTERED)
    assert_bits(result.inv_scale, doubles("3.333333333333333, 3.658536585365854, 3.333333333333333"))
    assert_bits(result.inv_scale_b, doubles("2.5, 1.8181818181818181, 2.2222222222222223"))
    assert_bits(result.init_b, np.ones(2))
    assert_bits(result.transitions_b, np.ones((2, 2)))
    assert_same_double(result.log_likelihood, minus_sum_of_logs(result.inv_scale))
    assert_same_double(result.log_likelihood_b, minus_sum_of_logs(result.inv_scale_b))


def test_the_log_likelihood_is_summed_in_ascending_order_from_positive_zero():
    rng = np.random.default_rng(4)
    transitions = rng.dirichlet(np.ones(3), size=3)
    phi = rng.gamma(2.0, size=(20000, 3))
    result = sarvetku.forward(phi, np.ones(3) / 3, transitions)
    assert_same_double(result.log_likelihood, minus_sum_of_logs(result.inv_scale))
    assert_same_double(result.log_likelihood_b, minus_sum_of_logs(result.inv_scale_b))
    batch = sarvetku.forward_backward_many([phi, phi[:7]], np.ones(3) / 3, transitions)
    assert_same_double(batch.sequences[0].forward.log_likelihood, result.log_likelihood)
    # Every inv_scale 1: each log is +0.0 and the sum too, so the result is -0.0.
    ones = sarvetku.forward(np.ones((5, 2)), [0.5, 0.5], np.full((2, 2), 0.5))
    assert_bits(ones.inv_scale, np.ones(5))
    assert_same_double(ones.log_likelihood, -0.0)


@pytest.mark.parametrize("filtered, transitions, smoothed, predicted", [
    # The backward example, on the filtered probabilities of the forward one.
    (FILTERED, TRANSITIONS,
     column_major("0.5609756097560975, 0.7926829268292682, 0.7548780487804878, "
                  "0.4390243902439024, 0.20731707317073167, 0.2451219512195122", 3, 2),
     column_major("0, 0.43333333333333335, 0.7548780487804879, "
                  "0, 0.5666666666666667, 0.24512195121951225", 3, 2)),
    # Two steps: smoothed row 0 is the double nearest to (0.4, 0.6).
    (np.array([[0.5, 0.5], [0.25, 0.75]]), np.array([[0.75, 0.25], [0.5, 0.5]]),
     np.array([[0.4, 0.6], [0.25, 0.75]]), np.array([[0.0, 0.0], [0.625, 0.375]])),
    # One step: smoothed is filtered; predicted has no row to predict and stays zero.
    (np.array([[0.125, 0.875]]), np.array([[0.5, 0.5], [0.5, 0.5]]),
     np.array([[0.125, 0.875]]), np.zeros((1, 2))),
])
def test_backward_examples(filtered, transitions, smoothed, predicted):
    result = sarvetku.backward(filtered, transitions)
    assert_bits(result.smoothed, smoothed)
    assert_bits(result.predicted, predicted)  # +0.0 in row 0, not -0.0


def test_caller_arrays_are_left_as_passed():
    # The C entry overwrites Init and Pi; the binding hands it copies.
    phi, init, transitions, param_b = (a.copy() for a in (PHI, INIT, TRANSITIONS, PARAM_B))
    first = sarvetku.forward(phi, init, transitions, param_b)
    sarvetku.backward(first.filtered, transitions)
    for passed, original in ((phi, PHI), (init, INIT), (transitions, TRANSITIONS),
                             (param_b, PARAM_B)):
        assert_bits(passed, original)
    # A second call on the same arrays sees the same values, not exp(param_b).
    second = sarvetku.forward(phi, init, transitions, param_b)
    assert_bits(second.inv_scale, first.inv_scale)


def test_results_own_their_memory():
    forward = sarvetku.forward(PHI, INIT, TRANSITIONS, PARAM_B)
    backward = sarvetku.backward(forward.filtered, TRANSITIONS)
    for array in (*forward[:5], *backward):
        assert array.flags.owndata and array.flags.writeable


def test_layouts_and_dtypes_of_the_caller_do_not_matter():
    # C order, a strided view, Python lists and integers give the same doubles.
    phi_c = np.ascontiguousarray(PHI)
    phi_strided = np.repeat(PHI, 2, axis=0)[::2]
    transitions_t = np.ascontiguousarray(TRANSITIONS.T).T
    expected = sarvetku.forward(PHI, INIT, TRANSITIONS)
    for phi, init, transitions in ((phi_c, [0.5, 0.5], transitions_t),
                                   (phi_strided, INIT, TRANSITIONS.tolist())):
        result = sarvetku.forward(phi, init, transitions)
        assert_bits(result.filtered, expected.filtered)
        assert_bits(result.inv_scale, expected.inv_scale)
    integers = sarvetku.forward(np.array([[2, 4], [5, 1]]), [1, 0], np.eye(2, dtype=np.int32))
    assert_bits(integers.filtered, np.array([[1.0, 0.0], [1.0, 0.0]]))


def test_default_param_b_carries_init_and_transitions():
    rng = np.random.default_rng(11)
    phi = rng.uniform(0.1, 1.0, size=(40, 3))
    init = rng.dirichlet(np.ones(3))
    transitions = rng.dirichlet(np.ones(3), size=3)
    first = sarvetku.forward(phi, init, transitions)
    np.testing.assert_allclose(first.init_b, init, rtol=1e-15)
    np.testing.assert_allclose(first.transitions_b, transitions, rtol=1e-15)
    # Neutral factor rows: inv_scale_b is the inv_scale of exp(log(...)).
    second = sarvetku.forward(phi, first.init_b, first.transitions_b)
    assert_bits(second.inv_scale, first.inv_scale_b)


def test_param_b_layout_reaches_the_library_row_after_row():
    # Quadrupling D (row P - 4) with Q = 0 halves every root factor exactly,
    # so every reciprocal normaliser doubles exactly.
    param_b = sarvetku.neutral_param_b(INIT, TRANSITIONS)
    quadrupled = param_b.copy()
    quadrupled[-4] *= 4.0
    plain = sarvetku.forward(PHI, INIT, TRANSITIONS, param_b)
    assert_bits(sarvetku.forward(PHI, INIT, TRANSITIONS, quadrupled).inv_scale_b,
                2.0 * plain.inv_scale_b)
    negative = param_b.copy()
    negative[-4, 1] = -1.0  # a negative divisor in one state: every entry NaN
    assert np.isnan(sarvetku.forward(PHI, INIT, TRANSITIONS, negative).inv_scale_b).all()


def test_non_finite_values_pass_through():
    phi = PHI.copy()
    phi[1] = 0.0  # no state can emit step 1: its normaliser is zero
    result = sarvetku.forward(phi, INIT, TRANSITIONS, PARAM_B)
    assert np.isinf(result.inv_scale[1]) and np.isnan(result.inv_scale[2])
    assert np.isnan(result.filtered[1:]).all()
    assert np.isnan(result.log_likelihood)
    smoothed = sarvetku.backward(np.array([[np.nan, 0.5], [0.5, 0.5]]), TRANSITIONS).smoothed
    assert np.isnan(smoothed[0]).all()


def test_zero_states_run_as_they_stand_without_the_checks():
    result = sarvetku.forward(np.empty((3, 0)), np.empty(0), np.empty((0, 0)), check=False)
    assert result.filtered.shape == (3, 0)
    assert_bits(result.inv_scale, np.full(3, np.inf))
    assert result.log_likelihood == -np.inf
    assert sarvetku.backward(np.empty((3, 0)), np.empty((0, 0))).smoothed.shape == (3, 0)
