"""Many sequences of one model on a Dask cluster.

smooth() and fit() run on data that lives in files: each worker reads its
own files, runs them through the modelling layer's batch entries and
writes its results (smooth), or sends back only its expected sufficient
statistics (fit); `python3 -m sarvetku.dask` is their command line (also
the tool's `sarvetku dask` and the console script `sarvetku-dask`).

Each partition of a dask bag of (n_i, K) arrays, or each chunk of an (N, K)
dask array cut into sequences by `lengths`, is one task: a worker checks its
sequences and runs forward() and backward() on each, exactly as
sarvetku.forward_backward_many does, so the results are the same bit for
bit. Workers import sarvetku, and with it load the library, when they
unpickle their first task; every worker needs the package installed.
"""
from __future__ import annotations

import math
import os
import uuid
from typing import Optional, Sequence, Union

import dask
import dask.array
import dask.bag
import numpy as np

from . import _batch
from ._batch import BatchResult


def _run_partition(partition, init, transitions, param_b, lengths=None):
    """The partition's SequenceResults, or its first BadSequence (returned, not raised,
    so that the caller can name the sequence by its index in the whole collection)."""
    phis = _batch.split_sequences(partition, lengths) if lengths is not None else list(partition)
    try:
        checked = _batch.check_batch(phis, init, transitions, param_b)
    except _batch.BadSequence as bad:
        return bad
    # One thread per task: Dask runs the tasks in parallel.
    return _batch.run_batch(checked, threads=1)


def _run_partition_or_raise(partition, number, init, transitions, param_b):
    results = _run_partition(partition, init, transitions, param_b)
    if isinstance(results, _batch.BadSequence):
        error = results.naming(results.index)
        raise type(error)("partition {}: {}".format(number, error))
    return results


def map_sequences(bag, init, transitions, param_b=None):
    """A lazy dask.bag.Bag of the SequenceResult of every sequence of `bag`.

    Nothing is gathered: reduce or store the results on the workers, e.g.
    map_sequences(bag, ...).map(lambda r: r.forward.log_likelihood).sum().
    A bad sequence fails its partition's task with an error naming the
    partition and the sequence's index within it.
    """
    if not isinstance(bag, dask.bag.Bag):
        raise TypeError("bag must be a dask.bag.Bag, got {}".format(type(bag).__name__))
    tasks = [dask.delayed(_run_partition_or_raise)(part, number, init, transitions, param_b)
             for number, part in enumerate(bag.to_delayed())]
    return dask.bag.from_delayed(tasks)


def _library_path():
    import sarvetku

    return str(sarvetku.LIBRARY_PATH)


def library_paths(client):
    """{worker address: path of the library that worker loaded}."""
    return client.run(_library_path)


def _array_tasks(array, lengths):
    """One task per chunk along the sequences; chunk edges must fall between sequences."""
    if array.ndim != 2:
        raise ValueError("sequences must be a 2-dimensional (N, K) dask array, got shape {}"
                         .format(array.shape))
    if lengths is None:
        raise ValueError("a dask array of sequences needs lengths, the rows of each sequence")
    lengths = _batch.check_lengths(lengths, array.shape)
    ends = np.cumsum(lengths)
    blocks = array.rechunk({1: -1}).to_delayed()[:, 0]
    first, previous_rows = 0, 0
    pieces = []
    for block, rows in zip(blocks, np.cumsum(array.chunks[0])):
        last = int(np.searchsorted(ends, rows)) + 1 if rows > previous_rows else first
        previous_rows = rows
        if last > first and (last > len(ends) or ends[last - 1] != rows):
            raise ValueError(
                "the chunk that ends at row {} cuts a sequence in two; rechunk sequences "
                "along axis 0 at sequence ends (cumsum(lengths))".format(rows))
        pieces.append((block, lengths[first:last]))
        first = last
    return pieces


