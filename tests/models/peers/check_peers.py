"""The modelling layer against independent peers on the data shipped in
examples/: statsmodels' MarkovRegression for Gaussian switching mean and
variance, pomegranate's Baum-Welch for Poisson and multivariate Gaussian.

Usage: check_peers.py LIBSARVETKUMODELS EXAMPLES_DIR
Each check prints one line; the script exits 1 when any fails."""
import os
import sys
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from models_ctypes import (CATEGORICAL, GAUSSIAN, MVGAUSSIAN, MVGAUSSIAN_DIAG, POISSON,
                           Library)

TOLERANCE = 1e-6
failures = []


def report(name, ok, detail):
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {detail}")
    if not ok:
        failures.append(name)


def column(examples, path, index):
    return np.loadtxt(os.path.join(examples, path), delimiter=",", skiprows=1)[:, index]


def standardised(x):
    # statsmodels' EM does not get past "SVD did not converge" on Nile's raw
    # flows; both fits see the same standardised series.
    return (x - x.mean()) / x.std()


def check_gaussian_against_statsmodels(lib, name, z):
    import statsmodels.api as sm
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        peer = sm.tsa.MarkovRegression(z, k_regimes=2, switching_variance=True).fit()
    ours = lib.fit(GAUSSIAN, 2, z)
    llf = ours["result"].log_likelihood
    report(f"gaussian {name} log-likelihood", llf >= peer.llf - TOLERANCE,
           f"ours {llf:.10f}, statsmodels {peer.llf:.10f}")

    # The same parameters through our E-step: statsmodels' transition matrix
    # is [to, from], its initial distribution the chain's steady state.
    transitions = np.ascontiguousarray(peer.model.regime_transition_matrix(peer.params)[:, :, 0].T)
    init = peer.model.initial_probabilities(peer.params)
    means = peer.params[2:4]
    sds = np.sqrt(peer.params[4:6])
    theirs = lib.model(GAUSSIAN, init / init.sum(), transitions,
                       np.concatenate([means, sds]))
    posterior = lib.posteriors(theirs, z)
    gap = np.max(np.abs(posterior - peer.smoothed_marginal_probabilities))
    report(f"gaussian {name} smoothed probabilities under statsmodels' fit", gap <= 1e-9,
           f"largest difference {gap:.3g}")
    loglik = lib.log_likelihood(theirs, z)
    report(f"gaussian {name} log-likelihood under statsmodels' fit",
           abs(loglik - peer.llf) <= 1e-8 * abs(peer.llf), f"ours {loglik:.12f}, statsmodels "
           f"{peer.llf:.12f}")

    # Where the fitted parameters agree, so do the smoothed probabilities
    # (away from the first steps, where the initial distributions differ);
    # parameters within 1e-3 move the probabilities by about 1e-2.
    order = np.argsort(ours["params"][:2])
    peer_order = np.argsort(means)
    agree = np.allclose(ours["params"][:2][order], means[peer_order], atol=1e-3) and \
        np.allclose(ours["params"][2:][order], sds[peer_order], atol=1e-3)
    if agree:
        smoothed = lib.posteriors(ours, z)[:, order]
        gap = np.max(np.abs(smoothed[10:] - peer.smoothed_marginal_probabilities[10:, peer_order]))
        report(f"gaussian {name} smoothed probabilities of the two fits", gap <= 2e-2,
               f"largest difference from step 10 {gap:.3g}")


def pomegranate_fit(hmm, sequences):
    hmm.fit(sequences, algorithm="baum-welch", stop_threshold=1e-10, max_iterations=5000,
            verbose=False)
    return sum(hmm.log_probability(s) for s in sequences)


def check_poisson_against_pomegranate(lib, x):
    import pomegranate as pg
    init = np.array([0.5, 0.5])
    transitions = np.array([[0.9, 0.1], [0.2, 0.8]])
    rates = np.array([2.0, 5.0])
    start = lib.model(POISSON, init, transitions, rates)
    hmm = pg.HiddenMarkovModel.from_matrix(transitions, [pg.PoissonDistribution(r) for r in rates],
                                           init)
    before = hmm.log_probability(x)
    ours_before = lib.log_likelihood(start, x)
    report("poisson discoveries log-likelihood of the start",
           abs(before - ours_before) <= 1e-10 * abs(before),
           f"ours {ours_before:.12f}, pomegranate {before:.12f}")
    peer = pomegranate_fit(hmm, [x])
    ours = lib.fit(POISSON, 2, x, start=start, tol=1e-10, max_iter=5000)
    llf = ours["result"].log_likelihood
    report("poisson discoveries log-likelihood from the same start", llf >= peer - TOLERANCE,
           f"ours {llf:.10f}, pomegranate {peer:.10f}")
    seeded = lib.fit(POISSON, 2, x, tol=1e-10)["result"].log_likelihood
    report("poisson discoveries log-likelihood from seeded starts", seeded >= peer - TOLERANCE,
           f"ours {seeded:.10f}, pomegranate {peer:.10f}")


