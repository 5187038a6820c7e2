"""sarvetku.dask.smooth: data read by the workers from files, results written
by them, on a 2-process LocalCluster on loopback; the bits of the estimator
on one machine, and rows that join back to the input ids."""
import csv
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest
from distributed import Client, LocalCluster

import sarvetku
import sarvetku.dask
from sarvetku import _parts_em

LENGTHS = [300, 1, 250, 120, 200, 129]
FILES = [[0, 1], [2], [3, 4, 5]]  # the sequences of each file


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, worker_dashboard_address=None) as cluster:
        with Client(cluster) as client:
            yield client


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    """Three CSV files of a simulated 3-state Gaussian model, a few missing cells."""
    folder = tmp_path_factory.mktemp("parts")
    model = sarvetku.HMM(3).set_model([0.5, 0.3, 0.2],
                                      [[0.9, 0.05, 0.05], [0.1, 0.8, 0.1], [0.2, 0.2, 0.6]],
                                      means=[-2.0, 0.0, 3.0], sds=[1.0, 0.5, 2.0])
    model.columns_ = ["level"]
    x, _ = model.sample(sum(LENGTHS), random_state=9, lengths=LENGTHS)
    x = x[:, 0]
    x[[5, 301, 700]] = np.nan
    starts = np.concatenate([[0], np.cumsum(LENGTHS)])
    for number, sequences in enumerate(FILES):
        with open(folder / "part{}.csv".format(number), "w", newline="") as file:
            writer = csv.writer(file)
            writer.writerow(["when", "level", "id"])
            for s in sequences:
                for t in range(starts[s], starts[s + 1]):
                    writer.writerow([t, "" if np.isnan(x[t]) else repr(float(x[t])),
                                     "seq-{}".format(s)])
    model_path = folder / "model.json"
    model.to_json(model_path)
    return folder, model, x


def read_rows(path):
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


def test_the_cluster_writes_the_one_machine_results(client, data, tmp_path):
    folder, model, x = data
    pattern = str(folder / "part*.csv")
    here = sarvetku.dask.smooth(pattern, folder / "model.json", tmp_path / "local",
                                time_column="when")
    there = sarvetku.dask.smooth(pattern, folder / "model.json", tmp_path / "cluster",
                                 time_column="when", client=client)
    for number in range(len(FILES)):
        name = "part-{:05d}.csv".format(number)
        assert (tmp_path / "local" / name).read_bytes() == \
            (tmp_path / "cluster" / name).read_bytes()
    for summary in (here, there):
        for part in summary["parts"]:
            part.pop("output")
    assert here == there
    # The estimator on one machine, on the files' rows in the order given.
    posterior = model.predict_proba(x, LENGTHS)
    _, path = model.decode(x, LENGTHS)
    rows = [row for number in range(len(FILES))
            for row in read_rows(tmp_path / "cluster" / "part-{:05d}.csv".format(number))]
    got = np.array([[float(row["smoothed_{}".format(k)]) for k in range(3)] for row in rows])
    assert got.tobytes() == posterior.tobytes()
    assert [int(row["state"]) for row in rows] == path.tolist()
    # Rows join back to the input: its ids, steps from 0, times and cells.
    assert [row["id"] for row in rows] == ["seq-{}".format(s) for s, n in enumerate(LENGTHS)
                                           for _ in range(n)]
    assert [int(row["step"]) for row in rows] == [t for n in LENGTHS for t in range(n)]
    assert [int(row["when"]) for row in rows] == list(range(sum(LENGTHS)))
    assert rows[5]["level"] == "" and float(rows[6]["level"]) == x[6]
    per_sequence = [s["log_likelihood"] for p in there["parts"] for s in p["sequences"]]
    total = 0.0
    for value in per_sequence:
        total += value
    assert there["log_likelihood"] == total == model.score(x, LENGTHS)
    assert json.loads((tmp_path / "cluster" / "summary.json").read_text())["sequences"] == 6


def write(path, text):
    path.write_text(text)
    return path


