#!/usr/bin/python3
"""Times Sarvetku's Forward + Backward against its peers on identical inputs,
in one process and one run, and writes the figures to bench/RESULTS.md.

Peers: statsmodels' Cython Hamilton filter + Kim smoother (log space), a
vectorised NumPy implementation of the same recursions, and the reference
composition of Sarvetku's own inner steps (from the helper library
libsarvetku_reference_entries.so built in bench/). Every peer must agree with
Sarvetku to 1e-10 relative (the reference bit for bit) before anything is
timed. The figures of record are the ratios of median times, peer over
Sarvetku; the bound of the CPU comes from the sarvetku_cpu_bound
microbenchmark. Both libraries are loaded with ctypes directly.
"""
import argparse
import ctypes
import datetime
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import time

import numpy as np
import statsmodels
from statsmodels.tsa.regime_switching.markov_switching import (
    cy_hamilton_filter_log, cy_kim_smoother_log)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOUBLES = np.ctypeslib.ndpointer(dtype=np.float64, flags="C_CONTIGUOUS")
INT = ctypes.POINTER(ctypes.c_int32)

# Goals at n = 1e6 (ratios peer / Sarvetku, at least).
GOAL_STATSMODELS = {2: 8, 4: 12, 8: 20, 16: 20, 64: 15}
GOAL_NUMPY = 4
GOAL_REFERENCE = {2: 10, 3: 10, 4: 10}
GOAL_BOUND = 2
GOAL_TARGET_BOUND = 1.5  # every Highway target, Forward + Backward at n = 1e5


def load_entries(path, forward, backward):
    lib = ctypes.CDLL(path)
    f = getattr(lib, forward)
    f.argtypes = [DOUBLES, DOUBLES, DOUBLES, DOUBLES, INT, INT, INT, DOUBLES, DOUBLES, DOUBLES]
    f.restype = None
    b = getattr(lib, backward)
    b.argtypes = [DOUBLES, DOUBLES, INT, INT, DOUBLES, DOUBLES]
    b.restype = None
    return f, b


class Model:
    """A seeded model: positive emission weights, stochastic transitions, a
    pre-initial vector `pre` with Init = pre . Pi (statsmodels pushes its
    initial vector through one transition before step 0), and ParamB with
    the logs of Init and Pi and neutral factor rows."""

    def __init__(self, n, K, seed):
        rng = np.random.default_rng(seed)
        self.n, self.K, self.P = n, K, K + 5
        self.Phi = rng.uniform(0.05, 1.0, size=(n, K))
        Pi = rng.uniform(0.05, 1.0, size=(K, K))
        self.Pi = Pi / Pi.sum(axis=1, keepdims=True)
        pre = rng.uniform(0.05, 1.0, size=K)
        self.pre = pre / pre.sum()
        self.Init = self.pre @ self.Pi
        B = np.zeros((self.P, K))
        B[0] = np.log(self.Init)
        B[1:K + 1] = np.log(self.Pi)
        B[self.P - 4] = 1.0  # D; Q, C and L stay 0: every factor is 1
        self.ParamB = np.ascontiguousarray(B.ravel())
        # Column-major host layout: element (t, k) at t + k*n.
        self.PhiHost = np.ascontiguousarray(self.Phi.T.ravel())
        self.PiHost = np.ascontiguousarray(self.Pi.T.ravel())


class HostCall:
    """Forward then Backward through the host entries, as a host calls them:
    Backward gets the Pi that Forward left (exp of the logs in ParamB). The
    host's arrays are allocated once, outside the timed calls."""

    def __init__(self, entries, m):
        self.forward, self.backward = entries
        self.m = m
        self.sizes = ctypes.c_int32(m.n), ctypes.c_int32(m.K), ctypes.c_int32(m.P)
        self.F, self.Tau, self.G = (np.zeros(m.n * m.K) for _ in range(3))
        self.InvScale, self.InvScaleB = np.zeros(m.n), np.zeros(m.n)
        self.Init, self.Pi = m.Init.copy(), m.PiHost.copy()

    def __call__(self):
        m, (n, K, P) = self.m, self.sizes
        self.Init[:], self.Pi[:] = m.Init, m.PiHost
        self.forward(m.PhiHost, self.Init, self.Pi, m.ParamB, n, K, P, self.F, self.InvScale,
                     self.InvScaleB)
        self.backward(self.F, self.Pi, n, K, self.Tau, self.G)

    def results(self):
        as_rows = lambda v: v.reshape(self.m.K, self.m.n).T
        return {"F": as_rows(self.F), "InvScale": self.InvScale, "Tau": as_rows(self.Tau),
                "G": as_rows(self.G)}