def forward_backward_many(sequences, init, transitions, param_b=None, *, lengths=None,
                          scheduler=None):
    """sarvetku.forward_backward_many over a Dask collection.

    sequences: a dask.bag.Bag of (n_i, K) arrays, or an (N, K) dask.array
        with `lengths` (rows of each consecutive sequence) whose chunks along
        axis 0 end at sequence ends.
    scheduler: a dask.distributed Client, or None for Dask's current
        scheduler (the active Client when there is one).

    Returns a BatchResult with every sequence, gathered on the caller; its
    log_likelihood adds the sequences' in order from +0.0, as
    sarvetku.forward_backward_many does. A bad sequence raises ValueError or
    TypeError naming its index in the collection.
    """
    if isinstance(sequences, dask.bag.Bag):
        tasks = [dask.delayed(_run_partition)(part, init, transitions, param_b)
                 for part in sequences.to_delayed()]
    elif isinstance(sequences, dask.array.Array):
        tasks = [dask.delayed(_run_partition)(block, init, transitions, param_b, piece)
                 for block, piece in _array_tasks(sequences, lengths)]
    else:
        raise TypeError("sequences must be a dask.bag.Bag or a dask.array.Array, got {}"
                        .format(type(sequences).__name__))
    parts = dask.compute(*tasks, scheduler=scheduler)
    results = []
    for part in parts:
        if isinstance(part, _batch.BadSequence):
            raise part.naming(len(results) + part.index) from None
        results.extend(part)
    if not results:
        raise ValueError("sequences is empty: there is nothing to run")
    return BatchResult(results, _batch.total_log_likelihood(results))


# ---- Data that lives in files -------------------------------------------------


def _paths(paths):
    """The partitions' files in order: a glob pattern, a path, or a list of
    them, each pattern's matches sorted. Expanded on the client; every
    worker must reach the same paths."""
    import glob

    items = [paths] if isinstance(paths, (str, os.PathLike)) else list(paths)
    found = []
    for item in items:
        item = os.fspath(item)
        matches = sorted(glob.glob(item)) if glob.has_magic(item) else [item]
        if not matches:
            raise ValueError("no file matches {!r}".format(item))
        found.extend(matches)
    if not found:
        raise ValueError("paths is empty: there is nothing to read")
    return found


def _model_text(model):
    """The model file's text of an HMM, a path or the JSON text itself."""
    from ._hmm import HMM

    if isinstance(model, HMM):
        return model.to_json(), None
    if isinstance(model, (str, os.PathLike)) and not str(model).lstrip().startswith("{"):
        with open(model, encoding="utf-8") as file:
            return file.read(), os.fspath(model)
    if isinstance(model, str):
        return model, None
    raise TypeError("model must be an HMM, the path of a model file or its JSON text, got {}"
                    .format(type(model).__name__))


def smooth(paths: Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]], model,
           out_dir: Union[str, os.PathLike], *, id_column: str = "id",
           time_column: Optional[str] = None, client=None, threads: int = 1) -> dict:
    """Smooths and decodes sequences that live in CSV files, each file on a worker.

    Parameters
    ----------
    paths : str, path-like or list of them
        The files (glob patterns allowed, each pattern's matches in sorted
        order); every worker must reach the same paths. Each file is one
        partition: a header, the id column, optionally the time column, and
        the model's columns (its `fit.columns`). A sequence's rows are
        consecutive; an id may not be in two files.
    model : HMM, path of a model file, or its JSON text
        The tool's model file; it travels to the workers as text.
    out_dir : str or path-like
        Created if missing. Each worker writes out_dir/part-NNNNN.csv for
        file number NNNNN (in the order of `paths`): the id, step (from 0
        in each sequence), [time], the observations, smoothed_0 ..
        smoothed_K-1 and the Viterbi state of every row, in the input's row
        order. The client writes out_dir/summary.json.
    id_column, time_column : str
        The names of the id and the time column.
    client : dask.distributed.Client, optional
        Where the work runs; None runs the files one after another in this
        process, the one-machine path.
    threads : int, default 1
        Threads of each partition's call (0: every core of the worker).

    Returns
    -------
    dict
        The summary: "partitions", "sequences", "rows", "log_likelihood"
        (every sequence's added in file order from +0.0) and "parts", per
        file its "input", "output", "rows" and per sequence its "id",
        "rows", "log_likelihood" and "path_log_probability". Every number is
        the layer's own, the bits of HMM.predict_proba and HMM.decode on one
        machine.
    """
    from . import _partitions

    files = _paths(paths)
    text, source = _model_text(model)
    from ._hmm import HMM
    HMM.from_json(text)  # a bad model fails here, before any worker starts
    out_dir = os.fspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    arguments = [(number, path, text, out_dir, id_column, time_column, threads)
                 for number, path in enumerate(files)]
    if client is None:
        parts = [_partitions.smooth_partition(*a) for a in arguments]
    else:
        futures = [client.submit(_partitions.smooth_partition, *a, pure=False,
                                 key="sarvetku-smooth-{}-{}".format(number, uuid.uuid4().hex))
                   for number, a in enumerate(arguments)]
        parts = client.gather(futures)
    return _partitions.join_summaries(parts, out_dir, source)



