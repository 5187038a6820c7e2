"""forward(log_phi=...): log-space weights, rescaled per step as the modelling
layer rescales them, so log-densities far below -745 work and the
log-likelihood is the layer's own, bit for bit."""
import math

import numpy as np
import pytest

import sarvetku
from examples import column
from reference import filter_forward

INIT = np.array([0.3, 0.7])
TRANSITIONS = np.array([[0.9, 0.1], [0.25, 0.75]])
# The layer's constant log(sqrt(2 pi)), as a double.
HALF_LOG_TWO_PI = 0.91893853320467274178032973640562


def gaussian_log_densities(x, means, sds):
    """The layer's formula, (-0.5 z^2 - log sd) - log sqrt(2 pi), step by step
    with the C library's log; a missing step (NaN) weighs 1 under every state."""
    out = np.zeros((len(x), len(means)))
    for t, value in enumerate(x.tolist()):
        if math.isnan(value):
            continue
        for k, (mean, sd) in enumerate(zip(means, sds)):
            z = (value - mean) / sd
            out[t, k] = (-0.5 * (z * z) - math.log(sd)) - HALF_LOG_TWO_PI
    return out


def test_the_log_likelihood_is_the_modelling_layer_s_bits_with_missing_steps():
    flow = column("nile", "flow")
    flow[[3, 40, 41]] = np.nan
    model = sarvetku.HMM(2, max_iter=5, n_starts=1).fit(flow)
    log_phi = gaussian_log_densities(flow, model.means_[:, 0], model.sds_)
    result = sarvetku.forward(log_phi=log_phi, init=model.startprob_,
                              transitions=model.transmat_)
    assert result.log_likelihood.hex() == model.score(flow).hex()
    smoothed = sarvetku.backward(result.filtered, model.transmat_).smoothed
    posterior = model.predict_proba(flow)
    assert smoothed.tobytes() == np.ascontiguousarray(posterior).tobytes()


def test_weights_far_below_the_underflow_of_exp():
    rng = np.random.default_rng(3)
    log_phi = np.log(rng.random((40, 2)))
    deep = log_phi - 5000.0  # exp underflows to 0 for every entry
    plain = sarvetku.forward(np.exp(log_phi), INIT, TRANSITIONS)
    result = sarvetku.forward(log_phi=deep, init=INIT, transitions=TRANSITIONS)
    # Against the NumPy reference on the weights each step is rescaled to.
    rescaled = np.exp(log_phi - log_phi.max(axis=1, keepdims=True))
    filtered = filter_forward(rescaled, INIT, TRANSITIONS)
    np.testing.assert_allclose(result.filtered, filtered, rtol=1e-11, atol=0)
    np.testing.assert_allclose(result.log_likelihood, plain.log_likelihood - 5000.0 * 40,
                               rtol=1e-14)
    assert np.isnan(sarvetku.forward(np.exp(deep), INIT, TRANSITIONS).log_likelihood)
    # -inf is a weight of 0.
    log_phi[5, 1] = -np.inf
    zero = sarvetku.forward(log_phi=log_phi, init=INIT, transitions=TRANSITIONS)
    assert zero.filtered[5, 1] == 0.0 and zero.filtered[5, 0] == 1.0


def test_out_buffers_receive_the_same_bits_and_are_the_results():
    rng = np.random.default_rng(5)
    phi = rng.random((30, 2))
    fresh = sarvetku.forward(phi, INIT, TRANSITIONS)
    out = (np.full((30, 2), np.nan, order="F"), np.full(30, np.nan), np.full(30, np.nan))
    into = sarvetku.forward(phi, INIT, TRANSITIONS, out=out)
    assert all(a is b for a, b in zip(into[:3], out))
    for a, b in zip(into, fresh):
        assert np.asarray(a).tobytes() == np.asarray(b).tobytes()
    back_out = (np.empty((30, 2), order="F"), np.full((30, 2), np.nan, order="F"))
    back = sarvetku.backward(fresh.filtered, TRANSITIONS, out=back_out)
    assert back.smoothed is back_out[0] and back.predicted is back_out[1]
    plain = sarvetku.backward(fresh.filtered, TRANSITIONS)
    assert back.smoothed.tobytes() == plain.smoothed.tobytes()
    assert back.predicted.tobytes() == plain.predicted.tobytes()  # row 0 zero


@pytest.mark.parametrize("n", [1, 7])
def test_the_fast_path_and_the_converting_path_give_the_same_bits(n):
    # Lists and float32 go through the checks and a conversion; arrays of
    # float64 straight to the helper.
    phi = np.random.default_rng(n).random((n, 2)).astype(np.float32)
    direct = sarvetku.forward(phi.astype(np.float64), INIT, TRANSITIONS)
    converted = sarvetku.forward(phi.tolist(), INIT.tolist(), TRANSITIONS.tolist())
    for a, b in zip(direct, converted):
        assert np.asarray(a).tobytes() == np.asarray(b).tobytes()
    many = sarvetku.forward_backward_many([phi.astype(np.float64)] * 2, INIT, TRANSITIONS)
    one = sarvetku.forward_backward_many([phi.astype(np.float64)], INIT, TRANSITIONS)
    for a, b in zip(one.sequences[0].forward, many.sequences[0].forward):
        assert np.asarray(a).tobytes() == np.asarray(b).tobytes()
    assert one.sequences[0].backward.smoothed.tobytes() == \
        many.sequences[0].backward.smoothed.tobytes()
