"""Baum-Welch EM over data held in parts (files read by Dask workers), with
the bits of sarvetku_fit from the same start on all the sequences, file
after file (include/sarvetku_models_batch.h):

- each part's E-step runs where the part lives (parts in parallel); its
  posterior weights stay there, and only the per-sequence statistics
  (log-likelihood, Tau of step 0, expected transitions: 1 + K + K^2
  doubles a sequence) travel to the client;
- each pass of the family's M-step visits the parts one after another in
  file order, continuing the running sums the part before left (a few
  K x D doubles travel from part to part), so every sum runs in the one
  order of the one-machine fit;
- the client forms the next model and applies sarvetku_fit's rule: stop
  when the log-likelihood rises by less than tol or after max_iter
  iterations; a fall beyond 1e-9 relative returns the model before it.
"""
import math
from typing import List, NamedTuple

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


def expect(part, model, threads):
    """The part's E-step; its gamma stays with it."""
    return _models.expect_part(model, part.x, part.lengths, threads)


def statistics(expectation):
    """What travels to the client: (loglik, first, transitions)."""
    return expectation.loglik, expectation.first, expectation.transitions


def add(part, expectation, model, pass_, sums):
    """Continues pass `pass_`'s running sums with this part's rows."""
    return _models.m_step_add(model, part.x, part.lengths, expectation.gamma, pass_,
                              np.array(sums, dtype=np.float64, copy=True))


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


class Runner:
    """Runs the tasks: in this process (one machine) or on a Dask client."""

    def __init__(self, client=None):
        self.client = client

    def map(self, function, *columns):
        """function(*arguments) for each row of arguments; results (or futures) in order."""
        if self.client is None:
            return [function(*arguments) for arguments in zip(*columns)]
        return [self.client.submit(function, *arguments, pure=False) for arguments in
                zip(*columns)]

    def call(self, function, *arguments):
        if self.client is None:
            return function(*arguments)
        return self.client.submit(function, *arguments, pure=False)

    def gather(self, values):
        return values if self.client is None else self.client.gather(values)


def chain_sums(parts, expectations, model, passes, size, runner):
    """The M-step's running sums after every pass over the parts in order
    (a future on a cluster)."""
    sums = np.zeros(size)
    for pass_ in range(passes):
        for part, expectation in zip(parts, expectations):
            sums = runner.call(add, part, expectation, model, pass_, sums)
    return sums


def run_em(parts, start, tol, max_iter, var_floor, threads, runner):
    """EM from `start` (a checked Model) over `parts` (loaded, in file order)."""
    count = len(parts)
    passes, size = _models.m_step_layout(start)
    model, previous, previous_log_likelihood = start, None, -math.inf
    history, converged = [], False
    expectations = None
    for iteration in range(max_iter + 1):
        expectations = None  # the last iteration's weights go before the next ones come
        expectations = runner.map(expect, parts, [model] * count, [threads] * count)
        pieces = runner.map(statistics, expectations)
        # On a cluster the M-step's sums start at once: pass 0 of part p runs as
        # soon as its E-step and part p - 1's pass 0 are done, while the other
        # E-steps run. They are dropped when EM stops here.
        sums = chain_sums(parts, expectations, model, passes, size, runner) \
            if iteration < max_iter and runner.client is not None else None
        pieces = runner.gather(pieces)
        log_likelihood = 0.0
        for loglik, _, _ in pieces:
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
        if sums is None:
            sums = chain_sums(parts, expectations, model, passes, size, runner)
        sums = runner.gather(sums)
        first = np.concatenate([piece[1] for piece in pieces])
        moves = np.concatenate([piece[2] for piece in pieces])
        previous, previous_log_likelihood = model, log_likelihood
        model = _models.m_step(model, first, moves, sums, var_floor)
    raise AssertionError("unreachable: the loop returns at max_iter")


def fit_parts(paths, start_json, id_column, tol, max_iter, var_floor, threads, client):
    """Loads the parts where they live, runs EM and returns an Outcome."""
    from ._hmm import HMM
    start = HMM.from_json(start_json)._fitted_model()
    runner = Runner(client)
    count = len(paths)
    parts = runner.map(load_part, paths, [start_json] * count, [id_column] * count)
    shapes = runner.gather(runner.map(_shape, parts))
    history, (model, log_likelihood, iterations, converged, fell, fell_at, fall) = run_em(
        parts, start, tol, max_iter, var_floor, threads, runner)
    return Outcome(model, log_likelihood, iterations, converged, fell, fell_at, fall, history,
                   sum(s[0] for s in shapes), sum(s[1] for s in shapes),
                   sum(s[2] for s in shapes))


def _shape(part):
    present = int(np.count_nonzero(~np.isnan(part.x).any(axis=1)))
    return len(part.lengths), int(part.x.shape[0]), present
