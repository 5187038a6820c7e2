"""Baum-Welch EM over data held in parts (files read by Dask workers), with
the bits of sarvetku_fit from the same start on all the sequences, file
after file (include/sarvetku_models_batch.h):

- the parts are dealt to the workers in consecutive runs (a block per
  worker, about equal in bytes), each read once and kept where it lives;
- per iteration one task a block runs its parts' E-steps and, piece by
  piece while the weights are still in the cache, the sequences' own sums
  of the family's first M-step pass; the posterior weights stay with the
  block, and only the per-sequence statistics (log-likelihood, Tau of step
  0, expected transitions: 1 + K + K^2 doubles a sequence) and those sums
  travel to the client;
- each later pass (given the totals of the passes before it) is one more
  task a block, the blocks side by side. The client adds every sequence's
  sums in sequence order from +0.0: the order of the one-machine fit,
  whatever the cut into parts, so no block waits for another (two rounds
  an iteration for the Gaussian families);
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


class Block:
    """A worker's run of parts, read where it lives and kept there, with the
    E-step's expectations of the latest iteration (read by that iteration's
    later M-step passes, then overwritten by the next E-step: fresh arrays
    would cost the kernel's clearing of their pages, a tenth of an E-step)."""

    def __init__(self, parts):
        self.parts = parts
        self.expectations = [None] * len(parts)
        self.iteration = None
        self.memory = None  # the E-step's scratch, made where the block lives

    def __sizeof__(self):
        """Bytes of its arrays, for Dask's account of a worker's memory."""
        arrays = [a for part in self.parts for a in (part.x, part.lengths)] + [
            a for expectation in self.expectations if expectation is not None
            for a in expectation]
        return object.__sizeof__(self) + sum(a.nbytes for a in arrays)


def load_block(paths, model_json, id_column):
    return Block([load_part(path, model_json, id_column) for path in paths])


# Rows of one piece of a part's E-step and first M-step pass: the weights
# of a piece (32 bytes a row at K = 4) still sit in the cache when the pass
# reads them.
PIECE_ROWS = 1 << 15


def pieces(lengths, rows):
    """[(first sequence, last sequence, first row, last row)] of whole
    sequences of about `rows` rows each, in order (last ones exclusive)."""
    cuts, first_sequence, first_row, row = [], 0, 0, 0
    for index, length in enumerate(lengths.tolist()):
        row += length
        if row - first_row >= rows or index == len(lengths) - 1:
            cuts.append((first_sequence, index + 1, first_row, row))
            first_sequence, first_row = index + 1, row
    return cuts


def _expect_and_first_pass(model, part, threads, out, first_pass, size, memory):
    """One part's E-step into `out` (or new arrays) and, when `first_pass`,
    its sequences' sums of M-step pass 0, piece by piece. Each sequence's
    values are its own whatever the cut, so the bits are those of one call
    on the whole part; an error is that call's, with the whole part's row
    numbers."""
    out = out or _models.PartExpectation(*(np.empty(shape) for shape in (
        (len(part.x), model.K), (len(part.lengths),), (len(part.lengths), model.K),
        (len(part.lengths), model.K, model.K))))
    # Several threads share out whole sequences of one call: a piece each
    # would leave them idle.
    cuts = pieces(part.lengths, PIECE_ROWS) if threads == 1 else [
        (0, len(part.lengths), 0, len(part.x))]
    partials = []
    try:
        for first, last, first_row, last_row in cuts:
            x, lengths = part.x[first_row:last_row], part.lengths[first:last]
            view = _models.PartExpectation(out.gamma[first_row:last_row], out.loglik[first:last],
                                           out.first[first:last], out.transitions[first:last])
            _models.expect_part(model, x, lengths, threads, out=view, memory=memory)
            if first_pass:
                partials.append(_models.m_step_partials(model, x, lengths, view.gamma, 0,
                                                        np.zeros(size)))
    except ValueError:
        # The same refusal by one call on the whole part, which numbers the rows.
        _models.expect_part(model, part.x, part.lengths, threads, memory=memory)
        _models.m_step_partials(model, part.x, part.lengths, out.gamma, 0, np.zeros(size))
        raise
    return out, (np.concatenate(partials) if first_pass else None)


