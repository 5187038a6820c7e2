"""forward_backward_many: the serial results, bit for bit, on any number of threads."""
import multiprocessing
import os
import pty
import signal
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import sarvetku

K = 3
RNG = np.random.default_rng(31)
TRANSITIONS = RNG.dirichlet(np.ones(K), size=K)
INIT = RNG.dirichlet(np.ones(K))
# One-step sequences included: their predicted row 0 is the binding's zero.
SEQUENCES = [RNG.gamma(2.0, size=(int(n), K)) for n in RNG.integers(1, 400, size=120)]
SEQUENCES[5:5] = [RNG.gamma(2.0, size=(1, K)), RNG.gamma(2.0, size=(2, K))]


def bits(array):
    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


def serial(sequences, param_b=None):
    results = []
    for phi in sequences:
        forward = sarvetku.forward(phi, INIT, TRANSITIONS, param_b)
        results.append((forward, sarvetku.backward(forward.filtered, TRANSITIONS)))
    return results


def assert_same(batch, expected):
    assert len(batch.sequences) == len(expected)
    total = 0.0
    for got, (forward, backward) in zip(batch.sequences, expected):
        for a, b in zip((*got.forward[:5], *got.backward), (*forward[:5], *backward)):
            np.testing.assert_array_equal(bits(a), bits(b))
        assert bits(got.forward.log_likelihood) == bits(forward.log_likelihood)
        assert bits(got.forward.log_likelihood_b) == bits(forward.log_likelihood_b)
        total = total + forward.log_likelihood
    assert bits(batch.log_likelihood) == bits(total)


@pytest.mark.parametrize("threads", [1, 2, 5, None])
def test_any_thread_count_gives_the_serial_results(threads):
    batch = sarvetku.forward_backward_many(SEQUENCES, INIT, TRANSITIONS, threads=threads)
    assert_same(batch, serial(SEQUENCES))


def test_one_array_with_lengths_and_an_explicit_param_b():
    lengths = [len(phi) for phi in SEQUENCES]
    param_b = sarvetku.neutral_param_b(INIT, TRANSITIONS)
    param_b[-4] = [1.0, 4.0, 0.25]
    batch = sarvetku.forward_backward_many(np.vstack(SEQUENCES), INIT, TRANSITIONS, param_b,
                                           lengths=lengths, threads=3)
    assert_same(batch, serial(SEQUENCES, param_b))


def random_length_mixes(rng):
    """Length mixes of n = 1..3 (and a few longer), with runs whose row totals
    collide: chunks [2, 1, 3] * m hold 6m rows, as do m chunks of one length 2."""
    yield [2, 1, 3] * 8
    yield [1, 3, 2, 2] * 25
    for _ in range(6):
        short = rng.integers(1, 4, size=int(rng.integers(1, 300))).tolist()
        yield short + rng.integers(1, 40, size=int(rng.integers(0, 5))).tolist()


@pytest.mark.parametrize("threads", [1, 3, None])
def test_any_mix_of_lengths_gives_each_sequence_its_own_serial_bits(threads):
    rng = np.random.default_rng(1101)
    for lengths in random_length_mixes(rng):
        states = int(rng.integers(1, 5))
        init = rng.dirichlet(np.ones(states))
        transitions = rng.dirichlet(np.ones(states), size=states)
        phis = [rng.gamma(2.0, size=(n, states)) for n in lengths]
        batch = sarvetku.forward_backward_many(phis, init, transitions, threads=threads)
        expected = []
        for phi in phis:
            forward = sarvetku.forward(phi, init, transitions)
            expected.append((forward, sarvetku.backward(forward.filtered, transitions)))
        assert_same(batch, expected)
        from_lengths = sarvetku.forward_backward_many(
            np.vstack(phis), init, transitions, lengths=lengths, threads=threads)
        assert_same(from_lengths, expected)


