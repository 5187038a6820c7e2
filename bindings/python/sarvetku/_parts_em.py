"""Baum-Welch EM over data held in parts (files read by Dask workers), with
the bits of sarvetku_fit from the same start on all the sequences, file
after file (include/sarvetku_models_batch.h):

- the parts are dealt to the workers in consecutive runs (a block per
  worker, about equal in bytes);
- each block's E-steps run where its parts live (blocks in parallel); the
  posterior weights stay there, and only the per-sequence statistics
  (log-likelihood, Tau of step 0, expected transitions: 1 + K + K^2
  doubles a sequence) travel to the client, joined per block;
- each pass of the family's M-step sums within each sequence first: every
  block works out its sequences' own sums of the pass where it lives (the
  blocks in parallel, given the totals of the passes before), and the
  client adds them in sequence order from +0.0. That is the order of the
  one-machine fit, whatever the cut into parts, so no block waits for
  another (two rounds an iteration for the Gaussian families);
- the client forms the next model and applies sarvetku_fit's rule: stop
  when the log-likelihood rises by less than tol or after max_iter
  iterations; a fall beyond 1e-9 relative returns the model before it.
"""
import math
import os
from typing import List, NamedTuple, Optional

import numpy as np

from . import _models


class LoadedPart(NamedTuple):
    path: str
    ids: list
    lengths: np.ndarray   # int32
    x: np.ndarray         # (n, columns) float64


def load_part(path, model_json, id_column):
    """A part read where it lives (kept in that worker's memory)."""
    from ._hmm import HMM
    from ._partitions import read_partition
    partition = read_partition(path, HMM.from_json(model_json), id_column)
    return LoadedPart(partition.path, partition.ids, partition.lengths, partition.x)


def expect_block(parts, model, threads, recycled=None):
    """The E-step of each of a block's parts, whose weights stay with them.
    `recycled`: the block's expectations of the iteration before, which
    nothing reads any more: their arrays take the new ones, which spares the
    kernel handing out and clearing fresh pages (a tenth of an E-step or more)."""
    recycled = recycled or [None] * len(parts)
    expectations = []
    for part, out in zip(parts, recycled):
        try:
            expectations.append(_models.expect_part(model, part.x, part.lengths, threads,
                                                    out=out))
        except ValueError as error:  # the step it names is the file's
            raise type(error)("{}: {}".format(part.path, error)) from None
    return expectations


def block_statistics(expectations):
    """What travels to the client from a block: every sequence's
    (loglik, first, transitions), joined in part order."""
    return tuple(np.concatenate([getattr(e, name) for e in expectations])
                 for name in ("loglik", "first", "transitions"))


def block_partials(parts, expectations, model, pass_, sums):
    """Each of a block's sequences' own sums of M-step pass `pass_` (given
    the totals `sums` of the passes before it), in part order."""
    return np.concatenate([
        _models.m_step_partials(model, part.x, part.lengths, expectation.gamma, pass_, sums)
        for part, expectation in zip(parts, expectations)])


def add_moments(parts, pass_, sums):
    """Continues the running sums of the data's column moments with the
    present rows (no NaN) of a block's parts, in order, each sum from +0.0
    in row order as the layer's default floors sum them: pass 0 each
    column's sum, then the count of rows; pass 1 each column's squared
    deviations about the means of pass 0. sums: [sum[C], count, squares[C]].
    (numpy's add.accumulate adds one term after another.)"""
    sums = np.array(sums, dtype=np.float64, copy=True)
    columns = (len(sums) - 1) // 2
    means = column_means(sums)
    for part in parts:
        rows = part.x[~np.isnan(part.x).any(axis=1)]
        if len(rows) == 0:
            continue
        for d in range(columns):
            if pass_ == 0:
                terms = rows[:, d]
            else:
                deviations = rows[:, d] - means[d]
                terms = deviations * deviations
            at = d if pass_ == 0 else columns + 1 + d
            sums[at] = np.add.accumulate(np.concatenate(([sums[at]], terms)))[-1]
        if pass_ == 0:
            sums[columns] += len(rows)
    return sums


def column_means(sums):
    columns, count = (len(sums) - 1) // 2, sums[(len(sums) - 1) // 2]
    return [float(sums[d]) / count if count > 0 else 0.0 for d in range(columns)]


