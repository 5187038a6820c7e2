"""ctypes releases the GIL during a call: sequences on a thread pool give the serial results."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import sarvetku


def forward_backward(model):
    phi, init, transitions = model
    forward = sarvetku.forward(phi, init, transitions)
    return forward, sarvetku.backward(forward.filtered, transitions)


def as_bits(results):
    forward, backward = results
    arrays = (*forward[:5], *backward, np.array([forward.log_likelihood]))
    return [np.ascontiguousarray(array).view(np.uint64) for array in arrays]


def test_thread_pool_results_equal_serial_bit_for_bit():
    rng = np.random.default_rng(2024)
    transitions = rng.dirichlet(np.ones(4), size=4)
    init = rng.dirichlet(np.ones(4))
    # Each call gets its own arrays; the shared init and transitions are
    # only read by the binding, which copies them for every call.
    models = [(rng.gamma(2.0, size=(int(rng.integers(1, 3000)), 4)), init, transitions)
              for _ in range(96)]
    serial = [forward_backward(model) for model in models]
    with ThreadPoolExecutor(max_workers=8) as pool:
        parallel = list(pool.map(forward_backward, models))
    for one, other in zip(serial, parallel):
        for a, b in zip(as_bits(one), as_bits(other)):
            np.testing.assert_array_equal(a, b)