def check_mvgaussian_against_pomegranate(lib, data, diagonal):
    import pomegranate as pg
    D = data.shape[1]
    init = np.array([0.5, 0.5])
    transitions = np.array([[0.9, 0.1], [0.1, 0.9]])
    order = np.argsort(data[:, 0])
    halves = [data[order[: len(data) // 2]], data[order[len(data) // 2:]]]
    means = np.array([h.mean(axis=0) for h in halves])
    cov = np.cov(data.T, bias=True)
    name = "diagonal" if diagonal else "full"
    if diagonal:
        var = np.diag(cov)
        params = np.concatenate([means.ravel(), np.tile(var, 2)])
        start = lib.model(MVGAUSSIAN_DIAG, init, transitions, params, n_dims=D)
        dists = [pg.IndependentComponentsDistribution(
            [pg.NormalDistribution(m[d], np.sqrt(var[d])) for d in range(D)]) for m in means]
    else:
        params = np.concatenate([means.ravel(), np.tile(cov.ravel(), 2)])
        start = lib.model(MVGAUSSIAN, init, transitions, params, n_dims=D)
        dists = [pg.MultivariateGaussianDistribution(m, cov) for m in means]
    hmm = pg.HiddenMarkovModel.from_matrix(transitions, dists, init)
    before = hmm.log_probability(data)
    ours_before = lib.log_likelihood(start, data)
    report(f"mvgaussian {name} faithful log-likelihood of the start",
           abs(before - ours_before) <= 1e-9 * abs(before),
           f"ours {ours_before:.12f}, pomegranate {before:.12f}")
    peer = pomegranate_fit(hmm, [data])
    ours = lib.fit(start["family"], 2, data, n_dims=D, start=start, tol=1e-10, max_iter=5000)
    llf = ours["result"].log_likelihood
    report(f"mvgaussian {name} faithful log-likelihood from the same start",
           llf >= peer - TOLERANCE, f"ours {llf:.10f}, pomegranate {peer:.10f}")


def check_categorical_against_pomegranate(lib, symbols):
    import pomegranate as pg
    M = int(symbols.max()) + 1
    init = np.array([0.6, 0.4])
    transitions = np.array([[0.8, 0.2], [0.3, 0.7]])
    prob = np.array([np.linspace(1, 2, M), np.linspace(2, 1, M)])
    prob /= prob.sum(axis=1, keepdims=True)
    start = lib.model(CATEGORICAL, init, transitions, prob, n_dims=M)
    dists = [pg.DiscreteDistribution({m: p[m] for m in range(M)}) for p in prob]
    hmm = pg.HiddenMarkovModel.from_matrix(transitions, dists, init)
    sequence = [int(s) for s in symbols]
    peer = pomegranate_fit(hmm, [sequence])
    ours = lib.fit(CATEGORICAL, 2, symbols, n_dims=M, start=start, tol=1e-10, max_iter=5000)
    llf = ours["result"].log_likelihood
    report("categorical discoveries log-likelihood from the same start", llf >= peer - TOLERANCE,
           f"ours {llf:.10f}, pomegranate {peer:.10f}")


def main():
    lib = Library(sys.argv[1])
    examples = sys.argv[2]
    for name, path, index in [("nile", "nile/nile.csv", 1),
                              ("faithful eruptions", "faithful/faithful.csv", 0),
                              ("dax returns", "dax/dax_returns.csv", 1)]:
        check_gaussian_against_statsmodels(lib, name, standardised(column(examples, path, index)))
    counts = column(examples, "discoveries/discoveries.csv", 1)
    check_poisson_against_pomegranate(lib, counts)
    faithful = np.loadtxt(os.path.join(examples, "faithful/faithful.csv"), delimiter=",",
                          skiprows=1)
    check_mvgaussian_against_pomegranate(lib, faithful, diagonal=False)
    check_mvgaussian_against_pomegranate(lib, faithful, diagonal=True)
    check_categorical_against_pomegranate(lib, np.minimum(counts, 6.0))
    if failures:
        print(f"{len(failures)} peer check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
