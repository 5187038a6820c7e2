"""Many sequences of one model: forward and backward passes on a thread pool.

The calling thread checks every sequence, then packs the batch into a few
large arrays: the rows of every sequence one after another, and the model
once. Each chunk of sequences goes to the C helper (_many.run), which runs
Forward then Backward on them without the GIL and sums the log-likelihoods
as forward() does: up to LANE_STATES states through the modelling layer's
sarvetku_forward_backward_many, which runs several sequences side by side
in the lanes of one vector, each with the bits of its own Forward and
Backward; above it one sequence at a time, on a fresh copy of the model
each time. The chunks run on
one pool of threads kept from call to call (or on the calling thread when
there is one thread or one chunk). The results are the ones forward() and
backward() give for each sequence alone, bit for bit, whatever the number
of threads; their arrays are views into the packed arrays.
"""
from __future__ import annotations

import os
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import List, NamedTuple, Optional, Sequence, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _arguments as args
from . import _checks, _many
from ._backward import BackwardResult
from ._calls import entry_addresses
from ._forward import ForwardResult, check_model, check_phi, model_copies
from ._models import lanes_entries

# A bar is drawn only for work that lasts longer than this, in seconds.
PROGRESS_DELAY = 0.5
# Most work in one chunk, in steps x K^2 (about a millisecond per 10^6):
# Ctrl-C waits for no more than the chunks running when it comes.
CHUNK_WORK = 1 << 22
# The most states the modelling layer's lanes take (models/lanes); at every
# count up to it they were measured faster than one sequence at a time.
LANE_STATES = 16


class SequenceResult(NamedTuple):
    """One sequence of forward_backward_many: its ForwardResult and BackwardResult."""
    forward: ForwardResult
    backward: BackwardResult


class BatchResult(NamedTuple):
    """What forward_backward_many returns.

    Attributes
    ----------
    sequences : list of SequenceResult
        One per sequence, in input order.
    log_likelihood : float
        The sequences' log-likelihoods added in order from +0.0.
    """
    sequences: List[SequenceResult]
    log_likelihood: float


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
    total = sum(lengths.tolist())  # Python integers: a sum that cannot wrap around
    if total != shape[0]:
        raise ValueError("lengths add up to {} rows, but sequences has shape {} ({} rows)"
                         .format(total, shape, shape[0]))
    return lengths


# Stands for the sequence's name in BadSequence's messages.
NAME = "<sequence>"


class BadSequence(Exception):
    """Sequence `index` (counted in the list checked) was refused with `error`,
    whose message names it as NAME."""

    def __init__(self, index, error):
        super().__init__(index, error)
        self.index, self.error = index, error

    def naming(self, index):
        """The caller's error, naming the sequence as sequences[index]."""
        return type(self.error)(str(self.error).replace(NAME, "sequences[{}]".format(index)))


class Checked(NamedTuple):
    """A batch that passed the checks: (n_i, K) arrays of real numbers with
    32-bit sizes, float64 or copied to it, and the model's float64 copies in
    the library's layouts."""
    phis: list
    init: np.ndarray
    transitions: np.ndarray
    param_b: np.ndarray


def check_batch(sequences, init, transitions, param_b):
    """Checks the model, then every sequence before any is run; raises
    ValueError or TypeError for a bad model and BadSequence for the first bad
    sequence, which names its own shape against the model's K."""
    init = args.as_array("init", init)
    args.require_ndim("init", init, ("K",))
    K = init.shape[0]
    init, transitions, param_b = check_model(
        K, init, transitions, param_b, "to match init of shape {}".format(init.shape))
    phis = []
    for index, phi in enumerate(sequences):
        if not _plain(phi, K):
            try:
                phi = _checked_sequence(phi, K)
            except (ValueError, TypeError) as error:
                raise BadSequence(index, error) from None
        phis.append(phi)
    return Checked(phis, *model_copies(init, transitions, param_b))


def _plain(phi, K):
    # Taken as it stands: the helper copies its weights straight from it.
    return (type(phi) is np.ndarray and phi.dtype == np.float64 and phi.ndim == 2
            and phi.shape[1] == K and 1 <= phi.shape[0] <= args.INT32_MAX)


def _checked_sequence(phi, K):
    phi = check_phi(NAME, phi)
    if phi.shape[1] != K:
        raise ValueError("{} has shape {}, but the model has K = {} states (init has shape "
                         "({},)): every sequence must have K columns".format(
                             NAME, phi.shape, K, K))
    return args.float64_copy(NAME, phi, "F")


