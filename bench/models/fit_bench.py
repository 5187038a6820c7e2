#!/usr/bin/python3
"""Times Baum-Welch fits of the modelling layer against statsmodels and
pomegranate on the same simulated data, side by side in one run:

  1. one sequence, n = 10^5, K = 3 Gaussian, to a tolerance of 1e-8;
  2. 1,000 sequences of n = 1,000, K = 3 Gaussian (pomegranate only:
     statsmodels' MarkovRegression fits one series).

Sarvetku and pomegranate start from the same model; statsmodels runs its
own fit() (EM, then quasi-Newton). Per EM iteration, Sarvetku's time is set
beside one Forward + Backward of the library on the same weights (for the
1,000 sequences: over their steps as one sequence).
Usage: fit_bench.py BUILD_DIR [--quick]"""
import argparse
import ctypes
import os
import platform
import sys
import time
import warnings

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "models", "peers"))
from models_ctypes import GAUSSIAN, Library  # noqa: E402

TRUTH_INIT = np.array([0.5, 0.3, 0.2])
TRUTH_TRANSITIONS = np.array([[0.95, 0.04, 0.01], [0.03, 0.9, 0.07], [0.02, 0.08, 0.9]])
TRUTH_PARAMS = np.array([-2.0, 0.0, 3.0, 0.5, 1.0, 0.7])
START_TRANSITIONS = np.array([[0.8, 0.1, 0.1], [0.1, 0.8, 0.1], [0.1, 0.1, 0.8]])
START_PARAMS = np.array([-1.0, 0.5, 2.0, 1.0, 1.0, 1.0])


def simulate(lib, lengths, seed):
    model = lib.model(GAUSSIAN, TRUTH_INIT, TRUTH_TRANSITIONS, TRUTH_PARAMS)
    lengths = np.ascontiguousarray(lengths, dtype=np.int32)
    total = int(lengths.sum())
    states = np.zeros(total, dtype=np.int32)
    x = np.zeros(total)
    status = lib.lib.sarvetku_simulate(
        ctypes.byref(model["c"]), lengths.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        ctypes.c_int32(len(lengths)), ctypes.c_uint64(seed),
        states.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        x.ctypes.data_as(ctypes.POINTER(ctypes.c_double)))
    assert status == 0
    return x


def start(lib):
    return lib.model(GAUSSIAN, np.full(3, 1 / 3), START_TRANSITIONS, START_PARAMS)


def best_of(repeat, fn):
    best, value = None, None
    for _ in range(repeat):
        began = time.perf_counter()
        value = fn()
        elapsed = time.perf_counter() - began
        best = elapsed if best is None else min(best, elapsed)
    return best, value


def forward_backward_seconds(build, x, repeat):
    """One Forward + Backward of the library on x's weights under the start,
    into output arrays allocated (and touched) once before the timing, as an
    EM iteration reuses its own: a fresh array per call would time the
    kernel's page faults (several ms here, varying from run to run)."""
    core = ctypes.CDLL(os.path.join(build, "src", "libSarvetku.so"))
    n, K = len(x), 3
    mean, sd = START_PARAMS[:3], START_PARAMS[3:]
    phi = np.exp(-0.5 * ((x[:, None] - mean) / sd) ** 2) / (sd * np.sqrt(2 * np.pi))
    phi = np.asfortranarray(phi)
    pi = np.asfortranarray(START_TRANSITIONS)
    param_b = np.zeros((K + 5, K))
    param_b[K + 1] = 1.0
    c = ctypes.c_int32
    dp = ctypes.POINTER(ctypes.c_double)
    init = np.full(K, 1 / 3)
    pi_copy = pi.copy(order="F")
    f, tau, g = (np.zeros((n, K), order="F") for _ in range(3))
    inv, inv_b = np.zeros(n), np.zeros(n)

    def run():
        pi_copy[:] = pi
        core.Forward(phi.ctypes.data_as(dp), init.ctypes.data_as(dp), pi_copy.ctypes.data_as(dp),
                     param_b.ctypes.data_as(dp), ctypes.byref(c(n)), ctypes.byref(c(K)),
                     ctypes.byref(c(K + 5)), f.ctypes.data_as(dp), inv.ctypes.data_as(dp),
                     inv_b.ctypes.data_as(dp))
        pi_copy[:] = pi
        core.Backward(f.ctypes.data_as(dp), pi_copy.ctypes.data_as(dp), ctypes.byref(c(n)),
                      ctypes.byref(c(K)), tau.ctypes.data_as(dp), g.ctypes.data_as(dp))
    run()
    return best_of(repeat, run)[0]


def ours(lib, x, lengths, threads, tol, max_iter):
    fitted = lib.fit(GAUSSIAN, 3, x, lengths=lengths, start=start(lib), tol=tol,
                     max_iter=max_iter, threads=threads)
    return fitted["result"].log_likelihood, fitted["result"].iterations


def iteration_alone_seconds(lib, x, lengths, threads, repeat, m=5):
    """One EM iteration without the fit's setup and final E-step: a fit of
    2m iterations less a fit of m (tolerance 0, the same start), over m."""
    def timed(iterations):
        seconds, (_, its) = best_of(repeat, lambda: ours(lib, x, lengths, threads, 0.0, iterations))
        assert its == iterations, (its, iterations)
        return seconds
    return (timed(2 * m) - timed(m)) / m