@pytest.mark.parametrize("files, words", [
    ({"a.csv": "id,level\n1,0.5\n2,0.1\n1,0.3\n"}, ["a.csv:4", "id '1' comes back"]),
    ({"a.csv": "id,level\n1,0.5\n", "b.csv": "id,level\n1,0.2\n"},
     ["id \"1\" is in", "a.csv", "b.csv"]),
    ({"a.csv": "id,flow\n1,0.5\n"}, ["a.csv", "no column named 'level'"]),
    ({"a.csv": "id,level\n1,inf\n"}, ["step 0", "infinite"]),
    ({"a.csv": "id,level\n"}, ["a.csv", "no data rows"]),
])
def test_bad_files_fail_with_the_file_named(client, data, tmp_path, files, words):
    folder, model, _ = data
    paths = [write(tmp_path / name, text) for name, text in files.items()]
    with pytest.raises(ValueError) as raised:
        sarvetku.dask.smooth(paths, model, tmp_path / "out", client=client)
    for word in words:
        assert word in str(raised.value), str(raised.value)


def run_command(*arguments):
    # -P and another folder: the package this test imported, not a source tree
    # that happens to be the working directory.
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-P", "-m", "sarvetku.dask", *map(str, arguments)],
                          capture_output=True, text=True, env=environment,
                          cwd=os.path.dirname(os.path.abspath(__file__)))


def test_the_command_line_on_the_running_scheduler(client, data, tmp_path):
    folder, model, x = data
    completed = run_command("smooth", "-m", folder / "model.json", "-d", folder / "part*.csv",
                            "-o", tmp_path / "out", "--scheduler", client.scheduler.address)
    assert completed.returncode == 0, completed.stderr
    assert "3 partitions, 6 sequences, 1000 rows" in completed.stdout
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    assert summary["log_likelihood"] == model.score(x, LENGTHS)
    failed = run_command("smooth", "-m", folder / "model.json", "-d", tmp_path / "none*.csv",
                         "-o", tmp_path / "out2")
    assert failed.returncode == 2 and "no file matches" in failed.stderr
    # fit: the model file of the API's fit.
    start = sarvetku.HMM(3).set_model(**START)
    start.columns_ = ["level"]
    start.to_json(tmp_path / "start.json")
    completed = run_command("fit", "-s", tmp_path / "start.json", "-d", folder / "part*.csv",
                            "-o", tmp_path / "fitted.json", "--var-floor", 1e-4, "--max-iter", 8,
                            "--scheduler", client.scheduler.address)
    assert completed.returncode == 0, completed.stderr
    assert "8 iterations (not converged)" in completed.stdout
    fitted = sarvetku.dask.fit(str(folder / "part*.csv"), start, var_floor=1e-4, max_iter=8)
    written = json.loads((tmp_path / "fitted.json").read_text())
    assert written["emission"] == json.loads(fitted.to_json())["emission"]
    failed = run_command("fit", "-s", tmp_path / "start.json", "-d", folder / "part*.csv",
                         "-o", tmp_path / "f2.json", "--var-floor", "-1")
    assert failed.returncode == 2 and "var_floor must be a finite number > 0" in failed.stderr


def test_the_tool_hands_its_dask_command_to_python(client, data, tmp_path):
    from tool import tool_path
    folder, model, x = data
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    arguments = [str(tool_path()), "dask", "smooth", "-m", str(folder / "model.json"), "-d",
                 str(folder / "part*.csv"), "-o", str(tmp_path / "out"), "--scheduler",
                 client.scheduler.address]
    # Elsewhere than the source tree, whose sarvetku (no helper built) would come first.
    run = dict(capture_output=True, text=True, cwd=tmp_path)
    completed = subprocess.run(arguments, env=environment, **run)
    assert completed.returncode == 0, completed.stderr
    assert "3 partitions, 6 sequences, 1000 rows" in completed.stdout
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    assert summary["log_likelihood"] == model.score(x, LENGTHS)
    # The Python command's own errors name the tool's command.
    failed = subprocess.run(arguments[:3] + ["-m", "m.json"], env=environment, **run)
    assert failed.returncode == 2 and failed.stderr.startswith("usage: sarvetku dask smooth")
    # A Python that cannot reach the package (a package of that name without
    # the dask module shadows any installed one) is told so in one line.
    (tmp_path / "shadow" / "sarvetku").mkdir(parents=True)
    (tmp_path / "shadow" / "sarvetku" / "__init__.py").write_text("")
    shadowed = dict(os.environ, PYTHONPATH=str(tmp_path / "shadow"))
    missing = subprocess.run(arguments, env=shadowed, **run)
    assert missing.returncode == 2 and missing.stdout == ""
    assert "cannot find the Python package sarvetku" in missing.stderr, missing.stderr
    assert len(missing.stderr.splitlines()) == 1


