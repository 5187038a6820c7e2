"""Many sequences of one model: forward and backward passes on a thread pool.

The calling thread packs every sequence, every output and every array the
library writes (init and transitions, one copy per sequence) into a few
large arrays; each thread then hands a whole chunk of sequences to the
batch helper (see _many), which runs without the GIL. Without the helper,
the threads call the library sequence by sequence, each call on arrays of
its own. Either way the results are the ones forward() and backward() give
for each sequence alone, bit for bit, whatever the number of threads.
"""
import os
from concurrent.futures import ThreadPoolExecutor
from typing import List, NamedTuple

import numpy as np

from . import _arguments as args
from ._backward import BackwardResult, backward_arrays
from ._forward import (ForwardResult, check_forward, forward_arrays, forward_copies,
                       forward_result)
from . import _many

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


def check_for_packing(sequences, init, transitions, param_b):
    """check_sequences for the packed path: raises BadSequence for the first bad one.

    A sequence that is already a float64 (n, K) array with the first one's K
    cannot fail the checks that passed for the first, so it is taken as it
    stands (pack copies it); any other is checked and copied to float64
    like forward() does.
    """
    checked, K = [], None
    for index, phi in enumerate(sequences):
        if K is not None and _plain(phi, K):
            checked.append(phi)
            continue
        try:
            phi, init, transitions, param_b = check_forward(phi, init, transitions, param_b)
            phi = args.float64_copy("phi", phi, "F")
        except (ValueError, TypeError) as error:
            raise BadSequence(index, error) from None
        if K is None:
            K = phi.shape[1]
            init, transitions, param_b = forward_copies(phi, init, transitions, param_b)[1:]
        checked.append(phi)
    return checked, init, transitions, param_b


def _plain(phi, K):
    return (type(phi) is np.ndarray and phi.dtype == np.float64 and phi.ndim == 2
            and phi.shape[1] == K and 1 <= phi.shape[0] <= args.INT32_MAX)


class Packed(NamedTuple):
    """Sequences of a batch, one after another, in the helper's layout.

    Sequence i has rows offsets[i] .. offsets[i + 1] - 1 of phi, filtered,
    smoothed and predicted (K doubles a row, column-major per sequence) and
    of inv_scale and inv_scale_b; the helper copies its weights into phi
    from the float64 array at sources[i] (strides[i], in bytes), which
    `arrays` keeps alive. init_b, transitions_b, transitions_backward and
    param_b hold one copy per sequence, as the library writes the first two
    and each call gets arrays of its own.
    """
    arrays: list
    offsets: np.ndarray
    states: int
    param_rows: int
    sources: np.ndarray
    strides: np.ndarray
    phi: np.ndarray
    init_b: np.ndarray
    transitions_b: np.ndarray
    transitions_backward: np.ndarray
    param_b: np.ndarray
    filtered: np.ndarray
    inv_scale: np.ndarray
    inv_scale_b: np.ndarray
    smoothed: np.ndarray
    predicted: np.ndarray


def pack(phis, init, transitions, param_b):
    """The Packed batch of check_for_packing's arrays; outputs start empty but
    predicted, whose row 0 the library leaves as passed when n = 1."""
    count, K = len(phis), init.shape[0]
    offsets = np.zeros(count + 1, dtype=np.int64)
    np.cumsum([len(phi) for phi in phis], out=offsets[1:])
    rows = int(offsets[-1])
    sources = np.array([phi.__array_interface__["data"][0] for phi in phis], dtype=np.int64)
    strides = np.array([phi.strides for phi in phis], dtype=np.int64).reshape(-1)
    transitions = transitions.ravel(order="F")
    return Packed(phis, offsets, K, param_b.shape[0], sources, strides, np.empty(rows * K),
                  np.tile(init, count), np.tile(transitions, count),
                  np.tile(transitions, count), np.tile(param_b.ravel(order="C"), count),
                  np.empty(rows * K), np.empty(rows), np.empty(rows),
                  np.empty(rows * K), np.zeros(rows * K))


def run_packed(packed, first, last):
    """Forward and Backward on sequences first .. last - 1 of `packed` in one
    helper call, which runs without the GIL; returns their log-likelihoods
    (see log_likelihoods), whose NumPy loops release the GIL too."""
    forward, backward = _many.ENTRIES
    _many.HELPER(forward, backward, first, last, packed.offsets.ctypes.data,
                 packed.states, packed.param_rows,
                 *(array.ctypes.data for array in packed[4:]))
    return log_likelihoods(packed, first, last)


# What np.sum runs on a float64 vector, without its dispatch.
_sum = np.add.reduce


def _equal_rows(packed, first, last):
    """The row count every sequence first .. last - 1 has, or None."""
    offsets = packed.offsets
    n = int(offsets[first + 1] - offsets[first])
    return n if int(offsets[last] - offsets[first]) == n * (last - first) else None