def run_host(entries, m):
    call = HostCall(entries, m)
    call()
    return call.results()


def run_statsmodels(m, loglik):
    transition = np.ascontiguousarray(m.Pi.T)[:, :, None]  # [i, j]: from j to i
    out = cy_hamilton_filter_log(m.pre, transition, loglik, 0)
    smoothed = cy_kim_smoother_log(transition, out[4], out[5])[1]
    return {"F": out[0].T, "InvScale": np.exp(-out[2]), "Tau": smoothed.T, "G": out[1].T}


def run_numpy(m):
    """The same recursions, vectorised over states per step with NumPy. The
    smoother shares the quotient Tau[t+1][j] / G[t+1][j] over k, which the
    exact library may not do (it divides each product on its own)."""
    Phi, Pi, n, K = m.Phi, m.Pi, m.n, m.K
    F = np.empty((n, K))
    InvScale = np.empty(n)
    w = m.Init * Phi[0]
    s = w.sum()
    F[0], InvScale[0] = w / s, 1.0 / s
    for t in range(1, n):
        w = (F[t - 1] @ Pi) * Phi[t]
        s = w.sum()
        F[t], InvScale[t] = w / s, 1.0 / s
    G = np.zeros((n, K))
    G[1:] = F[:-1] @ Pi
    Tau = np.empty((n, K))
    Tau[-1] = F[-1]
    ratio = np.zeros(K)
    for t in range(n - 2, -1, -1):
        g, nxt = G[t + 1], Tau[t + 1]
        np.divide(nxt, g, out=ratio, where=(g != 0) | (nxt != 0))
        Tau[t] = (Pi @ ratio) * F[t]
    return {"F": F, "InvScale": InvScale, "Tau": Tau, "G": G}


def check_agreement(name, ours, theirs, exact=False):
    for key in ("F", "InvScale", "Tau", "G"):
        a, b = ours[key], theirs[key]
        if key == "G":  # row 0 is 0 by definition here, the prior elsewhere
            a, b = a[1:], b[1:]
        if exact:
            ok = np.array_equal(a.view(np.uint64), np.ascontiguousarray(b).view(np.uint64))
        else:
            ok = np.allclose(b, a, rtol=1e-10, atol=0.0)
        if not ok:
            worst = np.max(np.abs(b - a) / np.abs(a))
            sys.exit(f"{name} disagrees with Sarvetku on {key} (worst relative {worst:.3g})")


