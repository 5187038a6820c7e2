"""Every bad input of the estimator, of the checks of forward() and
backward() and of the model file, refused with a message that names it."""
import json

import numpy as np
import pytest

import sarvetku

PHI = np.full((3, 2), 0.5)
INIT = np.array([0.5, 0.5])
TRANSITIONS = np.array([[0.9, 0.1], [0.2, 0.8]])
X = np.array([1.0, 2.0, 1.5, 8.0, 9.0, 8.5])
FITTED = sarvetku.HMM(2, n_starts=1).fit(X)
MODEL = json.loads(FITTED.to_json())


def edited(change):
    document = json.loads(json.dumps(MODEL))
    change(document)
    return json.dumps(document)


def fit(**options):
    return lambda: sarvetku.HMM(**options).fit(X)


@pytest.mark.parametrize("call, error, words", [
    # The chain's values (O(K^2) checks of forward and forward_backward_many).
    (lambda: sarvetku.forward(PHI, [-0.5, 1.5], TRANSITIONS), ValueError,
     ["init[0] is -0.5", "finite and >= 0"]),
    (lambda: sarvetku.forward(PHI, [np.nan, 1.0], TRANSITIONS), ValueError, ["init[0] is nan"]),
    (lambda: sarvetku.forward(PHI, INIT, [[0.9, np.inf], [0.2, 0.8]]), ValueError,
     ["transitions[0, 1] is inf"]),
    (lambda: sarvetku.forward(PHI, [0.5, 0.6], TRANSITIONS), ValueError,
     ["init sums to 1.1", "1e-9", "check=False"]),
    (lambda: sarvetku.forward(PHI, INIT, [[0.9, 0.1], [0.3, 0.8]]), ValueError,
     ["transitions row 1 sums to 1.1", "P(j at t + 1 | i at t)"]),
    (lambda: sarvetku.forward(PHI, INIT, TRANSITIONS.T), ValueError,
     ["transitions row 0 sums to 1.1", "looks transposed", "transitions.T"]),
    (lambda: sarvetku.forward(np.empty((3, 0)), np.empty(0), np.empty((0, 0))), ValueError,
     ["K = 0 states", "check=False"]),
    (lambda: sarvetku.forward_backward_many([PHI], INIT, TRANSITIONS.T), ValueError,
     ["looks transposed"]),
    (lambda: sarvetku.forward_backward_many([PHI, PHI], [0.2, 0.2], TRANSITIONS), ValueError,
     ["init sums to 0.4"]),
    # The weights, when asked; log weights always.
    (lambda: sarvetku.forward(-PHI, INIT, TRANSITIONS, check_weights=True), ValueError,
     ["phi[0, 0] is -0.5", "emission weights"]),
    (lambda: sarvetku.forward(log_phi=[[0.0, np.nan]], init=INIT, transitions=TRANSITIONS),
     ValueError, ["log_phi[0, 1] is nan"]),
    (lambda: sarvetku.forward(log_phi=[[0.0, 0.0], [-np.inf, -np.inf]], init=INIT,
                              transitions=TRANSITIONS), ValueError,
     ["log_phi row 1 is -inf under every state", "probability 0"]),
    (lambda: sarvetku.forward(PHI, INIT, TRANSITIONS, log_phi=PHI), TypeError,
     ["exactly one of them"]),
    (lambda: sarvetku.forward(log_phi=[0.0, 0.0], init=INIT, transitions=TRANSITIONS),
     ValueError, ["log_phi", "2 dimensions"]),
    # Output buffers.
    (lambda: sarvetku.forward(PHI, INIT, TRANSITIONS, out=[]), TypeError,
     ["out must be a tuple of 3 arrays"]),
    (lambda: sarvetku.forward(PHI, INIT, TRANSITIONS,
                              out=(np.empty((3, 2)), np.empty(3), np.empty(3))), ValueError,
     ["out filtered", "column-major", "order='F'"]),
    (lambda: sarvetku.forward(PHI, INIT, TRANSITIONS,
                              out=(np.empty((3, 2), order="F"), np.empty(4), np.empty(3))),
     ValueError, ["out inv_scale must have shape (3,)", "got (4,)"]),
    (lambda: sarvetku.backward(PHI, TRANSITIONS, out=(np.empty((3, 2), np.float32, order="F"),
                                                      np.empty((3, 2), order="F"))),
     TypeError, ["out smoothed", "float64"]),
    # The estimator's options.
    (fit(n_states=0), ValueError, ["n_states", "from 1 to 65535", "0"]),
    (fit(n_states=2.5), ValueError, ["n_states", "integer"]),
    (fit(emission="normal"), ValueError, ["emission must be one of", "'normal'"]),
    (fit(covariance="spherical"), ValueError, ["covariance must be 'full' or 'diag'"]),
    (fit(n_starts=0), ValueError, ["n_starts"]),
    (fit(tol=-1.0), ValueError, ["tol must be a finite number >= 0"]),
    (fit(tol=np.nan), ValueError, ["tol"]),
    (fit(max_iter=-1), ValueError, ["max_iter"]),
    (fit(var_floor=0.0), ValueError, ["var_floor must be a finite number > 0"]),
    (fit(random_state=-1), ValueError, ["random_state", "2**64 - 1"]),
    (fit(random_state="seed"), ValueError, ["random_state"]),
    (fit(threads=-2), ValueError, ["threads"]),
    # The data.
    (lambda: sarvetku.HMM(2).fit(np.array([1.0, np.inf, 2.0])), ValueError,
     ["step 1", "infinite"]),
    (lambda: sarvetku.HMM(2).fit(np.full(4, np.nan)), ValueError, ["every observation"]),
    (lambda: sarvetku.HMM(2, "poisson").fit(np.array([1.0, 2.5, 3.0])), ValueError,
     ["step 1"]),
    (lambda: sarvetku.HMM(2, "poisson").fit(np.array([1.0, -2.0, 3.0])), ValueError,
     ["step 1"]),
    (lambda: sarvetku.HMM(2).fit(np.ones((4, 2))), ValueError,
     ["X must have 1 column for this model", "(4, 2)"]),
    (lambda: sarvetku.HMM(2).fit(np.empty(0)), ValueError, ["X has no rows"]),
    (lambda: sarvetku.HMM(2).fit(X, lengths=[2, 3]), ValueError, ["lengths add up to 5"]),
    (lambda: sarvetku.HMM(2).fit(X, lengths=[6, 0]), ValueError, ["lengths[1] is 0"]),
    (lambda: sarvetku.HMM(2).fit(np.array(["a", "b"])), TypeError, ["X has dtype"]),
    (lambda: sarvetku.HMM(2, "categorical").fit([None, np.nan]), ValueError,
     ["every observation is missing"]),
    (lambda: sarvetku.HMM(2, "categorical").set_model(
        INIT, TRANSITIONS, emissionprob=[[0.5, 0.5], [0.1, 0.9]], symbols=["a", "b"])
     .predict(["a", "c"]), ValueError, ["X[1] is 'c'", "not one of the model's symbols"]),
    (lambda: FITTED.score(np.ones((6, 2))), ValueError, ["1 column for this model"]),
    (lambda: sarvetku.HMM(2).score(X), sarvetku.NotFittedError, ["call fit(X) first"]),
    (lambda: sarvetku.HMM(2).means_, sarvetku.NotFittedError, ["no model yet"]),
    (lambda: FITTED.lambdas_, AttributeError, ["gaussian family has no such parameter"]),
    (lambda: FITTED.sample(0), ValueError, ["n_samples"]),
    (lambda: FITTED.aic(np.full(3, np.nan)), ValueError, ["every observation is missing"]),
    # A model set by hand.
    (lambda: sarvetku.HMM(2).set_model(INIT, TRANSITIONS, means=[0, 1], sds=[1, -1]),
     ValueError, ["sd[1]", "> 0"]),
    (lambda: sarvetku.HMM(2).set_model(INIT, [[0.5, 0.6], [0.5, 0.5]], means=[0, 1],
                                       sds=[1, 1]), ValueError, ["transitions"]),
    (lambda: sarvetku.HMM(2, "poisson").set_model(INIT, TRANSITIONS, lambdas=[1, 2, 3]),
     ValueError, ["do not fit K = 2"]),
    # The tool's model file.
    (lambda: sarvetku.HMM.from_json("{"), ValueError, ["invalid JSON"]),
    (lambda: sarvetku.HMM.from_json(edited(lambda d: d.pop("init"))), ValueError,
     ["init: missing"]),
    (lambda: sarvetku.HMM.from_json(edited(lambda d: d["transitions"].pop())), ValueError,
     ["transitions: expected an array of 2"]),
    (lambda: sarvetku.HMM.from_json(edited(lambda d: d["emission"].update(sd=[1.0, "x"]))),
     ValueError, ["emission.sd[1]: expected a number"]),
    (lambda: sarvetku.HMM.from_json(edited(lambda d: d["emission"].update(family="beta"))),
     ValueError, ["emission.family", "\"beta\""]),
    (lambda: sarvetku.HMM.from_json(edited(lambda d: d.pop("emission"))), ValueError,
     ["emission: missing"]),
    (lambda: sarvetku.HMM.from_json(edited(lambda d: d.update(init=[0.7, 0.7]))), ValueError,
     ["init"]),
    (lambda: sarvetku.HMM.from_json("/nonexistent/model.json"), FileNotFoundError,
     ["/nonexistent/model.json"]),
])
def test_refused_with_a_message_naming_it(call, error, words):
    with pytest.raises(error) as raised:
        call()
    for word in words:
        assert word in str(raised.value), str(raised.value)


def test_check_false_runs_the_values_as_they_stand():
    unnormalised = np.array([[0.9, 0.2], [0.1, 0.8]])
    result = sarvetku.forward(PHI, INIT, unnormalised, check=False)
    assert np.isfinite(result.log_likelihood)