def pomegranate_fit(sequences, tol, max_iter):
    import pomegranate as pg
    dists = [pg.NormalDistribution(m, s) for m, s in zip(START_PARAMS[:3], START_PARAMS[3:])]
    hmm = pg.HiddenMarkovModel.from_matrix(START_TRANSITIONS, dists, np.full(3, 1 / 3))
    _, history = hmm.fit(sequences, algorithm="baum-welch", stop_threshold=tol,
                         max_iterations=max_iter, verbose=False, return_history=True)
    llf = sum(hmm.log_probability(s) for s in sequences)
    return llf, len(history.improvements)


def statsmodels_fit(x):
    import statsmodels.api as sm
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = sm.tsa.MarkovRegression(x, k_regimes=3, switching_variance=True).fit()
    return result.llf, None


def statsmodels_em_iteration(x, iterations):
    import statsmodels.api as sm
    model = sm.tsa.MarkovRegression(x, k_regimes=3, switching_variance=True)
    params = model.start_params
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        began = time.perf_counter()
        model._fit_em(params, em_iter=iterations, maxiter=iterations, tolerance=0.0)
        return (time.perf_counter() - began) / iterations


def row(name, seconds, llf, iterations, base):
    per = f"{1e3 * seconds / iterations:10.2f}" if iterations else f"{'-':>10}"
    its = f"{iterations:6d}" if iterations else f"{'-':>6}"
    return (f"| {name:<34} | {seconds:9.3f} | {its} | {per} | {llf:16.6f} | "
            f"{seconds / base:7.1f}x |")


def header():
    return ("| fit                                | seconds   |  iter. | ms/iter.   | log-likelihood"
            "   | vs ours |\n|---|---:|---:|---:|---:|---:|")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--quick", action="store_true", help="n = 10^4 and 100 sequences")
    parser.add_argument("--repeat", type=int, default=3, help="best of this many runs")
    args = parser.parse_args()
    lib = Library(os.path.join(args.build, "models", "libSarvetkuModels.so"))
    n = 10_000 if args.quick else 100_000
    sequences = 100 if args.quick else 1000
    tol, max_iter = 1e-8, 1000
    cores = os.cpu_count()
    print(f"{platform.processor() or platform.machine()}, {cores} cores; best of {args.repeat}")

    x = simulate(lib, [n], 1)
    print(f"\n### One sequence, n = {n}, K = 3 Gaussian, tolerance {tol}\n")
    print(header())
    t_ours, (llf, its) = best_of(args.repeat, lambda: ours(lib, x, None, 1, tol, max_iter))
    print(row("sarvetku (1 thread)", t_ours, llf, its, t_ours))
    t_pg, (llf_pg, its_pg) = best_of(1, lambda: pomegranate_fit([x], tol, max_iter))
    print(row("pomegranate 0.14 (same start)", t_pg, llf_pg, its_pg, t_ours))
    t_sm, (llf_sm, _) = best_of(1, lambda: statsmodels_fit(x))
    print(row("statsmodels fit() (own start)", t_sm, llf_sm, None, t_ours))
    fb = forward_backward_seconds(args.build, x, args.repeat)
    alone = iteration_alone_seconds(lib, x, None, 1, args.repeat)
    fb_after = forward_backward_seconds(args.build, x, args.repeat)
    sm_iter = statsmodels_em_iteration(x, 5)
    print(f"\nPer EM iteration: sarvetku {1e3 * t_ours / its:.2f} ms (the fit's time over its "
          f"iterations), {1e3 * alone:.2f} ms alone (a fit of 10 iterations less one of 5, over 5); "
          f"one Forward + Backward {1e3 * fb:.2f} ms before and {1e3 * fb_after:.2f} ms after it "
          f"({t_ours / its / fb:.2f}x and {alone / min(fb, fb_after):.2f}x); pomegranate "
          f"{1e3 * t_pg / its_pg:.2f} ms ({t_pg / its_pg / (t_ours / its):.1f}x ours); statsmodels "
          f"EM {1e3 * sm_iter:.2f} ms ({sm_iter / (t_ours / its):.1f}x ours)")

    lengths = [1000] * sequences
    xs = simulate(lib, lengths, 2)
    split = [xs[i * 1000:(i + 1) * 1000] for i in range(sequences)]
    print(f"\n### {sequences} sequences of n = 1000, K = 3 Gaussian, tolerance {tol}\n")
    print(header())
    t1, (llf1, its1) = best_of(args.repeat, lambda: ours(lib, xs, lengths, 1, tol, max_iter))
    print(row("sarvetku (1 thread)", t1, llf1, its1, t1))
    tn, (llfn, itsn) = best_of(args.repeat, lambda: ours(lib, xs, lengths, 0, tol, max_iter))
    print(row(f"sarvetku ({cores} threads)", tn, llfn, itsn, t1))
    t_pg, (llf_pg, its_pg) = best_of(1, lambda: pomegranate_fit(split, tol, max_iter))
    print(row("pomegranate 0.14 (same start)", t_pg, llf_pg, its_pg, t1))
    fb = forward_backward_seconds(args.build, xs, args.repeat)
    alone = iteration_alone_seconds(lib, xs, lengths, 1, args.repeat)
    fb_after = forward_backward_seconds(args.build, xs, args.repeat)
    print(f"\nPer EM iteration on 1 thread: sarvetku {1e3 * t1 / its1:.2f} ms (the fit's time over "
          f"its iterations), {1e3 * alone:.2f} ms alone; one Forward + Backward over the same "
          f"{len(xs)} steps as one sequence {1e3 * fb:.2f} ms before and {1e3 * fb_after:.2f} ms "
          f"after it ({t1 / its1 / fb:.2f}x and {alone / min(fb, fb_after):.2f}x)")
    print("\nstatsmodels: no fit of several sequences.")


if __name__ == "__main__":
    main()
