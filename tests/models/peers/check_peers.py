"""The modelling layer against independent peers on the data shipped in
examples/: statsmodels' MarkovRegression for Gaussian switching mean and
variance, pomegranate's Baum-Welch for Poisson, multivariate Gaussian and
categorical, and the simulation's generator restated in Python integers.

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


MASK = (1 << 64) - 1


class Xoshiro:
    """xoshiro256** seeded by splitmix64, in Python integers: an independent
    statement of the generator the layer's simulation uses."""

    JUMP = [0x180ec6d33cfd0aba, 0xd5a61266f0c9392c, 0xa9582618e03fc9aa, 0x39abdc4529b1661c]

    def __init__(self, seed):
        self.s = []
        x = seed
        for _ in range(4):
            x = (x + 0x9e3779b97f4a7c15) & MASK
            z = x
            z = ((z ^ (z >> 30)) * 0xbf58476d1ce4e5b9) & MASK
            z = ((z ^ (z >> 27)) * 0x94d049bb133111eb) & MASK
            self.s.append(z ^ (z >> 31))

    @staticmethod
    def rotl(x, k):
        return ((x << k) | (x >> (64 - k))) & MASK

    def next(self):
        s = self.s
        result = (self.rotl((s[1] * 5) & MASK, 7) * 9) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = self.rotl(s[3], 45)
        return result

    def uniform(self):
        return (self.next() >> 11) * 2.0 ** -53

    def jump(self):
        acc = [0, 0, 0, 0]
        for word in self.JUMP:
            for b in range(64):
                if word >> b & 1:
                    acc = [a ^ v for a, v in zip(acc, self.s)]
                self.next()
        self.s = acc

    def copy(self):
        other = Xoshiro(0)
        other.s = list(self.s)
        return other


def draw_index(random, weights):
    u = random.uniform()
    total, last = 0.0, 0
    for i, w in enumerate(weights):
        if w > 0:
            last = i
        total += w
        if u < total:
            return i
    return last


def check_categorical_simulation_bits(lib):
    import ctypes
    init = np.array([0.25, 0.75])
    transitions = np.array([[0.9, 0.1], [0.35, 0.65]])
    prob = np.array([[0.5, 0.3, 0.2], [0.05, 0.15, 0.8]])
    model = lib.model(CATEGORICAL, init, transitions, prob, n_dims=3)
    lengths = np.array([40, 1, 25], dtype=np.int32)
    states = np.zeros(lengths.sum(), dtype=np.int32)
    x = np.zeros(lengths.sum())
    status = lib.lib.sarvetku_simulate(
        ctypes.byref(model["c"]), lengths.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        ctypes.c_int32(3), ctypes.c_uint64(20261224),
        states.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        x.ctypes.data_as(ctypes.POINTER(ctypes.c_double)))
    stream = Xoshiro(20261224)
    expected_states, expected_x = [], []
    for length in lengths:
        random = stream.copy()
        state = draw_index(random, init)
        for step in range(length):
            if step > 0:
                state = draw_index(random, transitions[state])
            expected_states.append(state)
            expected_x.append(draw_index(random, prob[state]))
        stream.jump()
    same = status == 0 and list(states) == expected_states and list(x) == expected_x
    report("categorical simulation against xoshiro256** in Python integers", same,
           f"{len(expected_states)} states and symbols")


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
    check_categorical_simulation_bits(lib)
    if failures:
        print(f"{len(failures)} peer check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
