"""Many sequences of one model on a Dask cluster.

Each partition of a dask bag of (n_i, K) arrays, or each chunk of an (N, K)
dask array cut into sequences by `lengths`, is one task: a worker checks its
sequences and runs forward() and backward() on each, exactly as
sarvetku.forward_backward_many does, so the results are the same bit for
bit. Workers import sarvetku, and with it load the library, when they
unpickle their first task; every worker needs the package installed.
"""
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