@pytest.mark.parametrize("sequences, lengths, threads, error, words", [
    (SEQUENCES[:7] + [np.ones((5, K + 1))] + SEQUENCES[7:], None, 4, ValueError,
     ["sequences[7] has shape (5, 4)", "K = 3 states"]),
    ([np.ones((5, K + 1)).tolist()] + SEQUENCES, None, 1, ValueError,
     ["sequences[0] has shape (5, 4)", "K = 3 states"]),
    (SEQUENCES[:3] + [np.ones(5)], None, 2, ValueError, ["sequences[3]", "2 dimensions"]),
    (SEQUENCES[:2] + [np.empty((0, K))], None, 2, ValueError, ["sequences[2]", "n >= 1"]),
    (SEQUENCES[:2] + [np.full((4, K), "x")], None, 2, TypeError, ["sequences[2]", "<U1"]),
    (np.ones((10, K)), [4, 0, 6], 2, ValueError, ["lengths[1] is 0"]),
    (np.ones((10, K)), [4, 5], 2, ValueError, ["add up to 9", "(10, 3)"]),
    (np.ones((10, K)), [4.0, 6.0], 2, TypeError, ["lengths", "integers"]),
    # The int64 sum of these wraps around to 10.
    (np.ones((10, K)), [2**63 - 1, 2**63 - 1, 12], 2, ValueError,
     ["add up to {} rows".format(2**64 + 10), "shape (10, 3)"]),
    ([], None, 2, ValueError, ["empty"]),
    (SEQUENCES, None, 0, ValueError, ["threads", "0"]),
])
def test_bad_input_is_refused_naming_the_sequence(sequences, lengths, threads, error, words):
    with pytest.raises(error) as raised:
        sarvetku.forward_backward_many(sequences, INIT, TRANSITIONS, lengths=lengths,
                                       threads=threads)
    for word in words:
        assert word in str(raised.value)


def test_no_progress_bar_when_output_is_not_a_terminal(capfd):
    sarvetku._batch.PROGRESS_DELAY, delay = 0.0, sarvetku._batch.PROGRESS_DELAY
    try:
        sarvetku.forward_backward_many(SEQUENCES, INIT, TRANSITIONS, threads=2, progress=True)
    finally:
        sarvetku._batch.PROGRESS_DELAY = delay
    captured = capfd.readouterr()
    assert captured.out == "" and captured.err == ""


def test_a_progress_bar_on_a_terminal():
    # The same call with stderr on a pseudo-terminal draws a bar.
    script = ("import numpy as np, sarvetku, sarvetku._batch as b\n"
              "b.PROGRESS_DELAY = 0.0\n"
              "phis = [np.ones((50, 2))] * 40\n"
              "sarvetku.forward_backward_many(phis, [0.5, 0.5], np.full((2, 2), 0.5),"
              " threads=2, progress=True)\n")
    leader, follower = pty.openpty()
    environ = dict(os.environ, PYTHONPATH=str(Path(sarvetku.__file__).resolve().parents[1]))
    completed = subprocess.run([sys.executable, "-P", "-c", script], stderr=follower,
                               stdout=subprocess.DEVNULL, env=environ, timeout=60)
    os.close(follower)
    output = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal is closed once everything is read
            break
        if not chunk:
            break
        output += chunk
    os.close(leader)
    assert completed.returncode == 0, output.decode(errors="replace")
    assert b"40/40" in output and b"seq" in output


def test_chunks_cover_every_sequence_once_on_one_reused_pool(monkeypatch):
    run_packed, ran = sarvetku._batch.run_packed, []

    def recording(packed, first, last):
        ran.append((first, last, threading.get_ident()))
        return run_packed(packed, first, last)

    monkeypatch.setattr(sarvetku._batch, "run_packed", recording)
    pools = []
    for _ in range(2):
        batch = sarvetku.forward_backward_many(SEQUENCES, INIT, TRANSITIONS, threads=3)
        assert_same(batch, serial(SEQUENCES))
        pools.append(sarvetku._batch.shared_pool(3))
    assert pools[0] is pools[1]
    chunks = sorted({(first, last) for first, last, _ in ran})
    assert len(ran) == 2 * len(chunks) > 8
    assert [first for first, _ in chunks] == [0] + [last for _, last in chunks[:-1]]
    assert chunks[-1][1] == len(SEQUENCES)
    assert len({thread for *_, thread in ran}) <= 3


@pytest.mark.parametrize("threads", [1, 4])
def test_ctrl_c_stops_the_batch_after_the_running_chunks(monkeypatch, threads):
    monkeypatch.setattr(sarvetku._batch, "CHUNK_WORK", 2000)
    run_packed, ran = sarvetku._batch.run_packed, []

    def interrupted_at_the_third(packed, first, last):
        run_packed(packed, first, last)
        ran.append(first)
        if len(ran) == 3:
            os.kill(os.getpid(), signal.SIGINT)

    monkeypatch.setattr(sarvetku._batch, "run_packed", interrupted_at_the_third)
    with pytest.raises(KeyboardInterrupt):
        sarvetku.forward_backward_many(SEQUENCES, INIT, TRANSITIONS, threads=threads)
    # The chunks not started when the signal came never run.
    sarvetku._batch.shared_pool(threads).submit(lambda: None).result()
    assert 3 <= len(ran) < len(SEQUENCES) // 2


