"""Many sequences of one model: forward and backward passes on a thread pool.

The library releases the GIL for the length of each call, so the threads
run the recursions in parallel; each call gets arrays of its own, as the
library writes every array it is handed. Results are the ones forward() and
backward() give for each sequence alone, bit for bit, whatever the number
of threads.
"""
import os
from concurrent.futures import ThreadPoolExecutor
from typing import List, NamedTuple

import numpy as np

from . import _arguments as args
from ._backward import BackwardResult, backward_arrays
from ._forward import (ForwardResult, check_forward, forward_arrays, forward_copies,
                       forward_result)

# A bar is drawn only for work that lasts longer than this, in seconds.
PROGRESS_DELAY = 0.5


class SequenceResult(NamedTuple):
    forward: ForwardResult
    backward: BackwardResult


class BatchResult(NamedTuple):
    sequences: List[SequenceResult]   # one per sequence, in input order
    log_likelihood: float             # running sum over the sequences, in order


def split_sequences(sequences, lengths=None):
    """The sequences as a list: a list of (n_i, K) arrays, or one (N, K) array
    cut into consecutive runs of `lengths` rows (one sequence when None)."""
    if lengths is None:
        if isinstance(sequences, np.ndarray):
            return [sequences]
        return list(sequences)
    if not isinstance(sequences, np.ndarray):
        sequences = args.as_array("sequences", sequences)
    args.require_ndim("sequences", sequences, ("N", "K"))
    lengths = check_lengths(lengths, sequences.shape)
    ends = np.cumsum(lengths)
    return [sequences[end - length:end] for end, length in zip(ends, lengths)]


def check_lengths(lengths, shape):
    """`lengths` as an integer vector of positive row counts that add up to shape[0]."""
    lengths = np.asarray(lengths)
    if lengths.ndim != 1 or not np.issubdtype(lengths.dtype, np.integer):
        raise TypeError("lengths must be a vector of integers, got dtype {} and shape {}".format(
            lengths.dtype, lengths.shape))
    if (lengths < 1).any():
        index = int(np.argmax(lengths < 1))
        raise ValueError("lengths[{}] is {}; every sequence needs at least one row".format(
            index, lengths[index]))
    if int(lengths.sum()) != shape[0]:
        raise ValueError("lengths add up to {} rows, but sequences has shape {}".format(
            int(lengths.sum()), shape))
    return lengths


class BadSequence(Exception):
    """Sequence `index` (counted in the list checked) was refused with `error`."""

    def __init__(self, index, error):
        super().__init__(index, error)
        self.index, self.error = index, error

    def naming(self, index):
        """The caller's error, naming the sequence by `index`."""
        return type(self.error)("sequences[{}]: {}".format(index, self.error))


def check_sequences(sequences, init, transitions, param_b):
    """Checks every sequence before any is run; raises BadSequence for the first bad one.

    Returns float64 copies of the sequences in the library's layout (each
    call gets one of its own) and of the shared arguments, param_b built once
    when it is None. Copying here, on the calling thread, leaves the threads
    nothing to do between library calls that would hand the GIL around.
    """
    copies = []
    for index, phi in enumerate(sequences):
        try:
            checked = check_forward(phi, init, transitions, param_b)
        except (ValueError, TypeError) as error:
            raise BadSequence(index, error) from None
        phi, init, transitions, param_b = checked
        copies.append(forward_copies(phi, init, transitions, param_b)[0])
    if copies:
        init, transitions, param_b = forward_copies(copies[0], init, transitions, param_b)[1:]
    return copies, init, transitions, param_b


def _fresh(data, shape, order):
    """A new float64 array holding the bytes `data`.

    Made through a bytearray rather than NumPy's copy, which hands the GIL
    around even for a few bytes: between library calls the threads then do
    nothing that would make them queue for the GIL.
    """
    return np.frombuffer(bytearray(data), dtype=np.float64).reshape(shape, order=order)


