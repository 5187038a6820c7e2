"""The tool, the Python package and the R package print the same log-likelihood.

Usage: same_log_likelihood.py TOOL
  TOOL: the built sarvetku binary. The installed Python package must be
  importable (PYTHONPATH) and the installed R package loadable (R_LIBS).

For the Nile example (examples/nile, as shipped) and for a random series of
n = 100,000 observations of a 3-state Gaussian model, the tool's summaries
(smooth's and decode's JSON, shortest round-trip decimals) are compared bit
for bit with forward(), forward_backward_many(), sarvetku.dask and R's
hmm_forward(). The bindings take emission weights, so Python and R form
them here as the tool and the modelling layer do: per step the Gaussian
log-densities (-0.5 * (z * z) - log sd) - log(2 pi) / 2 with
z = (x - mean) / sd, less their largest, exponentiated; the log-likelihood
is the sum over ascending t, from +0.0, of (that largest - log InvScale[t]),
in double with the C library's exp and log. R prints its doubles in C's %a
form, which is exact. For the Nile, the tool's results CSV (filtered_k,
smoothed_k and the most probable state) is also compared bit for bit with
our NumPy reference (bindings/python/tests/reference.py) on those weights.
Prints every value as %.17g and hex, then "N passed, M failed".
"""
import csv
import json
import math
import random
import subprocess
import sys
import tempfile
from pathlib import Path

import dask.bag
import numpy as np

import sarvetku
import sarvetku.dask

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parents[1]
sys.path.insert(0, str(REPOSITORY / "bindings" / "python" / "tests"))
import reference  # noqa: E402  (our NumPy reference of the recursions)
# The modelling layer's constant, as Python's correctly rounded parse gives
# it (R gets it in hex: its own parse of long decimals may round otherwise).
HALF_LOG_TWO_PI = float("0.91893853320467274178032973640562")


def rescaled_gaussian_weights(observations, means, sds):
    """Weights exp(log-density - the step's largest), and those largest."""
    phi = np.empty((len(observations), len(means)))
    largest = []
    log_sds = [math.log(sd) for sd in sds]
    for t, x in enumerate(observations):
        densities = []
        for mean, sd, log_sd in zip(means, sds, log_sds):
            z = (x - mean) / sd
            densities.append((-0.5 * (z * z) - log_sd) - HALF_LOG_TWO_PI)
        top = max(densities)
        phi[t, :] = [math.exp(d - top) for d in densities]
        largest.append(top)
    return phi, largest


def log_likelihood(inv_scale, largest):
    """The sum over ascending t, from +0.0, of (largest[t] - log inv_scale[t])."""
    total = 0.0
    for top, inv in zip(largest, inv_scale):
        total += top - math.log(inv)
    return total


def random_case(folder, n=100_000, seed=2024):
    """A 3-state Gaussian model and n whole-number observations drawn from it."""
    rng = random.Random(seed)
    model = {"init": [0.5, 0.3, 0.2],
             "transitions": [[0.95, 0.04, 0.01], [0.03, 0.9, 0.07], [0.02, 0.08, 0.9]],
             "emission": {"family": "gaussian", "mean": [0.0, 6.0, 14.0], "sd": [2.0, 3.5, 5.0]}}
    state, rows = 0, []
    for _ in range(n):
        rows.append(round(rng.gauss(model["emission"]["mean"][state],
                                    model["emission"]["sd"][state])))
        state = rng.choices(range(3), weights=model["transitions"][state])[0]
    (folder / "random_model.json").write_text(json.dumps(model))
    (folder / "random.csv").write_text("x\n" + "".join("{}\n".format(x) for x in rows))
    return folder / "random_model.json", folder / "random.csv", "x"


def tool_values(tool, model, data, column, folder):
    """smooth's two log-likelihoods, and decode's (which has no param_b one)."""
    summary = folder / (data.stem + "_summary.json")
    decoded = folder / (data.stem + "_decoded.json")
    subprocess.run([tool, "smooth", "-m", model, "-d", data, "-c", column,
                    "-o", folder / (data.stem + "_results.csv"), "-s", summary],
                   check=True, stderr=subprocess.DEVNULL)
    subprocess.run([tool, "decode", "-m", model, "-d", data, "-c", column,
                    "-o", folder / (data.stem + "_path.csv"), "-s", decoded],
                   check=True, stderr=subprocess.DEVNULL)
    read = json.loads(summary.read_text())
    smoothed = (read["log_likelihood"], read["log_likelihood_param_b"])
    return smoothed, json.loads(decoded.read_text())["log_likelihood"]