def test_a_forked_child_runs_a_batch_on_a_pool_of_its_own():
    sarvetku.forward_backward_many(SEQUENCES, INIT, TRANSITIONS, threads=2)
    child = multiprocessing.get_context("fork").Process(
        target=sarvetku.forward_backward_many, args=(SEQUENCES, INIT, TRANSITIONS),
        kwargs={"threads": 2})
    child.start()
    child.join(120)
    assert child.exitcode == 0


def test_the_model_is_held_once_and_shared_read_only():
    batch = sarvetku.forward_backward_many(SINGLE, INIT, TRANSITIONS, threads=2)
    alone = sarvetku.forward(SINGLE[0], INIT, TRANSITIONS)
    first = batch.sequences[0].forward
    for result in batch.sequences:
        assert result.forward.init_b is first.init_b
        assert result.forward.transitions_b is first.transitions_b
    np.testing.assert_array_equal(bits(first.init_b), bits(alone.init_b))
    np.testing.assert_array_equal(bits(first.transitions_b), bits(alone.transitions_b))
    with pytest.raises(ValueError):
        first.init_b[0] = 1.0


# Sequences the batch takes as they stand and ones it converts, with a
# zero row whose 0/0 gives NaN and a -0.0 weight.
MIXED = SEQUENCES[:20] + [SEQUENCES[20].astype(np.float32), SEQUENCES[21].tolist(),
                          np.vstack([SEQUENCES[22][:3], np.zeros((1, K)), SEQUENCES[22][3:]]),
                          np.asfortranarray(SEQUENCES[23]) * -0.0 + 1.0,
                          np.where(SEQUENCES[24] > 3.0, -0.0, SEQUENCES[24]),
                          SEQUENCES[25][::-2, ::-1]]


# Chunks of sequences of one length are cut into results in one go; one-row
# sequences are the smallest such blocks.
EQUAL = [np.vstack([phi[:4], np.zeros((1, K)), -0.0 * phi[4:6], phi[6:]]) if i == 3 else phi
         for i, phi in enumerate(RNG.gamma(2.0, size=(40, 9, K)))]
SINGLE = list(RNG.gamma(2.0, size=(17, 1, K)))


@pytest.mark.parametrize("sequences", [MIXED, EQUAL, SINGLE], ids=["mixed", "equal", "single"])
@pytest.mark.parametrize("threads", [1, 4])
def test_converted_views_zeros_and_signed_zeros_give_the_serial_bits(sequences, threads):
    param_b = sarvetku.neutral_param_b(INIT, TRANSITIONS)
    param_b[-3] = [0.5, 0.0, 2.0]
    packed = sarvetku.forward_backward_many(sequences, INIT, TRANSITIONS, param_b,
                                            threads=threads)
    assert_same(packed, serial(sequences, param_b))
    if sequences is not SINGLE:
        assert np.isnan(packed.sequences[3 if sequences is EQUAL else 22]
                        .forward.filtered).any()


@pytest.mark.parametrize("states", [5, 16, 17])
def test_many_states_in_the_lanes_and_past_them_give_the_serial_bits(states):
    # Up to 16 states the modelling layer runs the sequences side by side in
    # the lanes of a vector; 17 goes one at a time. Lengths mixed so that the
    # sequences sharing a vector end at different steps; zero weights, a
    # state that no move reaches (predictions of 0), and in a few sequences
    # a step that is zero under every state (NaN from there on).
    rng = np.random.default_rng(states)
    init = rng.dirichlet(np.ones(states))
    transitions = rng.dirichlet(np.ones(states), size=states)
    transitions[:, 1] = 0.0
    transitions /= transitions.sum(axis=1, keepdims=True)
    phis = [np.where(rng.random((int(n), states)) < 0.1, 0.0, rng.gamma(2.0, size=(int(n), states)))
            for n in rng.integers(1, 90, size=23)]
    for phi in phis[::7]:
        phi[len(phi) // 2] = 0.0
    batch = sarvetku.forward_backward_many(phis, init, transitions, threads=2)
    expected = []
    for phi in phis:
        forward = sarvetku.forward(phi, init, transitions)
        expected.append((forward, sarvetku.backward(forward.filtered, transitions)))
    assert_same(batch, expected)
    assert any(np.isnan(result.forward.filtered).any() for result in batch.sequences)
    assert any((result.backward.predicted[1:] == 0.0).any() for result in batch.sequences)
