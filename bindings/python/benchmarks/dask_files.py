"""Throughput of sarvetku.dask.smooth (files in, files out) and of one EM
iteration of sarvetku.dask.fit on 1, 2 and 4 single-threaded worker
processes against the one-machine path on one thread.

Run from the repository, after building the libraries and the helper:
    PYTHONPATH=bindings/python /usr/bin/python3 bindings/python/benchmarks/dask_files.py
Writes --files CSV files holding --sequences sequences of n = --steps rows
of a K = --states Gaussian model (simulated by the estimator) to a scratch
folder, then times, side by side in one run: smooth(client=None) (the files
one after another in this process, one thread), then smooth() on a
LocalCluster of W worker processes of one thread each on 127.0.0.1, for
each W of --workers. Each run's results are checked to be the one-machine
run's bytes. One EM iteration is timed as (fit with max_iter = 3 - fit with
max_iter = 1) / 2 on each path (the reading of the files cancels out), and
its fitted model checked to be the one-machine model's bits. Also prints the peak memory of one worker process smoothing
one partition (from its maximum resident set size). Times are noisy on a
shared machine: compare the ratios.
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import sarvetku
import sarvetku.dask


def write_files(folder, sequences, steps, states, files):
    rng = np.random.default_rng(5)
    transitions = 0.9 * np.eye(states) + 0.1 * rng.dirichlet(np.ones(states), size=states)
    transitions /= transitions.sum(axis=1, keepdims=True)
    model = sarvetku.HMM(states).set_model(np.full(states, 1.0 / states), transitions,
                                           means=np.arange(states) * 2.0,
                                           sds=np.linspace(0.8, 1.6, states))
    model.columns_ = ["x"]
    model.to_json(os.path.join(folder, "model.json"))
    import pandas
    per_file = -(-sequences // files)
    paths = []
    for number in range(files):
        count = min(per_file, sequences - number * per_file)
        if count <= 0:
            break
        x, _ = model.sample(count * steps, random_state=number, lengths=[steps] * count)
        ids = np.repeat(np.arange(number * per_file, number * per_file + count), steps)
        path = os.path.join(folder, "data-{:03d}.csv".format(number))
        pandas.DataFrame({"id": ids, "x": x[:, 0]}).to_csv(path, index=False)
        paths.append(path)
    return paths, os.path.join(folder, "model.json")


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def same_outputs(a, b, count):
    return all(filecmp.cmp(os.path.join(a, "part-{:05d}.csv".format(i)),
                           os.path.join(b, "part-{:05d}.csv".format(i)), shallow=False)
               for i in range(count))


PEAK = """
import sys
import sarvetku, sarvetku.dask, pandas
from sarvetku import _partitions, _parts_em
before = next(int(line.split()[1]) for line in open("/proc/self/status")
              if line.startswith("VmRSS:"))
model = open(sys.argv[2]).read()
if sys.argv[4] == "smooth":
    _partitions.smooth_partition(0, sys.argv[1], model, sys.argv[3], "id")
else:
    part = _parts_em.load_part(sys.argv[1], model, "id")
    _parts_em.expect_block([part], sarvetku.HMM.from_json(model)._fitted_model(), 1)
# VmHWM, not ru_maxrss: a child's ru_maxrss starts at its parent's size.
after = next(int(line.split()[1]) for line in open("/proc/self/status")
             if line.startswith("VmHWM:"))