START = dict(startprob=[0.4, 0.3, 0.3],
             transmat=[[0.8, 0.1, 0.1], [0.1, 0.8, 0.1], [0.1, 0.1, 0.8]],
             means=[-1.0, 0.5, 2.0], sds=[2.0, 2.0, 2.0])


def one_machine_fit(x, **options):
    model = sarvetku.HMM(3, threads=2, **options).set_model(**START)
    model.warm_start = True
    return model.fit(x, LENGTHS)


def test_em_on_the_cluster_gives_the_one_machine_fit_bit_for_bit(client, data, tmp_path):
    folder, _, x = data
    start = sarvetku.HMM(3).set_model(**START)
    start.columns_ = ["level"]
    options = dict(tol=1e-7, max_iter=60, var_floor=1e-4)
    expected = one_machine_fit(x, **options)
    pattern = str(folder / "part*.csv")
    for fitted in (sarvetku.dask.fit(pattern, start, client=client, **options),
                   sarvetku.dask.fit(pattern, start, **options)):
        assert fitted.startprob_.tobytes() == expected.startprob_.tobytes()
        assert fitted.transmat_.tobytes() == expected.transmat_.tobytes()
        assert fitted._params.tobytes() == expected._params.tobytes()
        assert fitted.n_iter_ == expected.n_iter_ and fitted.n_iter_ > 3
        assert fitted.log_likelihood_ == expected.log_likelihood_
        assert fitted.monitor_.history == expected.monitor_.history
        assert fitted.monitor_.converged == expected.monitor_.converged
        assert fitted.bic(x, LENGTHS) == expected.bic(x, LENGTHS)
    # The tool reads the result and scores the files' rows as the estimator does.
    document = json.loads(fitted.to_json())
    assert document["fit"]["sequences"] == 6 and document["fit"]["n_obs"] == 997