def fit(paths: Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]], start, *,
        id_column: str = "id", tol: float = 1e-8, max_iter: int = 1000,
        var_floor: Optional[float] = None, client=None, threads: int = 1):
    """Baum-Welch EM on sequences that live in CSV files, each file on a worker.

    Each worker reads its files once and keeps them; per iteration it runs
    their E-step and sends back only each sequence's statistics
    (log-likelihood, Tau of step 0, expected transitions) and, for each pass
    of the family's M-step, each sequence's own sums; the client adds those
    in sequence order in the order of `paths`, the one order of a fit on
    one machine (each sequence's sums, then the sequences'): the fitted
    model is the bits of ``HMM(..., warm_start=True).fit`` from `start` on
    the files' sequences one after another (and of `sarvetku fit` from it).

    Parameters
    ----------
    paths : str, path-like or list of them
        As for smooth(): one partition per file, reachable by every worker.
    start : HMM, path of a model file, or its JSON text
        The model EM starts from (fitted on a sample on one machine, say);
        its fit.columns name the data columns.
    id_column : str
    tol, max_iter : float, int
        sarvetku_fit's rule: stop when the log-likelihood rises by less than
        tol, or after max_iter iterations; a fall beyond rounding (1e-9
        relative) stops EM with the model before the fall.
    var_floor : float, optional
        Floor of the variances (Gaussian families) and rates (Poisson), > 0;
        unused by the categorical family. None: the floors of the fit on
        one machine, 1e-6 times each column's variance (Poisson: its mean)
        over every file's present rows, summed file after file in the same
        order by the workers before EM starts (two more visits of the data).
    client : dask.distributed.Client, optional
        None runs the files one after another in this process.
    threads : int, default 1
        Threads of each file's E-step (0: every core of the worker).

    Returns
    -------
    HMM
        The fitted estimator: startprob_, transmat_, the emission
        parameters, n_iter_, log_likelihood_, n_params_ and monitor_ (its
        history of log-likelihoods), and a to_json() that the tool reads.
    """
    from . import _models, _parts_em
    from ._hmm import HMM, ConvergenceMonitor

    files = _paths(paths)
    text, _ = _model_text(start)
    estimator = HMM.from_json(text)
    layer = estimator._fitted_model()
    if not estimator.columns_:
        raise ValueError("start names no data columns (its model file has no fit.columns)")
    if layer.family == _models.CATEGORICAL:
        var_floor = 1.0 if var_floor is None else var_floor
    if var_floor is not None and (isinstance(var_floor, bool) or not (
            isinstance(var_floor, (int, float)) and math.isfinite(var_floor) and var_floor > 0)):
        raise ValueError("var_floor must be a finite number > 0 or None (the default floors), "
                         "got {!r}".format(var_floor))
    if isinstance(max_iter, bool) or not isinstance(max_iter, int) or max_iter < 0:
        raise ValueError("max_iter must be an integer >= 0, got {!r}".format(max_iter))
    if not (isinstance(tol, (int, float)) and math.isfinite(tol) and tol >= 0):
        raise ValueError("tol must be a finite number >= 0, got {!r}".format(tol))
    outcome = _parts_em.fit_parts(files, text, id_column, float(tol), max_iter,
                                  None if var_floor is None else float(var_floor),
                                  threads, client)
    estimator._take_model(outcome.model, estimator.symbols_ or [])
    estimator.tol, estimator.max_iter, estimator.var_floor = tol, max_iter, var_floor
    estimator.warm_start = True
    n_params, aic, bic = _models.information_criteria(outcome.model, outcome.log_likelihood,
                                                      max(outcome.present_rows, 1))
    estimator.n_iter_, estimator.log_likelihood_, estimator.n_params_ = (
        outcome.iterations, outcome.log_likelihood, n_params)
    estimator.monitor_ = ConvergenceMonitor(outcome.history, outcome.iterations,
                                            outcome.converged, float(tol), max_iter, 0,
                                            outcome.fell, outcome.fell_at, outcome.fall)
    estimator._fit_block = {
        "columns": estimator.columns_, "log_likelihood": outcome.log_likelihood,
        "iterations": outcome.iterations, "converged": outcome.converged, "best_start": 0,
        "n_params": n_params, "n_obs": outcome.present_rows, "n": outcome.rows,
        "sequences": outcome.sequences, "aic": aic, "bic": bic,
        "options": dict(estimator._options_block(), data=files)}
    if outcome.fell:
        estimator._fit_block["log_likelihood_fell"] = {"iteration": outcome.fell_at,
                                                       "by": outcome.fall}
    return estimator


if __name__ == "__main__":
    import sys

    from ._dask_command import main

    sys.exit(main())