class Packed(NamedTuple):
    """A checked batch in the helper's layout.

    Sequence i has rows offsets[i] .. offsets[i + 1] - 1 of phi, filtered,
    smoothed and predicted (K doubles a row, column-major per sequence) and
    of inv_scale and inv_scale_b; the helper copies its weights into phi
    from the float64 array at sources[i] (strides[2i], strides[2i + 1], in
    bytes), which `kept` keeps alive. The model is held once; init_b and
    transitions_b receive what Forward leaves in init and transitions, the
    same for every sequence. `arguments` are the helper's after first and
    last.
    """
    kept: tuple
    offsets: np.ndarray
    log_likelihood: np.ndarray
    log_likelihood_b: np.ndarray
    filtered: np.ndarray
    inv_scale: np.ndarray
    inv_scale_b: np.ndarray
    smoothed: np.ndarray
    predicted: np.ndarray
    init_b: np.ndarray
    transitions_b: np.ndarray
    arguments: tuple


def pack(checked):
    """The Packed batch of `checked`; outputs start empty but predicted, whose
    row 0 the library leaves as passed when n = 1."""
    phis, K = checked.phis, checked.init.shape[0]
    count = len(phis)
    offsets = np.zeros(count + 1, dtype=np.int64)
    np.cumsum([len(phi) for phi in phis], out=offsets[1:])
    rows = int(offsets[-1])
    sources = np.array([phi.__array_interface__["data"][0] for phi in phis], dtype=np.int64)
    strides = np.array([phi.strides for phi in phis], dtype=np.int64).reshape(-1)
    phi, filtered, smoothed = np.empty(rows * K), np.empty(rows * K), np.empty(rows * K)
    predicted = np.zeros(rows * K)
    inv_scale, inv_scale_b = np.empty(rows), np.empty(rows)
    log_likelihood, log_likelihood_b = np.empty(count), np.empty(count)
    init_b, transitions_b = np.empty(K), np.empty((K, K), order="F")
    # In _many.run's order; it takes contiguous vectors (transitions column-major).
    arguments = (K, checked.param_b.shape[0], offsets, sources, strides, checked.init,
                 checked.transitions.ravel(order="F"), checked.param_b, phi, filtered,
                 inv_scale, inv_scale_b, smoothed, predicted, log_likelihood,
                 log_likelihood_b, init_b, transitions_b.ravel(order="F"))
    return Packed((phis, sources), offsets, log_likelihood, log_likelihood_b, filtered,
                  inv_scale, inv_scale_b, smoothed, predicted, _read_only(init_b),
                  _read_only(transitions_b), arguments)


def _read_only(array):
    # Every result shows the one copy: no result may change the others'.
    view = array.view()
    view.flags.writeable = False
    return view


def run_packed(packed, first, last):
    """Forward and Backward on sequences first .. last - 1 of `packed`, in one
    helper call that runs without the GIL."""
    K = packed.init_b.shape[0]
    lanes = lanes_entries() if 1 <= K <= LANE_STATES else (0, 0)
    _many.run(*entry_addresses(), *lanes, first, last, *packed.arguments)


def packed_results(packed, first, last):
    """The SequenceResults of sequences first .. last - 1 of a run `packed`:
    views into its outputs, which they keep alive. init_b and transitions_b
    are one read-only pair shared by every sequence."""
    K, count = packed.init_b.shape[0], last - first
    bounds = packed.offsets[first:last + 1]
    start, end = int(bounds[0]), int(bounds[-1])
    likelihoods = (packed.log_likelihood[first:last].tolist(),
                   packed.log_likelihood_b[first:last].tolist())
    init_b, transitions_b = packed.init_b, packed.transitions_b
    lengths = np.diff(bounds)
    if (lengths == lengths[0]).all():
        n = int(lengths[0])

        def blocks(array):
            # Consecutive column-major (n, K) blocks, cut at once.
            block = array[start * K:end * K]
            return list(block.reshape(count, K, n).transpose(0, 2, 1))

        def runs(array):
            return list(array[start:end].reshape(count, n))

        forwards = zip(blocks(packed.filtered), runs(packed.inv_scale),
                       runs(packed.inv_scale_b), *likelihoods)
        backwards = zip(blocks(packed.smoothed), blocks(packed.predicted))
        return [SequenceResult(ForwardResult(filtered, inv_scale, inv_scale_b, init_b,
                                             transitions_b, likelihood, likelihood_b),
                               BackwardResult(*backward))
                for (filtered, inv_scale, inv_scale_b, likelihood, likelihood_b), backward
                in zip(forwards, backwards)]
    bounds = bounds.tolist()
    results = []
    for a, b, likelihood, likelihood_b in zip(bounds, bounds[1:], *likelihoods):
        def rows(array):
            return array[a * K:b * K].reshape((b - a, K), order="F")
        forward = ForwardResult(rows(packed.filtered), packed.inv_scale[a:b],
                                packed.inv_scale_b[a:b], init_b, transitions_b, likelihood,
                                likelihood_b)
        results.append(SequenceResult(forward, BackwardResult(rows(packed.smoothed),
                                                              rows(packed.predicted))))
    return results