def test_the_default_floor_is_the_one_machine_floor_bit_for_bit(client, tmp_path):
    """A state that sits on one value has its variance floored: at 1e-6 times
    the variance of every present row of every file, summed in file order."""
    rng = np.random.default_rng(4)
    files, rows = [], []
    for number in range(3):
        lengths = [40, 25] if number != 1 else [30]
        with open(tmp_path / "p{}.csv".format(number), "w") as file:
            file.write("id,y\n")
            for s, n in enumerate(lengths):
                for t in range(n):
                    value = 7.25 if (t // 5) % 2 else float(rng.normal(0.0, 3.0))
                    value = float("nan") if (number, s, t) == (0, 1, 3) else value
                    file.write("{}-{},{}\n".format(number, s, "" if value != value else
                                                    repr(value)))
                    rows.append(value)
        files.append(lengths)
    start = sarvetku.HMM(2).set_model([0.5, 0.5], [[0.8, 0.2], [0.2, 0.8]], means=[0.5, 7.0],
                                      sds=[3.0, 0.5])
    start.columns_ = ["y"]
    x = np.array(rows)
    lengths = [n for part in files for n in part]
    expected = sarvetku.HMM(2, max_iter=30).set_model([0.5, 0.5], [[0.8, 0.2], [0.2, 0.8]],
                                                      means=[0.5, 7.0], sds=[3.0, 0.5])
    expected.warm_start = True
    expected.fit(x, lengths)
    # The floor by plain running sums in row order (an independent reference).
    present = [value for value in rows if value == value]
    total = 0.0
    for value in present:
        total += value
    mean, squares = total / len(present), 0.0
    for value in present:
        squares += (value - mean) * (value - mean)
    floored_sd = math.sqrt(1e-6 * (squares / len(present)))
    assert expected.sds_[1] == floored_sd
    for fitted in (sarvetku.dask.fit(str(tmp_path / "p*.csv"), start, max_iter=30,
                                     client=client),
                   sarvetku.dask.fit(str(tmp_path / "p*.csv"), start, max_iter=30)):
        assert fitted._params.tobytes() == expected._params.tobytes()
        assert fitted.transmat_.tobytes() == expected.transmat_.tobytes()
        assert fitted.monitor_.history == expected.monitor_.history


def test_a_file_that_em_cannot_take_is_named(client, data, tmp_path):
    folder, _, _ = data
    start = sarvetku.HMM(3).set_model(**START)
    start.columns_ = ["level"]
    bad = write(tmp_path / "bad.csv", "id,level\nz,0.5\nz,inf\n")
    with pytest.raises(ValueError) as raised:
        sarvetku.dask.fit([str(folder / "part0.csv"), bad], start, client=client)
    assert "bad.csv: " in str(raised.value) and "step 1: infinite value" in str(raised.value)


def test_em_in_pieces_gives_the_same_bits_and_the_files_row_numbers(data, tmp_path,
                                                                    monkeypatch):
    # A file's E-step and first pass run in pieces of whole sequences; pieces
    # smaller than most sequences (one of 300 rows spans several) cut every file.
    monkeypatch.setattr(_parts_em, "PIECE_ROWS", 100)
    folder, _, x = data
    start = sarvetku.HMM(3).set_model(**START)
    start.columns_ = ["level"]
    options = dict(tol=1e-7, max_iter=20, var_floor=1e-4)
    expected = one_machine_fit(x, **options)
    fitted = sarvetku.dask.fit(str(folder / "part*.csv"), start, **options)
    assert fitted._params.tobytes() == expected._params.tobytes()
    assert fitted.transmat_.tobytes() == expected.transmat_.tobytes()
    assert fitted.monitor_.history == expected.monitor_.history
    # A refusal in a later piece names the row of the file, not of the piece.
    rows = "".join("a,{}\n".format(0.01 * t) for t in range(150)) + "z,0.5\nz,inf\n"
    bad = write(tmp_path / "late.csv", "id,level\n" + rows)
    with pytest.raises(ValueError) as raised:
        sarvetku.dask.fit(bad, start, **options)
    assert str(raised.value).endswith("late.csv: sarvetku_expect_part_in: step 151: infinite value")


@pytest.mark.parametrize("lengths, rows, pieces", [
    ([3, 3, 3], 4, [(0, 2, 0, 6), (2, 3, 6, 9)]),
    ([3, 3, 3], 3, [(0, 1, 0, 3), (1, 2, 3, 6), (2, 3, 6, 9)]),
    ([10, 1, 1], 4, [(0, 1, 0, 10), (1, 3, 10, 12)]),   # a long sequence stays whole
    ([2], 100, [(0, 1, 0, 2)]),
])
def test_pieces_are_runs_of_whole_sequences(lengths, rows, pieces):
    assert _parts_em.pieces(np.array(lengths, dtype=np.int32), rows) == pieces


@pytest.mark.parametrize("options, words", [
    (dict(var_floor=0.0), ["var_floor must be a finite number > 0"]),
    (dict(var_floor=1e-3, max_iter=-1), ["max_iter"]),
    (dict(var_floor=1e-3, tol=float("nan")), ["tol"]),
])
def test_em_options_are_checked_before_any_work(data, options, words):
    folder, _, _ = data
    start = sarvetku.HMM(3).set_model(**START)
    start.columns_ = ["level"]
    with pytest.raises(ValueError) as raised:
        sarvetku.dask.fit(str(folder / "part*.csv"), start, **options)
    for word in words:
        assert word in str(raised.value)
