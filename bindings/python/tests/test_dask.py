"""sarvetku.dask on a 2-process LocalCluster on loopback: the serial results, bit for bit."""
import dask.array
import dask.bag
import numpy as np
import pytest
from distributed import Client, LocalCluster

import sarvetku
import sarvetku.dask

K = 2
RNG = np.random.default_rng(47)
TRANSITIONS = np.array([[0.95, 0.05], [0.1, 0.9]])
INIT = np.array([0.7, 0.3])
SEQUENCES = [RNG.gamma(2.0, size=(int(n), K)) for n in RNG.integers(1, 300, size=60)]


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                      dashboard_address=None, worker_dashboard_address=None) as cluster:
        with Client(cluster) as client:
            yield client


def bits(array):
    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


def assert_same(batch, expected):
    assert len(batch.sequences) == len(expected.sequences)
    for got, want in zip(batch.sequences, expected.sequences):
        for a, b in zip((*got.forward[:5], *got.backward), (*want.forward[:5], *want.backward)):
            np.testing.assert_array_equal(bits(a), bits(b))
    assert bits(batch.log_likelihood) == bits(expected.log_likelihood)


def test_every_worker_loads_the_library(client):
    paths = sarvetku.dask.library_paths(client)
    assert len(paths) == 2
    assert all(path.endswith(sarvetku.LIBRARY_PATH.name) for path in paths.values())
    assert all(address.startswith("tcp://127.0.0.1:") for address in paths)


def test_a_bag_of_sequences(client):
    bag = dask.bag.from_sequence(SEQUENCES, npartitions=7)
    batch = sarvetku.dask.forward_backward_many(bag, INIT, TRANSITIONS, scheduler=client)
    assert_same(batch, sarvetku.forward_backward_many(SEQUENCES, INIT, TRANSITIONS, threads=1))


def test_an_array_chunked_along_sequences(client):
    lengths = np.array([len(phi) for phi in SEQUENCES])
    ends = np.cumsum(lengths)
    chunks = np.diff(np.concatenate([[0], ends[9::10]]))  # ten sequences a chunk
    chunks = (0, *chunks[:3], 0, *chunks[3:])              # and two empty ones
    array = dask.array.from_array(np.vstack(SEQUENCES), chunks=(chunks, K))
    batch = sarvetku.dask.forward_backward_many(array, INIT, TRANSITIONS, lengths=lengths,
                                                scheduler=client)
    assert_same(batch, sarvetku.forward_backward_many(SEQUENCES, INIT, TRANSITIONS, threads=1))
    with pytest.raises(ValueError, match="cuts a sequence in two"):
        sarvetku.dask.forward_backward_many(array.rechunk((ends[0] + 1, K)), INIT, TRANSITIONS,
                                            lengths=lengths, scheduler=client)


def test_a_lazy_bag_reduced_on_the_workers(client):
    bag = dask.bag.from_sequence(SEQUENCES, npartitions=6)
    results = sarvetku.dask.map_sequences(bag, INIT, TRANSITIONS)
    log_likelihoods = results.map(lambda result: result.forward.log_likelihood).compute(
        scheduler=client)
    expected = sarvetku.forward_backward_many(SEQUENCES, INIT, TRANSITIONS, threads=1)
    assert log_likelihoods == [result.forward.log_likelihood for result in expected.sequences]
    bad = dask.bag.from_sequence(SEQUENCES[:20] + [np.ones(3)], npartitions=3)
    with pytest.raises(ValueError, match=r"partition 2: sequences\[6\] must have 2 dimensions"):
        sarvetku.dask.map_sequences(bad, INIT, TRANSITIONS).compute(scheduler=client)


def test_a_bad_sequence_is_named_by_its_index_in_the_collection(client):
    sequences = SEQUENCES[:23] + [np.ones((4, 3))] + SEQUENCES[23:]
    bag = dask.bag.from_sequence(sequences, npartitions=5)
    with pytest.raises(ValueError, match=r"sequences\[23\] has shape \(4, 3\), but the model has K = 2"):
        sarvetku.dask.forward_backward_many(bag, INIT, TRANSITIONS, scheduler=client)
