"""The pieces of EM over parts: how the files are dealt to the workers, and
the batch entries' checks of a part's rows, which must refuse exactly what
the other entries refuse, with the same words."""
import time

import numpy as np
import pytest
from distributed import Client, LocalCluster

from sarvetku import _models
from sarvetku._parts_em import ClusterRunner, consecutive_blocks


@pytest.mark.parametrize("sizes, count, blocks", [
    ([10] * 16, 4, [(0, 4), (4, 8), (8, 12), (12, 16)]),
    # A smaller first file does not push a fifth file into the first block.
    ([28] + [29] * 15, 4, [(0, 4), (4, 8), (8, 12), (12, 16)]),
    ([5, 1, 1, 1, 1, 1], 2, [(0, 1), (1, 6)]),
    ([1, 1, 1, 1, 1, 5], 2, [(0, 5), (5, 6)]),
    ([1] * 3, 4, [(0, 1), (1, 2), (2, 3)]),      # more workers than files
    ([0, 0, 0], 2, [(0, 2), (2, 3)]),            # no block is empty
    ([7], 3, [(0, 1)]),
])
def test_files_are_dealt_in_consecutive_blocks_of_equal_bytes(sizes, count, blocks):
    assert consecutive_blocks(sizes, count) == blocks


def test_a_worker_that_leaves_stops_the_fit_instead_of_hanging_it():
    # The tasks of a block run on its worker only; once that worker is gone
    # they could never run, and waiting for them must end in an error.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, worker_dashboard_address=None) as cluster, \
            Client(cluster) as client:
        runner = ClusterRunner(client, ["a.csv", "b.csv"])
        waiting = runner.submit(time.sleep, 30, block=1)
        client.retire_workers([runner.addresses[1]])
        with pytest.raises(RuntimeError) as raised:
            runner.gather(waiting)
        assert runner.addresses[1] in str(raised.value)
        assert "left the cluster during the fit" in str(raised.value)


GAUSSIAN = _models.Model(_models.GAUSSIAN, 2, 1, [0.5, 0.5], [[0.9, 0.1], [0.2, 0.8]],
                         [0.0, 3.0, 1.0, 1.5])
DIAGONAL = _models.Model(_models.MVGAUSSIAN_DIAG, 2, 2, [0.5, 0.5], [[0.9, 0.1], [0.2, 0.8]],
                         [0.0, 0.0, 3.0, 3.0, 1.0, 1.0, 2.0, 2.0])
POISSON = _models.Model(_models.POISSON, 2, 1, [0.5, 0.5], [[0.9, 0.1], [0.2, 0.8]],
                        [1.0, 4.0])
INF, NAN = float("inf"), float("nan")


def batch_entries(model, x, lengths):
    """Each batch entry on (model, x, lengths): the error of each after the
    entry's name, or None."""
    K = model.K
    gamma = np.full((len(x), K), 1.0 / K)
    calls = [lambda: _models.smooth_batch(model, x, lengths, 1),
             lambda: _models.expect_part(model, x, lengths, 1),
             lambda: _models.m_step_add(model, x, lengths, gamma, 0,
                                        np.zeros(_models.m_step_layout(model)[1]))]
    errors = []
    for call in calls:
        try:
            call()
            errors.append(None)
        except ValueError as error:
            errors.append(str(error).split(": ", 1)[1])
    return errors


@pytest.mark.parametrize("model, rows", [
    (GAUSSIAN, [[0.5], [1.0], [-INF], [2.0]]),
    (GAUSSIAN, [[0.5], [NAN], [1.0], [2.0]]),               # missing: taken
    (DIAGONAL, [[0.5, 1.0], [NAN, INF], [1.0, 0.0]]),       # missing as a whole: taken
    (DIAGONAL, [[0.5, 1.0], [1.0, 0.0], [2.0, INF]]),
    (POISSON, [[1.0], [2.5], [3.0]]),                       # not a count
    (POISSON, [[1.0], [INF], [3.0]]),
])
def test_the_batch_entries_refuse_the_rows_every_entry_refuses(model, rows):
    x = np.array(rows, dtype=np.float64)
    lengths = np.array([1, len(rows) - 1], dtype=np.int32)
    try:
        _models.log_likelihood(model, x, lengths)
        expected = None
    except ValueError as error:
        expected = str(error).split(": ", 1)[1]
    assert batch_entries(model, x, lengths) == [expected] * 3


@pytest.mark.parametrize("floors, words", [
    ([0.0, 1.0], "floors[0] must be finite and > 0"),
    ([1.0, float("nan")], "floors[1] must be finite and > 0"),
    ([1.0], "one floor per column: 1 floors for 2 columns"),
])
def test_per_column_floors_are_checked(floors, words):
    x = np.array([[0.5, 1.0], [1.0, 0.0], [2.0, 3.0]])
    lengths = np.array([3], dtype=np.int32)
    expectation = _models.expect_part(DIAGONAL, x, lengths, 1)
    sums = np.zeros(_models.m_step_layout(DIAGONAL)[1])
    for pass_ in range(_models.m_step_layout(DIAGONAL)[0]):
        _models.m_step_add(DIAGONAL, x, lengths, expectation.gamma, pass_, sums)
    with pytest.raises(ValueError) as raised:
        _models.m_step(DIAGONAL, expectation.first, expectation.transitions, sums, floors)
    assert words in str(raised.value)