def default_floors(family, sums):
    """The layer's default floors from the column moments: 1e-6 times each
    column's variance (Poisson: its mean), 1e-12 where that is not > 0."""
    columns, count = (len(sums) - 1) // 2, sums[(len(sums) - 1) // 2]
    if family == _models.POISSON:
        spreads = column_means(sums)
    else:
        spreads = [float(sums[columns + 1 + d]) / count if count > 0 else 0.0
                   for d in range(columns)]
    floors = [1e-6 * spread for spread in spreads]
    return np.array([floor if floor > 0.0 else 1e-12 for floor in floors])


def submit_floors(parts, model, runner):
    """The default floors' moments over the blocks in order (a future on a cluster)."""
    columns = _models.columns(model.family, model.D)
    sums = np.zeros(2 * columns + 1)
    for pass_ in range(1 if model.family == _models.POISSON else 2):
        for number, (first, last) in enumerate(runner.blocks):
            sums = runner.submit(add_moments, parts[first:last], pass_, sums, block=number)
    return sums


class Outcome(NamedTuple):
    model: _models.Model
    log_likelihood: float
    iterations: int
    converged: bool
    fell: bool
    fell_at: int
    fall: float
    history: List[float]
    sequences: int
    rows: int
    present_rows: int


def consecutive_blocks(sizes, count):
    """Cuts parts of `sizes` (in order) into at most `count` runs of about
    equal total size: [(first, last)], last exclusive, none empty. A run
    ends where its end comes closest to its share of the total."""
    count = min(count, len(sizes))
    total = float(sum(sizes))
    cuts, running = [0], 0.0
    for index in range(len(sizes) - 1):
        running += sizes[index]
        blocks_left, parts_left = count - len(cuts), len(sizes) - index - 1
        if blocks_left == 0:
            break
        if running + sizes[index + 1] / 2 > total * len(cuts) / count or \
                parts_left == blocks_left:
            cuts.append(index + 1)
    cuts.append(len(sizes))
    return list(zip(cuts, cuts[1:]))


def _file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:  # not visible from the client: count it as an average file
        return None


def file_sizes(paths):
    sizes = [_file_size(path) for path in paths]
    known = [size for size in sizes if size is not None]
    average = sum(known) / len(known) if known else 1
    return [average if size is None else size for size in sizes]


class LocalRunner:
    """The one-machine path: every task in this process, in order."""

    # The M-step's partials are worked out only once EM goes on.
    eager = False

    def __init__(self, paths):
        self.blocks = [(0, len(paths))]

    def submit(self, function, *arguments, block=None):
        return function(*arguments)

    def gather(self, values):
        return values

    def drop(self, values):
        pass


class ClusterRunner:
    """Tasks on a Dask client: part p's tasks on the worker of its block."""

    # Pass 0's partials are asked for with the E-steps, so that they run
    # while other E-steps do.
    eager = True
    # Seconds between checks that the workers holding the parts are still there.
    POLL = 1.0

    def __init__(self, client, paths):
        self.client = client
        workers = sorted(client.scheduler_info()["workers"])
        if not workers:
            raise ValueError("the Dask cluster has no workers")
        self.blocks = consecutive_blocks(file_sizes(paths), len(workers))
        self.addresses = workers[:len(self.blocks)]

    def submit(self, function, *arguments, block):
        """Runs on block `block`'s worker (only there: its parts are there)."""
        return self.client.submit(function, *arguments, pure=False,
                                  workers=[self.addresses[block]], allow_other_workers=False)

    def gather(self, values):
        """The values of `values` (futures). The tasks are pinned to their
        workers, so a worker that leaves would leave them waiting forever:
        that is an error here."""
        from distributed import wait
        futures = values if isinstance(values, list) else [values]
        while True:
            try:
                wait(futures, timeout=self.POLL)
                break
            except TimeoutError:
                present = set(self.client.scheduler_info()["workers"])
                gone = [address for address in self.addresses if address not in present]
                if gone:
                    self.drop(futures)
                    raise RuntimeError(
                        "worker {} left the cluster during the fit; the files it held are "
                        "lost: run the fit again".format(", ".join(gone))) from None
        return self.client.gather(values)

    def drop(self, values):
        if values is not None:
            self.client.cancel(values)


def submit_expectations(parts, model, threads, runner, recycled):
    """Each block's E-steps (kept where the block lives, in the arrays of
    recycled[b] when given) and statistics."""
    expectations = [runner.submit(expect_block, parts[first:last], model, threads,
                                  recycled[number], block=number)
                    for number, (first, last) in enumerate(runner.blocks)]
    statistics = [runner.submit(block_statistics, block, block=number)
                  for number, block in enumerate(expectations)]
    return expectations, statistics


