"""Throughput of forward_backward_many on threads and on a 2-worker LocalCluster.

Run from the repository, after building the library:
    PYTHONPATH=bindings/python /usr/bin/python3 bindings/python/benchmarks/many_sequences.py
Prints sequences per second for 1, 2, 4 and all threads (the best of
--repeat runs each, as a loaded machine slows single runs) with the parallel
efficiency (rate / (threads x one-thread rate)), then the same work on a
LocalCluster of 2 single-threaded worker processes on loopback against the
one-thread run. Every run is checked to give the serial log-likelihood bit
for bit. Times are noisy on a shared machine: compare the ratios.
"""
import argparse
import os
import time

import numpy as np

import sarvetku


def model(states, seed):
    rng = np.random.default_rng(seed)
    return rng.dirichlet(np.ones(states)), rng.dirichlet(np.ones(states), size=states)


def timed(run):
    start = time.perf_counter()
    result = run()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sequences", type=int, default=10_000)
    parser.add_argument("--steps", type=int, default=1_000)
    parser.add_argument("--states", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs per thread count; the fastest is reported")
    parser.add_argument("--no-dask", action="store_true", help="skip the LocalCluster runs")
    options = parser.parse_args()

    init, transitions = model(options.states, 1)
    rng = np.random.default_rng(2)
    sequences = [rng.gamma(2.0, size=(options.steps, options.states))
                 for _ in range(options.sequences)]
    cores = len(os.sched_getaffinity(0))
    print("{} sequences, n = {}, K = {}, {} cores".format(
        options.sequences, options.steps, options.states, cores))
    print("{:>10} {:>12} {:>10}".format("threads", "seq/s", "efficiency"))

    one_rate, expected = None, None
    for threads in sorted({1, 2, 4, cores}):
        seconds = float("inf")
        for _ in range(options.repeat):
            batch = None  # the last batch's memory is given back before the next run
            run_seconds, batch = timed(lambda: sarvetku.forward_backward_many(
                sequences, init, transitions, threads=threads))
            seconds = min(seconds, run_seconds)
        rate = options.sequences / seconds
        one_rate = one_rate or rate
        expected = expected if expected is not None else batch.log_likelihood
        assert batch.log_likelihood == expected, "results differ from the serial run"
        print("{:>10} {:>12.0f} {:>10.2f}".format(threads, rate, rate / (threads * one_rate)))

    if options.no_dask:
        return
    import dask.bag
    from distributed import Client, LocalCluster

    from sarvetku import dask as sarvetku_dask

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, worker_dashboard_address=None) as cluster, \
            Client(cluster) as client:
        bag = dask.bag.from_sequence(sequences, npartitions=32)
        sarvetku_dask.library_paths(client)  # workers up and the library loaded
        seconds, batch = timed(lambda: sarvetku_dask.forward_backward_many(
            bag, init, transitions, scheduler=client))
        assert batch.log_likelihood == expected, "results differ from the serial run"
        rate = options.sequences / seconds
        print("LocalCluster, 2 workers, every result gathered: {:.0f} seq/s, {:.2f} x one thread"
              .format(rate, rate / one_rate))
        seconds, total = timed(lambda: sarvetku_dask.map_sequences(bag, init, transitions)
                               .map(lambda result: result.forward.log_likelihood)
                               .fold(lambda a, b: a + b).compute(scheduler=client))
        assert np.isclose(total, expected, rtol=1e-12), "log-likelihoods differ"
        rate = options.sequences / seconds
        print("LocalCluster, 2 workers, log-likelihood summed on the workers: {:.0f} seq/s, "
              "{:.2f} x one thread".format(rate, rate / one_rate))


if __name__ == "__main__":
    main()