def expect_block(block, model, threads, iteration, first_pass):
    """The E-step of each of a block's parts, kept with the block, and what
    travels to the client: every sequence's (loglik, first, transitions)
    and, when `first_pass`, its sums of M-step pass 0, joined in part order."""
    size = _models.m_step_layout(model)[1]
    expectations, partials = [], []
    block.iteration = None
    if block.memory is None:
        block.memory = _models.ExpectMemory()
    for part, out in zip(block.parts, block.expectations):
        try:
            expectation, sums = _expect_and_first_pass(model, part, threads, out, first_pass,
                                                       size, block.memory)
        except ValueError as error:  # the step it names is the file's
            raise type(error)("{}: {}".format(part.path, error)) from None
        expectations.append(expectation)
        partials.append(sums)
    block.expectations, block.iteration = expectations, iteration
    statistics = tuple(np.concatenate([getattr(e, name) for e in expectations])
                       for name in ("loglik", "first", "transitions"))
    return statistics, (np.concatenate(partials) if first_pass else None)


def block_partials(block, model, iteration, pass_, sums):
    """Each of a block's sequences' own sums of M-step pass `pass_` (given
    the totals `sums` of the passes before it), in part order, from the
    expectations of E-step `iteration`."""
    if block.iteration != iteration:
        raise RuntimeError("the E-step of iteration {} is not held with these files (a worker "
                           "restarted?): run the fit again".format(iteration))
    return np.concatenate([
        _models.m_step_partials(model, part.x, part.lengths, expectation.gamma, pass_, sums)
        for part, expectation in zip(block.parts, block.expectations)])


def add_moments(block, pass_, sums):
    """Continues the running sums of the data's column moments with the
    present rows (no NaN) of a block's parts, in order, each sum from +0.0
    in row order as the layer's default floors sum them: pass 0 each
    column's sum, then the count of rows; pass 1 each column's squared
    deviations about the means of pass 0. sums: [sum[C], count, squares[C]].
    (numpy's add.accumulate adds one term after another.)"""
    sums = np.array(sums, dtype=np.float64, copy=True)
    columns = (len(sums) - 1) // 2
    means = column_means(sums)
    for part in block.parts:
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


def submit_floors(blocks, model, runner):
    """The default floors' moments over the blocks in order (a future on a cluster)."""
    columns = _models.columns(model.family, model.D)
    sums = np.zeros(2 * columns + 1)
    for pass_ in range(1 if model.family == _models.POISSON else 2):
        for number, block in enumerate(blocks):
            sums = runner.submit(add_moments, block, pass_, sums, block=number)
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

    def __init__(self, paths):
        self.blocks = [(0, len(paths))]

    def submit(self, function, *arguments, block=None):
        return function(*arguments)

    def submit_blocks(self, function, blocks, *arguments):
        return [function(block, *arguments) for block in blocks]

    def gather(self, values):
        return values


class _OnBlock:
    """function(block, *arguments) as a task on the block's future."""

    def __init__(self, function, arguments):
        self.function, self.arguments = function, arguments

    def __call__(self, block):
        return self.function(block, *self.arguments)


class ClusterRunner:
    """Tasks on a Dask client: a block's tasks on its worker."""

    # Seconds between checks that the workers holding the parts are still there.
    POLL = 1.0

    def __init__(self, client, paths):
        self.client = client
        self.last_round = []
        workers = sorted(client.scheduler_info()["workers"])
        if not workers:
            raise ValueError("the Dask cluster has no workers")
        self.blocks = consecutive_blocks(file_sizes(paths), len(workers))
        self.addresses = workers[:len(self.blocks)]

    def submit(self, function, *arguments, block):
        """Runs on block `block`'s worker (only there: its parts are there)."""
        return self.client.submit(function, *arguments, pure=False,
                                  workers=[self.addresses[block]], allow_other_workers=False)

    def submit_blocks(self, function, blocks, *arguments):
        """function(block, *arguments) for every block (futures) on its
        worker. The round goes to the scheduler as one graph: a client sends
        its messages at most once in 10 ms, and a task a message would keep
        the last blocks waiting. The round before is released only now, for
        the same reason: its release sent before this round would hold it."""
        import uuid
        from dask.highlevelgraph import HighLevelGraph, MaterializedLayer
        task, name = _OnBlock(function, arguments), function.__name__ + "-" + uuid.uuid4().hex
        layers, keys = {}, []
        for number, block in enumerate(blocks):
            key = "{}-{}".format(name, number)
            layers[key] = MaterializedLayer({key: (task, block)}, annotations={
                "workers": [self.addresses[number]], "allow_other_workers": False})
            keys.append(key)
        futures = self.client.get(HighLevelGraph(layers, {key: set() for key in keys}), keys,
                                  sync=False)
        self.last_round = futures
        return futures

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