def median_ns_per_step(run, n, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e9 / n


def cpu_bound(measured, K, target=None):
    """ns per step of Forward + Backward that this CPU cannot beat: per pass
    the longest of the step-to-step dependency chain, the time the vector
    units need for the step's multiplies, adds and divides (separate units),
    and the time to stream the step's share of the host arrays. The vector
    figures are those of `target` (a Highway target name), by default of the
    widest target the CPU runs."""
    la, lm, ld = measured["add_latency_ns"], measured["mul_latency_ns"], measured["div_latency_ns"]
    vector = measured["targets"][target] if target else measured
    tm, ta, td = vector["vector_mul_ns"], vector["vector_add_ns"], vector["vector_div_ns"]
    v = math.ceil(K / vector["lanes"])
    # Forward: the InvScaleB chain (mass, three products, sum, reciprocal,
    # product); work: three mass sums of K terms, weights and normalising.
    forward_chain = lm + K * la + 3 * lm + K * la + ld + lm
    forward_work = max((3 * K + 7) * v * tm, 3 * K * v * ta, v * td)
    # Backward: Tau's chain (product, quotient, sum of K terms, product);
    # work: the prediction sums and K quotients per state.
    backward_chain = lm + ld + K * la + lm
    backward_work = max((2 * K + 1) * v * tm, 2 * K * v * ta, K * v * td)
    # Host arrays: Forward reads Phi and writes F, InvScale and InvScaleB;
    # Backward reads F and writes Tau and G (bytes per step over the copy rate).
    bandwidth = measured["copy_bytes_per_ns"]
    forward_memory = (2 * K + 2) * 8 / bandwidth
    backward_memory = 3 * K * 8 / bandwidth
    return (max(forward_chain, forward_work, forward_memory) +
            max(backward_chain, backward_work, backward_memory))


def growth_exponent(xs, ys):
    return float(np.polyfit(np.log(xs), np.log(ys), 1)[0])


def machine_description(measured):
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return (f"{model}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}; "
            f"Highway target {measured['target']} ({measured['lanes']} doubles per vector); "
            f"Python {platform.python_version()}, NumPy {np.__version__}, "
            f"statsmodels {statsmodels.__version__}")


def parse_sizes(text):
    sizes = []
    for item in text.split(","):
        K, n = item.split(":")
        sizes.append((int(K), int(float(n))))
    return sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"),
                        help="build tree configured with -DSARVETKU_BUILD_BENCH=ON")
    parser.add_argument("--sizes", default="2:1e6,3:1e6,4:1e6,8:1e6,16:1e6,64:1e5",
                        help="comma-separated K:n pairs for the comparison table")
    parser.add_argument("--repeats", type=int, default=7,
                        help="timed runs of Sarvetku and the reference per size")
    parser.add_argument("--peer-repeats", type=int, default=3,
                        help="timed runs of statsmodels and NumPy per size")
    parser.add_argument("--growth-K", type=int, default=4, help="K of the growth-in-n fit")
    parser.add_argument("--growth-n", type=int, default=10000, help="n of the growth-in-K fit")
    parser.add_argument("--target-sizes", default="2,3,4,8,16,64,256",
                        help="K values of the per-target table (Google Benchmark, n = 1e5)")
    parser.add_argument("--target-repetitions", type=int, default=3,
                        help="runs of each per-target entry; the table keeps the best")
    parser.add_argument("--output", default=os.path.join(ROOT, "bench", "RESULTS.md"),
                        help="where to write the results (- for none)")
    args = parser.parse_args()

    library = load_entries(os.path.join(args.build, "src", "libSarvetku.so"),
                           "Forward", "Backward")
    reference = load_entries(os.path.join(args.build, "bench",
                                          "libsarvetku_reference_entries.so"),
                             "ReferenceForward", "ReferenceBackward")
    measured = json.loads(subprocess.run(
        [os.path.join(args.build, "bench", "sarvetku_cpu_bound")],
        check=True, capture_output=True, text=True).stdout)

    rows = []
    for K, n in parse_sizes(args.sizes):
        m = Model(n, K, seed=1000 + K)
        loglik = np.ascontiguousarray(np.log(m.Phi.T))  # statsmodels' input form
        ours_call, reference_call = HostCall(library, m), HostCall(reference, m)
        ours_call()
        reference_call()
        ours = ours_call.results()
        check_agreement("reference composition", ours, reference_call.results(), exact=True)
        check_agreement("statsmodels", ours, run_statsmodels(m, loglik))
        check_agreement("NumPy", ours, run_numpy(m))
        row = {
            "K": K, "n": n,
            "sarvetku": median_ns_per_step(ours_call, n, args.repeats),
            "reference": median_ns_per_step(reference_call, n, args.repeats),
            "statsmodels": median_ns_per_step(lambda: run_statsmodels(m, loglik), n,
                                              args.peer_repeats),
            "numpy": median_ns_per_step(lambda: run_numpy(m), n, args.peer_repeats),
            "bound": cpu_bound(measured, K),
        }
        rows.append(row)
        print(f"K={K:4d} n={n:8d}  Sarvetku {row['sarvetku']:10.1f} ns/step  "
              f"statsmodels x{row['statsmodels'] / row['sarvetku']:7.1f}  "
              f"NumPy x{row['numpy'] / row['sarvetku']:7.1f}  "
              f"reference x{row['reference'] / row['sarvetku']:6.1f}  "
              f"bound {row['bound']:9.1f} ns (x{row['sarvetku'] / row['bound']:.2f})", flush=True)

    growth_ns = [10**4, 10**5, 10**6]
    time_n = [median_ns_per_step(HostCall(library, Model(n, args.growth_K, 7)), 1, 5)
              for n in growth_ns]
    growth_Ks = [16, 64, 256]
    time_K = [median_ns_per_step(HostCall(library, Model(args.growth_n, K, 7)), 1, 3)
              for K in growth_Ks]
    exponent_n = growth_exponent(growth_ns, time_n)
    exponent_K = growth_exponent(growth_Ks, time_K)
    print(f"growth: time ~ n^{exponent_n:.3f} (K={args.growth_K}), "
          f"~ K^{exponent_K:.3f} between K=16 and 256 (n={args.growth_n})")

    targets = per_target_times(args.build, args.target_sizes, args.target_repetitions)
    for name, times in targets.items():
        print(f"{name:8s} " + "  ".join(
            f"K={K}: {t:.1f} (x{t / cpu_bound(measured, K, name):.2f})" for K, t in times.items()) +
            " ns/step (x bound)")

    if args.output != "-":
        write_results(args, measured, rows, (growth_ns, time_n, exponent_n),
                      (growth_Ks, time_K, exponent_K), targets)