def log_likelihoods(packed, first, last):
    """forward_result's two log-likelihoods of sequences first .. last - 1, as
    two lists. Sequences of one length are the rows of a (count, n) array,
    which NumPy adds row by row exactly as it adds each row alone."""
    start, end = int(packed.offsets[first]), int(packed.offsets[last])
    n = _equal_rows(packed, first, last)
    sums = []
    with np.errstate(divide="ignore", invalid="ignore"):
        for inv_scale in (packed.inv_scale, packed.inv_scale_b):
            logs = np.log(inv_scale[start:end])
            if n is not None:
                sums.append((-_sum(logs.reshape(last - first, n), axis=1)).tolist())
                continue
            bounds = (packed.offsets[first:last + 1] - start).tolist()
            sums.append([-float(_sum(logs[a:b])) for a, b in zip(bounds, bounds[1:])])
    return sums


def packed_results(packed, first, last, likelihoods):
    """The SequenceResults of sequences first .. last - 1 of a run `packed`,
    with run_packed's `likelihoods`: views into its outputs, which they keep
    alive."""
    K, count = packed.states, last - first
    start, end = int(packed.offsets[first]), int(packed.offsets[last])
    n = _equal_rows(packed, first, last)
    if n is not None:
        def blocks(array, rows, columns, first_row):
            # Consecutive column-major (rows, columns) blocks, cut at once.
            block = array[first_row * columns:(first_row + rows * count) * columns]
            return list(block.reshape(count, columns, rows).transpose(0, 2, 1))
        forwards = zip(blocks(packed.filtered, n, K, start),
                       list(packed.inv_scale[start:end].reshape(count, n)),
                       list(packed.inv_scale_b[start:end].reshape(count, n)),
                       list(packed.init_b[first * K:last * K].reshape(count, K)),
                       blocks(packed.transitions_b, K, K, first * K), *likelihoods)
        backwards = zip(blocks(packed.smoothed, n, K, start),
                        blocks(packed.predicted, n, K, start))
        return [SequenceResult(ForwardResult(*forward), BackwardResult(*backward))
                for forward, backward in zip(forwards, backwards)]
    bounds = packed.offsets[first:last + 1].tolist()
    results = []
    for i, a, b, log_likelihood, log_likelihood_b in zip(
            range(first, last), bounds, bounds[1:], *likelihoods):
        def rows(array):
            return array[a * K:b * K].reshape((b - a, K), order="F")
        forward = ForwardResult(
            rows(packed.filtered), packed.inv_scale[a:b], packed.inv_scale_b[a:b],
            packed.init_b[i * K:(i + 1) * K],
            packed.transitions_b[i * K * K:(i + 1) * K * K].reshape((K, K), order="F"),
            log_likelihood, log_likelihood_b)
        results.append(SequenceResult(forward, BackwardResult(rows(packed.smoothed),
                                                              rows(packed.predicted))))
    return results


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
    packing = _many.HELPER is not None
    check = check_for_packing if packing else check_sequences
    try:
        phis, init, transitions, param_b = check(
            split_sequences(sequences, lengths), init, transitions, param_b)
    except BadSequence as bad:
        raise bad.naming(bad.index) from None
    if not phis:
        raise ValueError("sequences is empty: there is nothing to run")
    # Contiguous chunks, several per thread, keep the threads evenly busy
    # without one task per sequence.
    size = max(1, len(phis) // (threads * 8))
    ranges = [(start, min(start + size, len(phis))) for start in range(0, len(phis), size)]
    if packing:
        # One set of large arrays for the whole batch; the calling thread
        # makes the results of each chunk while the threads run later ones.
        packed = pack(phis, init, transitions, param_b)
        tasks = ((run_packed, packed, first, last) for first, last in ranges)
        finish = lambda likelihoods, first, last: packed_results(  # noqa: E731
            packed, first, last, likelihoods)
    else:
        tasks = ((run_chunk, phis[first:last], init, transitions, param_b)
                 for first, last in ranges)
        finish = lambda arrays, first, last: _sequence_results(arrays)  # noqa: E731
    results = []
    parts = _run_tasks(tasks, [last - first for first, last in ranges], threads, progress)
    for part, (first, last) in zip(parts, ranges):
        results.extend(finish(part, first, last))
    return BatchResult(results, total_log_likelihood(results))


def _sequence_results(arrays_of_chunk):
    return [sequence_result(arrays) for arrays in arrays_of_chunk]


def _run_tasks(tasks, counts, threads, progress):
    """Runs each (function, *arguments) of `tasks` on a pool of `threads`
    threads; yields their results in order. counts: sequences per task, for
    the progress bar."""
    bar = _progress_bar(sum(counts)) if progress else None
    try:
        with ThreadPoolExecutor(max_workers=threads) as pool:
            futures = []
            for task, count in zip(tasks, counts):
                futures.append(pool.submit(*task))
                if bar is not None:
                    futures[-1].add_done_callback(lambda _, count=count: bar.update(count))
            for future in futures:
                yield future.result()
    finally:
        if bar is not None:
            bar.close()
