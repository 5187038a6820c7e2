"""The estimator's fits against statsmodels' MarkovRegression (switching mean
and variance) on Nile and on Old Faithful's two columns: at least
statsmodels' log-likelihood - 1e-6; and what the fitted estimator gives
back: pandas labels, the convergence history, the information criteria."""
import warnings

import numpy as np
import pytest

import sarvetku
from examples import column


def standardised(x):
    # statsmodels' EM does not get past "SVD did not converge" on Nile's raw
    # flows; both fits see the same standardised series.
    return (x - x.mean()) / x.std()


@pytest.mark.parametrize("name, field", [("nile", "flow"), ("faithful", "eruptions"),
                                         ("faithful", "waiting")])
def test_at_least_statsmodels_log_likelihood(name, field):
    import statsmodels.api as sm
    z = standardised(column(name, field))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        peer = sm.tsa.MarkovRegression(z, k_regimes=2, switching_variance=True).fit()
    ours = sarvetku.HMM(2).fit(z)
    assert ours.log_likelihood_ >= peer.llf - 1e-6, (ours.log_likelihood_, peer.llf)
    assert ours.score(z) == ours.log_likelihood_


def test_the_fitted_estimator_on_nile():
    import pandas
    flow = pandas.Series(column("nile", "flow"), name="flow",
                         index=pandas.Index(range(1871, 1971), name="year"))
    model = sarvetku.HMM(2).fit(flow)
    history = model.monitor_.history
    assert len(history) == model.n_iter_ + 1 and model.monitor_.converged
    assert all(b >= a - 1e-9 * abs(a) for a, b in zip(history, history[1:]))
    assert history[-1] == model.log_likelihood_
    # The level drops around 1898: two states, each holding one side.
    states = model.predict(flow)
    assert isinstance(states, pandas.Series) and states.index.equals(flow.index)
    assert states.loc[1871] != states.loc[1950]
    proba = model.predict_proba(flow)
    assert list(proba.columns) == [0, 1] and proba.index.equals(flow.index)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=1e-12)
    # AIC and BIC: 2 initial-free + 2 transition + 4 emission = 7 free parameters.
    p, log_l = 7, model.score(flow)
    assert model.n_params_ == p
    assert model.aic(flow) == 2 * p - 2 * log_l
    assert model.bic(flow) == p * np.log(100) - 2 * log_l
    log_prob, path = model.decode(flow.to_numpy())
    assert log_prob <= log_l and isinstance(path, np.ndarray)


def test_sample_then_fit_recovers_a_poisson_model():
    truth = sarvetku.HMM(2, "poisson").set_model([0.5, 0.5], [[0.95, 0.05], [0.1, 0.9]],
                                                 lambdas=[2.0, 12.0])
    x, states = truth.sample(3000, random_state=4)
    again, _ = truth.sample(3000, random_state=4)
    assert x.tobytes() == again.tobytes()
    fitted = sarvetku.HMM(2, "poisson").fit(x)
    order = np.argsort(fitted.lambdas_[:, 0])
    np.testing.assert_allclose(fitted.lambdas_[order, 0], [2.0, 12.0], rtol=0.1)
    assert (fitted.predict(x) == states).mean() > 0.95 or \
        (fitted.predict(x) == 1 - states).mean() > 0.95
