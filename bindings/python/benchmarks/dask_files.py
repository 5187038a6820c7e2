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
run's bytes. One EM iteration is timed on the client as the median time
between iterations 1 to 1 + I (I = --iterations) of a fit, on the
one-machine path just before each cluster; the fitted model is checked to be the one-machine model's bits, and where a
cluster iteration's time goes is read from the scheduler's task records. Also prints the peak memory of one worker process smoothing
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
    block = _parts_em.load_block([sys.argv[1]], model, "id")
    _parts_em.expect_block(block, sarvetku.HMM.from_json(model)._fitted_model(), 1, 0, True)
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


def iteration_seconds(paths, start, client, iterations):
    """(seconds of one EM iteration, the model after 1 + iterations, the
    cluster's task records of that fit). An iteration is timed on the client
    from the moment it asks for its E-steps to the moment the next one does
    (the E-steps, the M-step's sums, the client's work); the first, whose
    E-steps fill fresh arrays, is left out."""
    from sarvetku import _parts_em
    asked, submit = [], _parts_em.submit_expectations

    def timed_submit(*arguments):
        asked.append(time.perf_counter())
        return submit(*arguments)
    _parts_em.submit_expectations = timed_submit
    try:
        def run():
            return sarvetku.dask.fit(paths, start, max_iter=1 + iterations, var_floor=1e-6,
                                     client=client)
        if client is None:
            fitted, records = run(), []
        else:
            from distributed import get_task_stream
            with get_task_stream(client) as stream:
                fitted = run()
            records = stream.data
    finally:
        _parts_em.submit_expectations = submit
    # The median iteration: a burst of another job's work moves it least.
    return float(np.median(np.diff(asked[1:]))), fitted, records


def spans(records, name):
    """(start, stop, worker) of every run of the tasks of function `name`, by start."""
    return sorted((part["start"], part["stop"], record["worker"]) for record in records
                  if str(record["key"]).startswith(name + "-")
                  for part in record["startstops"] if part["action"] == "compute")


def where_time_goes(records, workers):
    """Mean seconds per EM iteration on the cluster (as timed: from the
    second to the last but one): the E-steps with the M-step's first pass
    (first start to last end), the later pass after them (to the end of its
    last task; all its tasks' computing, in brackets) and the rest (the
    client's work, results and tasks on their way)."""
    steps, sums = spans(records, "expect_block"), spans(records, "block_partials")
    blocks = len({worker for _, _, worker in steps})
    count = len(sums) // blocks  # one task per block (Gaussian: one later pass)
    if count < 2:
        return None
    e_steps = tail = compute = total = 0.0
    for i in range(1, count):
        block, later = steps[i * blocks:(i + 1) * blocks], sums[i * blocks:(i + 1) * blocks]
        e_end = max(b for _, b, _ in block)
        e_steps += e_end - block[0][0]
        tail += max(b for _, b, _ in later) - e_end
        compute += sum(b - a for a, b, _ in later)
        total += steps[(i + 1) * blocks][0] - block[0][0]
    count -= 1
    return e_steps / count, tail / count, compute / count, (total - e_steps - tail) / count


def em_table(paths, model_path, rows, worker_counts, iterations):
    from distributed import Client, LocalCluster
    start = sarvetku.HMM.from_json(model_path)
    start.set_model(start.startprob_, start.transmat_, means=start.means_[:, 0] + 0.3,
                    sds=start.sds_ * 1.2)
    start.columns_ = ["x"]
    # The one-machine path is timed again just before each cluster, so that
    # each pair runs under the same load of a shared machine.
    print("\n| one EM iteration | one machine, one thread | cluster | rows/s | speed-up | "
          "per worker |\n|---|---:|---:|---:|---:|---:|")
    breakdown, expected = [], None
    for workers in worker_counts:
        base, local, _ = iteration_seconds(paths, start, None, iterations)
        expected = expected or local
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None,
                          worker_dashboard_address=None) as cluster, Client(cluster) as client:
            client.run(lambda: __import__("sarvetku._parts_em") and __import__("pandas"))
            seconds, fitted, records = iteration_seconds(paths, start, client, iterations)
            breakdown.append((workers, where_time_goes(records, workers)))
        for model in (local, fitted):
            assert model._params.tobytes() == expected._params.tobytes() and \
                model.transmat_.tobytes() == expected.transmat_.tobytes(), "EM bits differ"
        print("| {} worker{} | {:.2f} s | {:.2f} s | {:.3g} | {:.2f} | {:.2f} |".format(
            workers, "" if workers == 1 else "s", base, seconds, rows / seconds, base / seconds,
            base / seconds / workers))
    print("\n| an EM iteration on the cluster | E-steps and pass 0 | pass 1 after them "
          "(computing in all) | the rest |\n|---|---:|---:|---:|")
    for workers, parts in breakdown:
        if parts is not None:
            print("| {} worker{} | {:.3f} s | {:.3f} s ({:.3f} s) | {:.3f} s |".format(
                workers, "" if workers == 1 else "s", *parts))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sequences", type=int, default=20_000)
    parser.add_argument("--steps", type=int, default=1_000)
    parser.add_argument("--states", type=int, default=4)
    parser.add_argument("--files", type=int, default=16)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--iterations", type=int, default=5,
                        help="EM iterations timed on each path (default 5)")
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
        em_table(paths, model, rows, workers, options.iterations)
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