print(before, after)
"""


def partition_memory(path, model, out, work):
    """(rows, resident kB after the imports, peak resident kB) of one process
    smoothing one partition."""
    os.makedirs(out, exist_ok=True)
    done = subprocess.run([sys.executable, "-c", PEAK, path, model, out, work], check=True,
                          capture_output=True, text=True, env=dict(os.environ))
    before, after = map(int, done.stdout.split())
    rows = sum(1 for _ in open(path)) - 1
    return rows, before, after


def iteration_seconds(paths, start, client):
    """(seconds of one EM iteration, the model after 3 iterations)."""
    one = timed(lambda: sarvetku.dask.fit(paths, start, max_iter=1, var_floor=1e-6,
                                          client=client))
    fitted = []
    three = timed(lambda: fitted.append(sarvetku.dask.fit(paths, start, max_iter=3,
                                                          var_floor=1e-6, client=client)))
    return (three - one) / 2, fitted[0]


def em_table(paths, model_path, rows, worker_counts):
    from distributed import Client, LocalCluster
    start = sarvetku.HMM.from_json(model_path)
    start.set_model(start.startprob_, start.transmat_, means=start.means_[:, 0] + 0.3,
                    sds=start.sds_ * 1.2)
    start.columns_ = ["x"]
    print("\n| one EM iteration | seconds | rows/s | speed-up | per worker |\n"
          "|---|---:|---:|---:|---:|")
    base, expected = iteration_seconds(paths, start, None)
    print("| one machine, one thread | {:.2f} | {:.3g} | 1.00 | |".format(base, rows / base))
    for workers in worker_counts:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None,
                          worker_dashboard_address=None) as cluster, Client(cluster) as client:
            client.run(lambda: __import__("sarvetku._parts_em") and __import__("pandas"))
            seconds, fitted = iteration_seconds(paths, start, client)
        assert fitted._params.tobytes() == expected._params.tobytes() and \
            fitted.transmat_.tobytes() == expected.transmat_.tobytes(), "EM bits differ"
        print("| {} worker{} | {:.2f} | {:.3g} | {:.2f} | {:.2f} |".format(
            workers, "" if workers == 1 else "s", seconds, rows / seconds, base / seconds,
            base / seconds / workers))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sequences", type=int, default=20_000)
    parser.add_argument("--steps", type=int, default=1_000)
    parser.add_argument("--states", type=int, default=4)
    parser.add_argument("--files", type=int, default=16)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--em-only", action="store_true", help="skip the smoothing runs")
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="sarvetku-dask-bench-")
    try:
        start = time.perf_counter()
        paths, model = write_files(scratch, options.sequences, options.steps, options.states,
                                   options.files)
        rows = options.sequences * options.steps
        print("{} sequences of n = {}, K = {}, in {} CSV files ({:.0f} MB); written in {:.1f} s"
              .format(options.sequences, options.steps, options.states, len(paths),
                      sum(os.path.getsize(p) for p in paths) / 1e6,
                      time.perf_counter() - start))
        workers = [int(w) for w in options.workers.split(",")]
        if not options.em_only:
            smooth_table(paths, model, rows, workers, scratch)
        em_table(paths, model, rows, workers)
        print()
        for work, doing in (("smooth", "smoothing it to a file"),
                            ("em", "reading it and running its E-step")):
            count, before, after = partition_memory(paths[0], model,
                                                    os.path.join(scratch, "mem"), work)
            print("One partition of {} rows: resident memory {:.0f} MB after the imports, peak "
                  "{:.0f} MB while {} ({:.0f} bytes a row)".format(
                      count, before / 1024, after / 1024, doing,
                      (after - before) * 1024 / count))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def smooth_table(paths, model, rows, worker_counts, scratch):
    from distributed import Client, LocalCluster
    print("\n| smoothing to files | seconds | rows/s | speed-up | per worker |\n"
          "|---|---:|---:|---:|---:|")
    local = os.path.join(scratch, "out-local")
    base = timed(lambda: sarvetku.dask.smooth(paths, model, local, threads=1))
    print("| one machine, one thread | {:.2f} | {:.3g} | 1.00 | |".format(base, rows / base))
    for workers in worker_counts:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None,
                          worker_dashboard_address=None) as cluster, Client(cluster) as client:
            # The imports (sarvetku, its libraries, pandas), not timed.
            client.run(lambda: __import__("sarvetku._partitions") and __import__("pandas"))
            out = os.path.join(scratch, "out-{}".format(workers))
            seconds = timed(lambda: sarvetku.dask.smooth(paths, model, out, client=client))
        assert same_outputs(local, out, len(paths)), "results differ from one machine"
        shutil.rmtree(out)
        print("| {} worker{} | {:.2f} | {:.3g} | {:.2f} | {:.2f} |".format(
            workers, "" if workers == 1 else "s", seconds, rows / seconds, base / seconds,
            base / seconds / workers))
    shutil.rmtree(local)


if __name__ == "__main__":
    main()