def submit_expectations(blocks, model, threads, runner, iteration, first_pass):
    """Each block's E-steps (kept with the block) and what travels from them:
    per block (statistics, pass 0's partials or None)."""
    return runner.submit_blocks(expect_block, blocks, model, threads, iteration, first_pass)


def m_step_sums(blocks, model, iteration, passes, size, runner, first):
    """The totals of every pass: the blocks' partials (pass 0's given in
    `first`, per block) added in sequence order; every pass after it needs
    the totals before it and is one task a block, the blocks side by side."""
    sums = np.zeros(size)
    for pass_ in range(passes):
        if pass_ > 0:
            first = runner.gather(runner.submit_blocks(block_partials, blocks, model, iteration,
                                                       pass_, sums.copy()))
        for partials in first:
            _models.m_step_add_partials(model, pass_, partials, sums)
    return sums


def run_em(blocks, start, tol, max_iter, var_floor, threads, runner):
    """EM from `start` (a checked Model) over `blocks` (loaded, in file order)."""
    passes, size = _models.m_step_layout(start)
    model, previous, previous_log_likelihood = start, None, -math.inf
    history, converged = [], False
    for iteration in range(max_iter + 1):
        # Every reader of the last iteration's expectations is done: the client
        # holds the sums that the last of them made. Pass 0's sums come with
        # the E-steps (unused when EM stops here).
        results = runner.gather(submit_expectations(blocks, model, threads, runner, iteration,
                                                    iteration < max_iter))
        log_likelihood = 0.0
        for (loglik, _, _), _ in results:
            for value in loglik.tolist():
                log_likelihood += value
        if iteration > 0:
            rise = log_likelihood - previous_log_likelihood
            rounding = 1e-9 * max(1.0, abs(previous_log_likelihood))
            if rise < -rounding or math.isnan(log_likelihood):
                return history, (previous, previous_log_likelihood, iteration - 1, False, True,
                                 iteration, -rise)
            history.append(log_likelihood)
            converged = rise < tol
        else:
            history.append(log_likelihood)
        if converged or iteration == max_iter:
            return history, (model, log_likelihood, iteration, converged, False, 0, 0.0)
        sums = m_step_sums(blocks, model, iteration, passes, size, runner,
                           [partials for _, partials in results])
        first = np.concatenate([statistics[1] for statistics, _ in results])
        moves = np.concatenate([statistics[2] for statistics, _ in results])
        previous, previous_log_likelihood = model, log_likelihood
        model = _models.m_step(model, first, moves, sums, var_floor)
    raise AssertionError("unreachable: the loop returns at max_iter")


def fit_parts(paths, start_json, id_column, tol, max_iter, var_floor, threads, client):
    """Loads the parts where they live, runs EM and returns an Outcome.
    var_floor None: the layer's default floors, from all the parts' rows."""
    from ._hmm import HMM
    start = HMM.from_json(start_json)._fitted_model()
    runner = LocalRunner(paths) if client is None else ClusterRunner(client, paths)
    blocks = [runner.submit(load_block, paths[first:last], start_json, id_column, block=number)
              for number, (first, last) in enumerate(runner.blocks)]
    shapes = [shape for block in runner.gather([runner.submit(_shapes, block, block=number)
                                                for number, block in enumerate(blocks)])
              for shape in block]
    if var_floor is None:
        var_floor = default_floors(start.family, runner.gather(submit_floors(blocks, start,
                                                                             runner)))
    history, (model, log_likelihood, iterations, converged, fell, fell_at, fall) = run_em(
        blocks, start, tol, max_iter, var_floor, threads, runner)
    return Outcome(model, log_likelihood, iterations, converged, fell, fell_at, fall, history,
                   sum(s[0] for s in shapes), sum(s[1] for s in shapes),
                   sum(s[2] for s in shapes))


def _shapes(block):
    """(sequences, rows, present rows) of each of a block's parts."""
    return [(len(part.lengths), int(part.x.shape[0]),
             int(np.count_nonzero(~np.isnan(part.x).any(axis=1)))) for part in block.parts]