def per_target_times(build, sizes, repetitions):
    """ns per step of Forward + Backward on every Highway target this CPU
    runs, from the Google Benchmark binary at n = 1e5: {target: {K: ns}}.
    Each entry is the best of `repetitions` (the bound's figures are best-of
    too, so that a machine shared with other work compares like with like)."""
    pattern = "^ForwardBackward/[A-Z0-9_]+/n:100000/K:(" + sizes.replace(",", "|") + ")/"
    report = json.loads(subprocess.run(
        [os.path.join(build, "bench", "sarvetku_bench"), "--benchmark_filter=" + pattern,
         "--benchmark_format=json", f"--benchmark_repetitions={repetitions}"],
        check=True, capture_output=True, text=True).stdout)
    times = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration":
            continue
        parts = entry["name"].split("/")
        K = int(parts[3].split(":")[1])
        per_target = times.setdefault(parts[1], {})
        per_target[K] = min(entry["ns_per_step"], per_target.get(K, math.inf))
    return times


def met(value, goal):
    return "yes" if value >= goal else "**no**"


def write_results(args, measured, rows, growth_n, growth_K, targets):
    command = "/usr/bin/python3 bench/compare.py " + " ".join(
        a for a in sys.argv[1:])
    lines = [
        "# Benchmark results",
        "",
        "Written by `bench/compare.py`; the ratios are the figures of record (absolute",
        "times move with the machine and its load). Each entry is the median of one run:",
        f"{args.repeats} timed calls of Sarvetku and the reference, {args.peer_repeats} of",
        "statsmodels and NumPy, all in one process on identical inputs that agree to",
        "1e-10 relative (the reference bit for bit) before anything is timed.",
        "",
        f"- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"- Machine: {machine_description(measured)}",
        f"- Command: `{command.strip()}` (after building as in",
        "  docs/performance.md)",
        "- Sarvetku: `Forward` + `Backward` through the host entries (three forward",
        "  recursions, `F`, `InvScale` and `InvScaleB`, then `G` and `Tau`);",
        "  statsmodels: `cy_hamilton_filter_log` + `cy_kim_smoother_log`; NumPy: the same",
        "  recursions vectorised over states (`bench/compare.py`); reference: the",
        "  composition of the inner steps (`reference/*_reference.cpp`).",
        "",
        "## ns per time step and ratios (peer / Sarvetku)",
        "",
        "| K | n | Sarvetku ns/step | statsmodels | NumPy | reference | CPU bound ns/step | Sarvetku / bound |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for r in rows:
        s = r["sarvetku"]
        lines.append(
            f"| {r['K']} | {r['n']:.0e} | {s:.1f} | {r['statsmodels'] / s:.1f}× "
            f"({r['statsmodels']:.0f}) | {r['numpy'] / s:.1f}× ({r['numpy']:.0f}) | "
            f"{r['reference'] / s:.1f}× ({r['reference']:.0f}) | {r['bound']:.1f} | "
            f"{s / r['bound']:.2f} |")
    lines += ["", "Peer columns: ratio (peer ns/step).", "", "## Goals", "",
              "| K | n | vs statsmodels | vs NumPy (≥ 4×) | vs reference | within 2× of bound |",
              "|---|---|---|---|---|---|"]
    for r in rows:
        s = r["sarvetku"]
        sm_goal = GOAL_STATSMODELS.get(r["K"])
        ref_goal = GOAL_REFERENCE.get(r["K"])
        sm = (f"{r['statsmodels'] / s:.1f}× (goal {sm_goal}×: {met(r['statsmodels'] / s, sm_goal)})"
              if sm_goal else f"{r['statsmodels'] / s:.1f}× (no goal)")
        ref = (f"{r['reference'] / s:.1f}× (goal {ref_goal}×: {met(r['reference'] / s, ref_goal)})"
               if ref_goal else f"{r['reference'] / s:.1f}× (no goal)")
        bound_ok = "yes" if s <= GOAL_BOUND * r["bound"] else "**no**"
        lines.append(f"| {r['K']} | {r['n']:.0e} | {sm} | {r['numpy'] / s:.1f}× "
                     f"({met(r['numpy'] / s, GOAL_NUMPY)}) | {ref} | {s / r['bound']:.2f} ({bound_ok}) |")
    ns, tn, en = growth_n
    Ks, tK, eK = growth_K
    lines += [
        "", "## Growth", "",
        f"- In n (K = {args.growth_K}, n = " + ", ".join(f"{n:.0e}" for n in ns) + "): time ∝ n^"
        f"{en:.3f} (goal 1.00 ± 0.05); ms per call " + ", ".join(f"{t / 1e6:.2f}" for t in tn) + ".",
        f"- In K (n = {args.growth_n}, K = " + ", ".join(str(k) for k in Ks) + "): time ∝ K^"
        f"{eK:.3f} (goal ≤ 2.1); ms per call " + ", ".join(f"{t / 1e6:.2f}" for t in tK) + ".",
        "", "## Highway targets", "",
        "Google Benchmark (`sarvetku_bench`), `Forward` + `Backward` at n = 1e5, ns per step",
        f"(best of {args.target_repetitions} runs in one process),",
        "each target forced in turn (every one gives the same bits), beside the CPU bound",
        "of that target (its own lanes and vector throughputs, below) and the ratio;",
        f"goal: within {GOAL_TARGET_BOUND}× of the bound:", "",
        "| target | K | ns/step | bound ns/step | ratio | within goal |",
        "|---|---|---|---|---|---|",
    ] + [
        f"| {name} | {K} | {t:.1f} | {cpu_bound(measured, K, name):.1f} | "
        f"{t / cpu_bound(measured, K, name):.2f} | "
        f"{'yes' if t <= GOAL_TARGET_BOUND * cpu_bound(measured, K, name) else '**no**'} |"
        for name, times in targets.items() for K, t in times.items()
    ] + [
        "", "## CPU bound", "",
        "From `sarvetku_cpu_bound` (ns): " + ", ".join(
            f"{k} {v}" for k, v in measured.items() if k not in ("target", "lanes", "targets")) +
        "; per target (lanes, vector multiply, add, divide): " + "; ".join(
            f"{name} {t['lanes']}, {t['vector_mul_ns']}, {t['vector_add_ns']}, {t['vector_div_ns']}"
            for name, t in measured["targets"].items()) + ".",
        "Bound per step = for each pass the longer of its step-to-step dependency chain",
        "(Forward: the `InvScaleB` recursion, 5 multiplies + 2K adds + 1 divide; Backward:",
        "2 multiplies + 1 divide + K adds) and the time its vector multiplies, adds and",
        "divides need on their units (Forward 3K² products and sums, Backward 2K²",
        "products, K² sums of quotients and K² true divisions, in vectors of the lane count",
        "of the target),",
        "or, if longer, the time to stream its host arrays at the copy rate (Forward",
        "(2K + 2)·8 bytes per step, Backward 3K·8).",
        "",
    ]
    with open(args.output, "w") as out:
        out.write("\n".join(lines))
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