def run_sequence(phi, init, transitions, param_b):
    """The library's output arrays for one sequence; phi is a copy of its own.

    init, transitions and param_b are the shared arguments as bytes in the
    library's layouts (see run_chunk). The library writes every array it is
    handed, so each call gets fresh arrays of them; filtered is the call's
    own too, and Backward writes it back unchanged.
    """
    K = phi.shape[1]
    filtered, inv_scale, inv_scale_b, init_b, transitions_b = forward_arrays(
        phi, _fresh(init, (K,), "C"), _fresh(transitions, (K, K), "F"),
        _fresh(param_b, (len(param_b) // (8 * K) if K else 0, K), "C"))
    smoothed, predicted = backward_arrays(filtered, _fresh(transitions, (K, K), "F"))
    return filtered, inv_scale, inv_scale_b, init_b, transitions_b, smoothed, predicted


def run_chunk(chunk, init, transitions, param_b):
    """run_sequence on every sequence of `chunk`, with the arrays of check_sequences."""
    if not chunk:
        return []  # an empty Dask partition: check_sequences built no param_b
    init, transitions = init.tobytes(), transitions.tobytes(order="F")
    param_b = param_b.tobytes(order="C")
    return [run_sequence(phi, init, transitions, param_b) for phi in chunk]


def sequence_result(arrays):
    """The SequenceResult of run_sequence's arrays: what forward() and backward() return."""
    *forward, smoothed, predicted = arrays
    return SequenceResult(forward_result(*forward), BackwardResult(smoothed, predicted))


def total_log_likelihood(results):
    total = 0.0
    for result in results:
        total = total + result.forward.log_likelihood
    return total


def thread_count(threads):
    if threads is None:
        try:
            return len(os.sched_getaffinity(0))
        except AttributeError:  # not on every platform
            return os.cpu_count() or 1
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or threads < 1:
        raise ValueError("threads must be a positive integer or None, got {!r}".format(threads))
    return int(threads)


def _progress_bar(total):
    try:
        from tqdm import tqdm
    except ImportError:
        raise ImportError("progress=True needs tqdm: apt-get install python3-tqdm") from None
    # disable=None: no bar when the output is not a terminal.
    return tqdm(total=total, unit="seq", disable=None, delay=PROGRESS_DELAY)


def forward_backward_many(sequences, init, transitions, param_b=None, *, lengths=None,
                          threads=None, progress=False):
    """Runs forward() and backward() on every sequence of one model.

    sequences: a list of (n_i, K) emission-weight arrays, or one (N, K) array
        with `lengths`, the row counts of its consecutive sequences.
    init, transitions, param_b: as for forward(); backward() gets `transitions`.
    threads: threads to run on; None takes every core this process may use.
    progress: show a progress bar on a terminal when the work takes a while.

    Every sequence is checked before any is run: a bad one raises ValueError
    or TypeError naming its index, and nothing is returned.
    """
    threads = thread_count(threads)
    try:
        phis, init, transitions, param_b = check_sequences(
            split_sequences(sequences, lengths), init, transitions, param_b)
    except BadSequence as bad:
        raise bad.naming(bad.index) from None
    if not phis:
        raise ValueError("sequences is empty: there is nothing to run")
    # Contiguous chunks, several per thread, keep the threads evenly busy
    # without one task per sequence.
    size = max(1, len(phis) // (threads * 8))
    chunks = [phis[start:start + size] for start in range(0, len(phis), size)]
    bar = _progress_bar(len(phis)) if progress else None
    try:
        if threads == 1:
            parts = []
            for chunk in chunks:
                parts.append(run_chunk(chunk, init, transitions, param_b))
                if bar is not None:
                    bar.update(len(chunk))
        else:
            with ThreadPoolExecutor(max_workers=threads) as pool:
                futures = [pool.submit(run_chunk, chunk, init, transitions, param_b)
                           for chunk in chunks]
                if bar is not None:
                    for future, chunk in zip(futures, chunks):
                        future.add_done_callback(lambda _, count=len(chunk): bar.update(count))
                parts = [future.result() for future in futures]
    finally:
        if bar is not None:
            bar.close()
    results = [sequence_result(arrays) for part in parts for arrays in part]
    return BatchResult(results, total_log_likelihood(results))