def chunk_ranges(offsets, K, threads):
    """(first, last) ranges of sequences: several chunks a thread keep the
    threads evenly busy; none holds more than CHUNK_WORK unless one sequence
    does. A sequence's work is counted as (n + 1) K^2: each call also
    prepares the model."""
    count = len(offsets) - 1
    work = (offsets + np.arange(count + 1)) * max(K, 1) ** 2
    size = min(max(int(work[-1]) // (threads * 8), 1), CHUNK_WORK)
    marks = np.arange(size, int(work[-1]), size, dtype=np.int64)
    cuts = np.unique(np.searchsorted(work, marks, side="right") - 1)
    cuts = cuts[(cuts > 0) & (cuts < count)].tolist()
    edges = [0] + cuts + [count]
    return list(zip(edges, edges[1:]))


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


_pool_lock = threading.Lock()
_pool = (None, None, None)  # (process id, threads, executor)


def shared_pool(threads):
    """The pool of `threads` threads kept between calls. A call that asks for
    another count replaces it (the old pool's threads end once its work is
    done and it is dropped); a forked child, which has none of its parent's
    threads, makes its own."""
    global _pool
    with _pool_lock:
        pid, size, pool = _pool
        if pid != os.getpid() or size != threads:
            pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="sarvetku")
            _pool = (os.getpid(), threads, pool)
        return pool


def run_batch(checked, threads=1, progress=False):
    """The SequenceResults of a checked batch, in order."""
    if not checked.phis:
        return []
    packed = pack(checked)
    ranges = chunk_ranges(packed.offsets, checked.init.shape[0], threads)
    bar = _progress_bar(len(checked.phis)) if progress else None
    try:
        if threads == 1 or len(ranges) == 1:
            # On the calling thread: Ctrl-C is seen as each chunk returns.
            results = []
            for first, last in ranges:
                run_packed(packed, first, last)
                results.extend(packed_results(packed, first, last))
                if bar is not None:
                    bar.update(last - first)
            return results
        return _run_on_pool(packed, ranges, shared_pool(threads), bar)
    finally:
        if bar is not None:
            bar.close()


def _run_on_pool(packed, ranges, pool, bar):
    """The calling thread cuts the results of each chunk while the threads run
    later ones. On any exception, KeyboardInterrupt included, the chunks not
    yet started are dropped; those running hold `packed` until they end."""
    futures = [pool.submit(run_packed, packed, first, last) for first, last in ranges]
    results = []
    try:
        for future, (first, last) in zip(futures, ranges):
            future.result()
            results.extend(packed_results(packed, first, last))
            if bar is not None:
                bar.update(last - first)
    except BaseException:
        for future in futures:
            future.cancel()
        raise
    return results


def _single_sequence(phi, init, transitions, param_b, check):
    """One sequence on the helper's single-call path (no packing, no pool),
    or None when its arguments need the checks of the batch path. The same
    bits as the batch: one copy of the model, neutral param_b alike."""
    forward = _many.forward(phi, init, transitions, param_b, None, False, check, False)
    if forward is None:
        return None
    backward = _many.backward(forward.filtered, transitions, None)
    if backward is None:
        return None
    results = [SequenceResult(forward, backward)]
    return BatchResult(results, total_log_likelihood(results))


def forward_backward_many(sequences: Union[Sequence[ArrayLike], np.ndarray], init: ArrayLike,
                          transitions: ArrayLike, param_b: Optional[ArrayLike] = None, *,
                          lengths: Optional[ArrayLike] = None, threads: Optional[int] = None,
                          progress: bool = False, check: bool = True) -> "BatchResult":
    """Runs forward() and backward() on every sequence of one model.

    sequences: a list of (n_i, K) emission-weight arrays, or one (N, K) array
        with `lengths`, the row counts of its consecutive sequences.
    init, transitions, param_b: as for forward(); backward() gets `transitions`.
    threads: threads to run on; None takes every core this process may use.
    progress: show a progress bar on a terminal when the work takes a while.
    check: refuse K = 0 and an init or transitions that forward() refuses
        (negative, non-finite, or not summing to 1 within 1e-9 per row).

    Returns a BatchResult: `sequences`, one SequenceResult(forward,
    backward) per sequence in input order (each a ForwardResult and a
    BackwardResult as forward() and backward() return them), and
    `log_likelihood`, the sequences' log-likelihoods added in order from +0.0.

    Every sequence is checked before any is run: a bad one raises ValueError
    or TypeError naming its index, and nothing is returned. Each result has
    the bits forward() and backward() give for that sequence alone; its
    init_b and transitions_b are one read-only pair shared by all sequences.
    """
    threads = thread_count(threads)
    split = split_sequences(sequences, lengths)
    if len(split) == 1 and not progress:
        single = _single_sequence(split[0], init, transitions, param_b, check)
        if single is not None:
            return single
    try:
        checked = check_batch(split, init, transitions, param_b)
    except BadSequence as bad:
        raise bad.naming(bad.index) from None
    if not checked.phis:
        raise ValueError("sequences is empty: there is nothing to run")
    if check:
        _checks.check_chain(checked.init, checked.transitions)
    results = run_batch(checked, threads, progress)
    return BatchResult(results, total_log_likelihood(results))
