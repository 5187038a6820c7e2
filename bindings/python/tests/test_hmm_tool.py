"""The estimator and the sarvetku tool: the same data, K, seed and options
give the same fitted bits, and a model moves between them unchanged (the
tool's model file, read and written on both sides)."""
import csv
import json

import numpy as np
import pytest

import sarvetku
from examples import column, path
from tool import run_tool

OPTIONS = dict(n_starts=3, random_state=7, tol=1e-9, max_iter=300)


def bits(values):
    return [float(v).hex() for v in np.ravel(values)]


def tool_fit(tmp_path, data, columns, K, family, covariance=None, id_column=None):
    model = tmp_path / "tool_model.json"
    arguments = ["fit", "--data", data, "--columns", ",".join(columns), "--states", K,
                 "--family", family, "--starts", OPTIONS["n_starts"], "--seed",
                 OPTIONS["random_state"], "--tol", OPTIONS["tol"], "--max-iter",
                 OPTIONS["max_iter"], "--threads", 2, "-o", model]
    if covariance:
        arguments += ["--covariance", covariance]
    if id_column:
        arguments += ["--id-column", id_column]
    run_tool(*arguments)
    return model


def write_csv(target, header, rows):
    with open(target, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(header)
        writer.writerows(rows)
    return target


def categorical_case(tmp_path):
    truth = sarvetku.HMM(2, "categorical").set_model(
        [0.6, 0.4], [[0.9, 0.1], [0.2, 0.8]],
        emissionprob=[[0.7, 0.2, 0.1], [0.1, 0.3, 0.6]], symbols=["rain", "sun", "cloud"])
    x, _ = truth.sample(400, random_state=11, lengths=[150, 250])
    labels = [row[0] for row in x.tolist()]
    labels[17] = None  # one missing step
    data = write_csv(tmp_path / "sky.csv", ["id", "sky"],
                     [[0 if t < 150 else 1, "NA" if v is None else v]
                      for t, v in enumerate(labels)])
    return data, np.array(labels, dtype=object), [150, 250]


CASES = {
    "gaussian Nile": lambda tmp: (path("nile"), ["flow"], column("nile", "flow"), None, 2,
                                  "gaussian", "full"),
    "poisson discoveries": lambda tmp: (path("discoveries"), ["count"],
                                        column("discoveries", "count"), None, 3, "poisson",
                                        "full"),
    "mvgaussian faithful": lambda tmp: (path("faithful"), ["eruptions", "waiting"],
                                        np.column_stack([column("faithful", "eruptions"),
                                                         column("faithful", "waiting")]),
                                        None, 2, "mvgaussian", "full"),
    "mvgaussian diag faithful": lambda tmp: (path("faithful"), ["eruptions", "waiting"],
                                             np.column_stack([column("faithful", "eruptions"),
                                                              column("faithful", "waiting")]),
                                             None, 3, "mvgaussian", "diag"),
}


@pytest.mark.parametrize("name", list(CASES) + ["categorical, two sequences"])
def test_the_same_fit_as_the_tool_bit_for_bit(tmp_path, name):
    if name in CASES:
        data, columns, X, lengths, K, family, covariance = CASES[name](tmp_path)
        id_column = None
    else:
        data, X, lengths = categorical_case(tmp_path)
        columns, K, family, covariance, id_column = ["sky"], 2, "categorical", "full", "id"
    ours = sarvetku.HMM(K, family, covariance, threads=3, **OPTIONS).fit(X, lengths)
    document = json.loads(tool_fit(tmp_path, data, columns, K, family,
                                   covariance if family == "mvgaussian" else None,
                                   id_column).read_text())
    mine = json.loads(ours.to_json())
    assert bits(mine["init"]) == bits(document["init"])
    assert bits(mine["transitions"]) == bits(document["transitions"])
    for key, value in document["emission"].items():
        if isinstance(value, list) and key != "symbols":
            assert bits(mine["emission"][key]) == bits(value), key
        else:
            assert mine["emission"][key] == value, key
    for key in ("log_likelihood", "aic", "bic"):
        assert float(mine["fit"][key]).hex() == float(document["fit"][key]).hex(), key
    for key in ("iterations", "converged", "best_start", "n_params", "n_obs", "n", "sequences"):
        assert mine["fit"][key] == document["fit"][key], key


def test_a_model_moves_between_the_tool_and_python_unchanged(tmp_path):
    flow = column("nile", "flow")
    tool_model = tool_fit(tmp_path, path("nile"), ["flow"], 2, "gaussian")
    loaded = sarvetku.HMM.from_json(tool_model)
    # The tool's file read and written again: the same document, "fit" included.
    assert json.loads(loaded.to_json()) == json.loads(tool_model.read_text())
    assert loaded.columns_ == ["flow"] and loaded.n_iter_ >= 1

    # Python's file read by the tool: its Viterbi path and log-probability.
    # A named pandas Series gives the model its column name.
    import pandas
    ours = sarvetku.HMM(2, **OPTIONS).fit(pandas.Series(flow, name="flow"))
    assert ours.columns_ == ["flow"]
    written = tmp_path / "python_model.json"
    ours.to_json(written)
    decoded = tmp_path / "path.csv"
    summary = tmp_path / "summary.json"
    run_tool("decode", "-m", written, "-d", path("nile"), "-o", decoded, "--summary", summary)
    with open(decoded, newline="") as file:
        states = [int(row["state"]) for row in csv.DictReader(file)]
    _, predicted = ours.decode(flow)
    assert states == predicted.tolist()
    read = json.loads(summary.read_text())
    assert float(read["log_likelihood"]).hex() == ours.score(flow).hex()

    # And the tool's simulation of Python's model is sample()'s.
    simulated = tmp_path / "sim.csv"
    run_tool("simulate", "-m", written, "-n", 50, "--seed", 5, "-o", simulated)
    with open(simulated, newline="") as file:
        rows = list(csv.DictReader(file))
    x, drawn = ours.sample(50, random_state=5)
    assert [int(r["state"]) for r in rows] == drawn.tolist()
    assert bits([float(r["flow"]) for r in rows]) == bits(x)
