"""Per-call overhead of the Python front end, and the estimator's fit times
against statsmodels and pomegranate, side by side in one run.

Run from the repository, after building the libraries and the helper:
    PYTHONPATH=bindings/python /usr/bin/python3 bindings/python/benchmarks/estimator.py
Prints (1) microseconds per call of forward, backward, forward + backward
and forward_backward_many of one sequence at n = 1 and n = 100, K = 2 (the
median of 7 rounds), against pomegranate's forward_backward on the same
n = 100 model; (2) 4 threads each running a quarter of 40,000 small calls
against one thread running all of them; (3) one fit each on Nile (the
standardised series, 2 Gaussian states) and Old Faithful's waiting times,
with the log-likelihood reached. Times are noisy on a shared machine:
compare the ratios.
"""
import statistics
import threading
import time
import warnings
from pathlib import Path

import numpy as np

import sarvetku

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"
INIT = np.array([0.5, 0.5])
TRANSITIONS = np.array([[0.9, 0.1], [0.2, 0.8]])


def per_call(run, calls):
    """Median over 7 rounds of the microseconds per call."""
    rounds = []
    for _ in range(7):
        start = time.perf_counter()
        for _ in range(calls):
            run()
        rounds.append((time.perf_counter() - start) / calls * 1e6)
    return statistics.median(rounds)


def overhead():
    print("## Microseconds per call, K = 2 (median of 7 rounds)\n")
    print("| call | n = 1 | n = 100 |\n|---|---:|---:|")
    rng = np.random.default_rng(0)
    phis = {n: rng.random((n, 2)) for n in (1, 100)}
    filtered = {n: sarvetku.forward(phi, INIT, TRANSITIONS).filtered for n, phi in phis.items()}
    out = {n: (np.empty((n, 2), order="F"), np.empty(n), np.empty(n)) for n in phis}
    calls = {
        "forward": lambda n: sarvetku.forward(phis[n], INIT, TRANSITIONS),
        "forward(out=...)": lambda n: sarvetku.forward(phis[n], INIT, TRANSITIONS, out=out[n]),
        "forward(log_phi=...)": lambda n: sarvetku.forward(log_phi=phis[n], init=INIT,
                                                           transitions=TRANSITIONS),
        "backward": lambda n: sarvetku.backward(filtered[n], TRANSITIONS),
        "forward + backward": lambda n: sarvetku.backward(
            sarvetku.forward(phis[n], INIT, TRANSITIONS).filtered, TRANSITIONS),
        "forward_backward_many of one sequence": lambda n: sarvetku.forward_backward_many(
            [phis[n]], INIT, TRANSITIONS, threads=1),
    }
    for name, call in calls.items():
        print("| {} | {:.2f} | {:.2f} |".format(
            name, per_call(lambda: call(1), 20000), per_call(lambda: call(100), 5000)))
    try:
        import pomegranate as pg
    except ImportError:
        print("\n(pomegranate not installed)")
        return
    model = pg.HiddenMarkovModel.from_matrix(
        TRANSITIONS, [pg.NormalDistribution(0, 1), pg.NormalDistribution(3, 1)], INIT)
    sequence = rng.normal(size=100)
    print("| pomegranate forward_backward (Gaussian) | | {:.2f} |".format(
        per_call(lambda: model.forward_backward(sequence), 2000)))


def threads():
    print("\n## 40,000 small calls: 4 threads against 1 (speed ratio; 1 = as fast)\n")
    print("| n, K = 2 | 1 thread, s | 4 threads, s | ratio |\n|---:|---:|---:|---:|")
    rng = np.random.default_rng(1)
    for n in (1, 100, 1000):
        phi = rng.random((n, 2))

        def loop(count):
            for _ in range(count):
                sarvetku.forward(phi, INIT, TRANSITIONS)

        calls = 40000
        start = time.perf_counter()
        loop(calls)
        serial = time.perf_counter() - start
        workers = [threading.Thread(target=loop, args=(calls // 4,)) for _ in range(4)]
        start = time.perf_counter()
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        pooled = time.perf_counter() - start
        print("| {} | {:.3f} | {:.3f} | {:.2f} |".format(n, serial, pooled, serial / pooled))


def column(name, field):
    data = np.genfromtxt(EXAMPLES / name / (name + ".csv"), delimiter=",", names=True)
    return data[field]


def fits():
    import statsmodels.api as sm
    print("\n## One fit each: 2 Gaussian states\n")
    print("| data | fitter | seconds | log-likelihood | iterations |\n|---|---|---:|---:|---:|")
    for name, field in (("nile", "flow"), ("faithful", "waiting")):
        x = column(name, field)
        z = (x - x.mean()) / x.std()
        start = time.perf_counter()
        ours = sarvetku.HMM(2).fit(z)
        t_ours = time.perf_counter() - start
        print("| {} | sarvetku.HMM(2) (10 starts, all cores) | {:.4f} | {:.6f} | {} |".format(
            name, t_ours, ours.log_likelihood_, ours.n_iter_))
        start = time.perf_counter()
        one = sarvetku.HMM(2, n_starts=1, threads=1).fit(z)
        t_one = time.perf_counter() - start
        print("| {} | sarvetku.HMM(2, n_starts=1, threads=1) | {:.4f} | {:.6f} | {} |".format(
            name, t_one, one.log_likelihood_, one.n_iter_))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            start = time.perf_counter()
            peer = sm.tsa.MarkovRegression(z, k_regimes=2, switching_variance=True).fit()
            t_sm = time.perf_counter() - start
        print("| {} | statsmodels MarkovRegression.fit() | {:.4f} | {:.6f} | |".format(
            name, t_sm, peer.llf))
        try:
            import pomegranate as pg
        except ImportError:
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            start = time.perf_counter()
            model = pg.HiddenMarkovModel.from_samples(
                pg.NormalDistribution, n_components=2, X=[z], algorithm="baum-welch",
                stop_threshold=1e-8, max_iterations=1000, random_state=1)
            t_pg = time.perf_counter() - start
        print("| {} | pomegranate from_samples (k-means start) | {:.4f} | {:.6f} | |".format(
            name, t_pg, model.log_probability(z)))


if __name__ == "__main__":
    overhead()
    threads()
    fits()