def submit_partials(parts, expectations, model, pass_, sums, runner):
    """Every block's partials of pass `pass_`, the blocks side by side."""
    sums = sums.copy()  # the caller goes on adding to its own
    return [runner.submit(block_partials, parts[first:last], expectations[number], model, pass_,
                          sums, block=number)
            for number, (first, last) in enumerate(runner.blocks)]


def m_step_sums(parts, expectations, model, passes, size, runner, pending):
    """The totals of every pass: the blocks' partials (pass 0's already asked
    for when `pending` is given) added in sequence order."""
    sums = np.zeros(size)
    for pass_ in range(passes):
        if pass_ > 0 or pending is None:
            pending = submit_partials(parts, expectations, model, pass_, sums, runner)
        for partials in runner.gather(pending):
            _models.m_step_add_partials(model, pass_, partials, sums)
    return sums


def run_em(parts, start, tol, max_iter, var_floor, threads, runner):
    """EM from `start` (a checked Model) over `parts` (loaded, in file order)."""
    passes, size = _models.m_step_layout(start)
    model, previous, previous_log_likelihood = start, None, -math.inf
    history, converged = [], False
    expectations = [None] * len(runner.blocks)
    for iteration in range(max_iter + 1):
        # Every reader of the last iteration's expectations is done: the client
        # holds the sums that the last of them made.
        expectations, statistics = submit_expectations(parts, model, threads, runner,
                                                       expectations)
        # Pass 0's partials are asked for with the E-steps (dropped when EM
        # stops here); the passes after it need the totals before them.
        pending = submit_partials(parts, expectations, model, 0, np.zeros(size), runner) \
            if runner.eager and iteration < max_iter else None
        blocks = runner.gather(statistics)
        log_likelihood = 0.0
        for loglik, _, _ in blocks:
            for value in loglik.tolist():
                log_likelihood += value
        if iteration > 0:
            rise = log_likelihood - previous_log_likelihood
            rounding = 1e-9 * max(1.0, abs(previous_log_likelihood))
            if rise < -rounding or math.isnan(log_likelihood):
                runner.drop(pending)
                return history, (previous, previous_log_likelihood, iteration - 1, False, True,
                                 iteration, -rise)
            history.append(log_likelihood)
            converged = rise < tol
        else:
            history.append(log_likelihood)
        if converged or iteration == max_iter:
            runner.drop(pending)
            return history, (model, log_likelihood, iteration, converged, False, 0, 0.0)
        sums = m_step_sums(parts, expectations, model, passes, size, runner, pending)
        first = np.concatenate([block[1] for block in blocks])
        moves = np.concatenate([block[2] for block in blocks])
        previous, previous_log_likelihood = model, log_likelihood
        model = _models.m_step(model, first, moves, sums, var_floor)
    raise AssertionError("unreachable: the loop returns at max_iter")


def fit_parts(paths, start_json, id_column, tol, max_iter, var_floor, threads, client):
    """Loads the parts where they live, runs EM and returns an Outcome.
    var_floor None: the layer's default floors, from all the parts' rows."""
    from ._hmm import HMM
    start = HMM.from_json(start_json)._fitted_model()
    runner = LocalRunner(paths) if client is None else ClusterRunner(client, paths)
    parts = [None] * len(paths)
    for number, (first, last) in enumerate(runner.blocks):
        for p in range(first, last):
            parts[p] = runner.submit(load_part, paths[p], start_json, id_column, block=number)
    shapes = runner.gather([runner.submit(_shape, parts[p], block=number)
                            for number, (first, last) in enumerate(runner.blocks)
                            for p in range(first, last)])
    if var_floor is None:
        var_floor = default_floors(start.family, runner.gather(submit_floors(parts, start,
                                                                             runner)))
    history, (model, log_likelihood, iterations, converged, fell, fell_at, fall) = run_em(
        parts, start, tol, max_iter, var_floor, threads, runner)
    return Outcome(model, log_likelihood, iterations, converged, fell, fell_at, fall, history,
                   sum(s[0] for s in shapes), sum(s[1] for s in shapes),
                   sum(s[2] for s in shapes))


def _shape(part):
    present = int(np.count_nonzero(~np.isnan(part.x).any(axis=1)))
    return len(part.lengths), int(part.x.shape[0]), present