def python_values(phi, largest, model):
    init, transitions = model["init"], model["transitions"]
    forward = sarvetku.forward(phi, init, transitions)
    batch = sarvetku.forward_backward_many([phi[:5], phi], init, transitions, threads=2)
    bag = dask.bag.from_sequence([phi[:5], phi], npartitions=2)
    on_dask = sarvetku.dask.forward_backward_many(bag, init, transitions,
                                                  scheduler="synchronous")

    def both(result):
        return (log_likelihood(result.inv_scale, largest),
                log_likelihood(result.inv_scale_b, largest))

    return {
        "Python forward": both(forward),
        "Python batch": both(batch.sequences[1].forward),
        "Python Dask": both(on_dask.sequences[1].forward),
    }


def r_values(model, data, column):
    emission = model["emission"]
    numbers = [model["init"], sum(model["transitions"], []), emission["mean"], emission["sd"],
               [HALF_LOG_TWO_PI]]
    arguments = [str(data), column] + [",".join(float(x).hex() for x in row) for row in numbers]
    printed = subprocess.run(["Rscript", str(HERE / "same_log_likelihood.R"), *arguments],
                             check=True, capture_output=True, text=True).stdout.split()
    return tuple(float.fromhex(word) for word in printed)


def same_as_reference(results_csv, phi, model):
    """The tool's filtered and smoothed columns and its state column, bit for
    bit, against the NumPy reference run on the same rescaled weights."""
    init = np.array(model["init"], dtype=float)
    transitions = np.array(model["transitions"], dtype=float)
    filtered = reference.filter_forward(phi, init, transitions)
    smoothed, _ = reference.smooth_backward(filtered, transitions)
    with open(results_csv, newline="") as file:
        rows = list(csv.DictReader(file))
    K = phi.shape[1]
    for t, row in enumerate(rows):
        for k in range(K):
            if float(row["filtered_{}".format(k)]).hex() != filtered[t, k].hex():
                return "filtered_{} of step {} differs".format(k, t)
            if float(row["smoothed_{}".format(k)]).hex() != smoothed[t, k].hex():
                return "smoothed_{} of step {} differs".format(k, t)
        if int(row["state"]) != int(np.argmax(smoothed[t])):  # the lower state on a tie
            return "the state of step {} differs".format(t)
    return None


def observations(data, column):
    with open(data, newline="") as file:
        return [float(row[column]) for row in csv.DictReader(file)]


def main(tool):
    passed = failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        nile = REPOSITORY / "examples" / "nile"
        cases = [("Nile (examples/nile)", nile / "nile_model.json", nile / "nile.csv", "flow"),
                 ("random, n = 100000", *random_case(folder))]
        for name, model_path, data, column in cases:
            model = json.loads(Path(model_path).read_text())
            emission = model["emission"]
            phi, largest = rescaled_gaussian_weights(observations(data, column), emission["mean"],
                                                     emission["sd"])
            smoothed, decoded = tool_values(tool, model_path, data, column, folder)
            values = {"tool": smoothed, "tool decode": (decoded, smoothed[1])}
            values.update(python_values(phi, largest, model))
            values["R hmm_forward"] = r_values(model, data, column)
            if data.stat().st_size < 1_000_000:  # the reference is slow on the long series
                fault = same_as_reference(folder / (data.stem + "_results.csv"), phi, model)
                passed, failed = passed + (fault is None), failed + (fault is not None)
                print("  results CSV     {}".format(
                    "same bits as the NumPy reference" if fault is None else "DIFFERS: " + fault))
            print("{}: log-likelihood, log-likelihood under param_b".format(name))
            expected = values["tool"]
            for front_end, pair in values.items():
                same = all(math.copysign(1, a) == math.copysign(1, b) and a.hex() == b.hex()
                           for a, b in zip(pair, expected))
                passed, failed = passed + same, failed + (not same)
                print("  {:15} {}  {}".format(front_end, "  ".join(
                    "{:.17g} ({})".format(value, value.hex()) for value in pair),
                    "same bits as the tool" if same else "DIFFERS from the tool"))
    print("{} passed, {} failed".format(passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
