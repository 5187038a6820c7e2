"""forward_backward_many: the serial results, bit for bit, on any number of threads."""
import os
import pty
import subprocess
import sys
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


@pytest.mark.parametrize("sequences, lengths, threads, error, words", [
    (SEQUENCES[:7] + [np.ones((5, K + 1))] + SEQUENCES[7:], None, 4, ValueError,
     ["sequences[7]", "(K,) = (4,)"]),
    (SEQUENCES[:3] + [np.ones(5)], None, 2, ValueError, ["sequences[3]", "2 dimensions"]),
    (SEQUENCES[:2] + [np.empty((0, K))], None, 2, ValueError, ["sequences[2]", "n >= 1"]),
    (SEQUENCES[:2] + [np.full((4, K), "x")], None, 2, TypeError, ["sequences[2]", "<U1"]),
    (np.ones((10, K)), [4, 0, 6], 2, ValueError, ["lengths[1] is 0"]),
    (np.ones((10, K)), [4, 5], 2, ValueError, ["add up to 9", "(10, 3)"]),
    (np.ones((10, K)), [4.0, 6.0], 2, TypeError, ["lengths", "integers"]),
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
    completed = subprocess.run([sys.executable, "-c", script], stderr=follower,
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


def test_the_helper_is_found_and_runs_every_sequence(monkeypatch):
    helper = sarvetku._many.HELPER
    assert helper is not None, "no batch helper beside the package or in the build tree"
    ran = []

    def counting(*arguments):
        ran.append(arguments[3] - arguments[2])  # first, last of the chunk
        return helper(*arguments)

    monkeypatch.setattr(sarvetku._many, "HELPER", counting)
    batch = sarvetku.forward_backward_many(SEQUENCES, INIT, TRANSITIONS, threads=3)
    assert sum(ran) == len(SEQUENCES) and len(ran) > 1
    assert_same(batch, serial(SEQUENCES))


# Sequences the helper path takes as they stand and ones it converts, with a
# zero row whose 0/0 gives NaN and a -0.0 weight.
MIXED = SEQUENCES[:20] + [SEQUENCES[20].astype(np.float32), SEQUENCES[21].tolist(),
                          np.vstack([SEQUENCES[22][:3], np.zeros((1, K)), SEQUENCES[22][3:]]),
                          np.asfortranarray(SEQUENCES[23]) * -0.0 + 1.0,
                          np.where(SEQUENCES[24] > 3.0, -0.0, SEQUENCES[24])]


# Chunks of sequences of one length are cut into results in one go; one-row
# sequences are the smallest such blocks.
EQUAL = [np.vstack([phi[:4], np.zeros((1, K)), -0.0 * phi[4:6], phi[6:]]) if i == 3 else phi
         for i, phi in enumerate(RNG.gamma(2.0, size=(40, 9, K)))]
SINGLE = list(RNG.gamma(2.0, size=(17, 1, K)))


@pytest.mark.parametrize("sequences", [MIXED, EQUAL, SINGLE], ids=["mixed", "equal", "single"])
@pytest.mark.parametrize("threads", [1, 4])
def test_the_fallback_gives_the_helpers_bits(monkeypatch, sequences, threads):
    param_b = sarvetku.neutral_param_b(INIT, TRANSITIONS)
    param_b[-3] = [0.5, 0.0, 2.0]
    packed = sarvetku.forward_backward_many(sequences, INIT, TRANSITIONS, param_b,
                                            threads=threads)
    monkeypatch.setattr(sarvetku._many, "HELPER", None)
    one_by_one = sarvetku.forward_backward_many(sequences, INIT, TRANSITIONS, param_b,
                                                threads=threads)
    assert_same(packed, [(result.forward, result.backward) for result in one_by_one.sequences])
    assert_same(packed, serial(sequences, param_b))
    if sequences is not SINGLE:
        assert np.isnan(packed.sequences[3 if sequences is EQUAL else 22]
                        .forward.filtered).any()
