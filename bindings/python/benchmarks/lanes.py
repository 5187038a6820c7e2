"""forward_backward_many on one thread with the modelling layer's lanes and without.

Run from the repository, after building the libraries:
    PYTHONPATH=bindings/python /usr/bin/python3 bindings/python/benchmarks/lanes.py
For each K, runs the same batch alternately through the lanes (several
sequences side by side in the lanes of a vector) and one sequence at a
time (the helper's own loop, as with more than LANE_STATES states), the
best of --repeat runs each after one untimed run each, and prints both
times and their ratio. Every
output bit of the two is compared. Times are noisy on a shared machine:
compare the ratios, measured side by side in one run.
"""
import argparse
import time

import numpy as np

import sarvetku
from sarvetku import _batch


def batch(sequences, init, transitions, lanes):
    _batch.LANE_STATES, kept = (_batch.LANE_STATES if lanes else 0), _batch.LANE_STATES
    try:
        start = time.perf_counter()
        result = sarvetku.forward_backward_many(sequences, init, transitions, threads=1)
        return time.perf_counter() - start, result
    finally:
        _batch.LANE_STATES = kept


def output_bits(result):
    arrays = []
    for sequence in result.sequences:
        arrays.extend([*sequence.forward[:3], *sequence.backward])
    return np.concatenate([np.ravel(a, order="F") for a in arrays]).view(np.uint64)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sequences", type=int, default=10_000)
    parser.add_argument("--steps", type=int, default=1_000)
    parser.add_argument("--states", type=int, nargs="+", default=[2, 3, 4])
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs each way; the fastest is reported")
    options = parser.parse_args()
    print("{} sequences, n = {}, one thread".format(options.sequences, options.steps))
    for K in options.states:
        rng = np.random.default_rng(K)
        init = rng.dirichlet(np.ones(K))
        transitions = rng.dirichlet(np.ones(K), size=K)
        sequences = [rng.gamma(2.0, size=(options.steps, K)) for _ in range(options.sequences)]
        best = {True: float("inf"), False: float("inf")}
        bits = {}
        for lanes in (True, False):  # untimed: the process's first big batch pays extra
            batch(sequences, init, transitions, lanes)
        for _ in range(options.repeat):
            for lanes in (True, False):
                result = None  # the last batch's memory is given back before the next run
                seconds, result = batch(sequences, init, transitions, lanes)
                best[lanes] = min(best[lanes], seconds)
                bits[lanes] = output_bits(result)
        same = np.array_equal(bits[True], bits[False])
        print("K = {}: lanes {:.3f} s, one at a time {:.3f} s, ratio {:.2f}, {}".format(
            K, best[True], best[False], best[False] / best[True],
            "same bits" if same else "BITS DIFFER"))
        if not same:
            raise SystemExit(1)


if __name__ == "__main__":
    main()
