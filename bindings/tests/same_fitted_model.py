"""The tool and the R package fit the same model, bit for bit, and draw the same sequences.

Usage: same_fitted_model.py TOOL
  TOOL: the built sarvetku binary. The installed R package must be loadable
  (R_LIBS).

For Nile (gaussian), discoveries (poisson), faithful (mvgaussian, full and
diagonal covariance), a symbol series (categorical) and a Nile series of two
sequences with missing values, `sarvetku fit` and R's hmm_fit() run with the
same data, K, starts and seed; the fitted init, transitions and emission
parameters, the log-likelihood, AIC, BIC and iterations are compared bit for
bit, and so are `sarvetku simulate` and R's simulate() from the fitted model
with the same seed. For every case of one sequence the tool's model file is
read by R's hmm_from_json, whose parameters, posterior, Viterbi path and
log-likelihood on the data are compared with the file and with `sarvetku
smooth` and `decode`; and the R fit written by hmm_to_json is decoded by
the tool, which must find R's own path and log-probability. R reads the data and prints its doubles in C's exact %a
form; Python reads the tool's shortest round-trip decimals. Prints each
comparison, then "N passed, M failed".
"""
import csv
import json
import random
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
EXAMPLES = HERE.parents[1] / "examples"


def read_rows(path, columns):
    with open(path, newline="") as handle:
        return [[row[c] for c in columns] for row in csv.DictReader(handle)]


def write_csv(path, header, rows):
    with open(path, "w", newline="") as handle:
        writer = csv.writer(handle)
        writer.writerow(header)
        writer.writerows(rows)


def hex_rows(rows):
    """Each number as C's hexadecimal form, which R reads exactly; NA stays NA."""
    return [["NA" if v in ("", "NA") else float(v).hex() for v in row] for row in rows]


def emission_params(emission):
    """The tool's emission block in the layer's order, as R's fit$layout$params holds it."""
    family = emission["family"]
    if family == "gaussian":
        return emission["mean"] + emission["sd"]
    if family == "poisson":
        return emission["rate"]
    if family == "categorical":
        return [p for row in emission["prob"] for p in row]
    means = [m for row in emission["mean"] for m in row]
    if emission["covariance"] == "diag":
        return means + [v for row in emission["var"] for v in row]
    return means + [v for matrix in emission["cov"] for row in matrix for v in row]


def r_output(folder, data, family, covariance, k, starts, seed, ntimes, simulation,
             model_files=()):
    command = ["Rscript", str(HERE / "same_fitted_model.R"), str(data), family, covariance,
               str(k), str(starts), str(seed), ntimes, *map(str, simulation),
               *map(str, model_files)]
    lines = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    values = {}
    for line in lines.splitlines():
        name, _, text = line.partition(": ")
        values[name] = text.split(",") if text else []
    return values


def tool_output(tool, folder, data, columns, family, covariance, k, starts, seed, id_column,
                simulation):
    model = folder / "model.json"
    command = [tool, "fit", "--data", data, "--columns", ",".join(columns), "--states", str(k),
               "--family", family, "--starts", str(starts), "--seed", str(seed), "-o", model]
    if family == "mvgaussian":
        command += ["--covariance", covariance]
    if id_column:
        command += ["--id-column", id_column]
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    fitted = json.loads(model.read_text())
    n, sequences, sim_seed = simulation
    drawn = folder / "simulated.csv"
    subprocess.run([tool, "simulate", "-m", model, "-n", str(n), "--sequences", str(sequences),
                    "--seed", str(sim_seed), "-o", drawn], check=True, stderr=subprocess.DEVNULL)
    with open(drawn, newline="") as handle:
        rows = list(csv.DictReader(handle))
    return fitted, rows


def tool_smooth_decode(tool, model, data, columns):
    """The tool's smoothed probabilities (row after row) and its decode: the
    path, its log-probability and the log-likelihood."""
    folder = model.parent
    smoothed, path, summary = folder / "smoothed.csv", folder / "path.csv", folder / "path.json"
    subprocess.run([tool, "smooth", "-m", model, "-d", data, "--columns", ",".join(columns),
                    "-o", smoothed], check=True, stderr=subprocess.DEVNULL)
    subprocess.run([tool, "decode", "-m", model, "-d", data, "--columns", ",".join(columns),
                    "-o", path, "--summary", summary], check=True, stderr=subprocess.DEVNULL)
    with open(smoothed, newline="") as handle:
        rows = list(csv.DictReader(handle))
    posterior = [float(row[c]) for row in rows for c in row if c.startswith("smoothed_")]
    with open(path, newline="") as handle:
        states = [int(row["state"]) for row in csv.DictReader(handle)]
    decoded = json.loads(summary.read_text())
    return posterior, states, decoded["log_probability"], decoded["log_likelihood"]


def model_file_checks(tool, folder, data, columns, fitted, mine):
    """The tool's file read by R, and R's file read by the tool."""
    posterior, states, log_probability, log_likelihood = tool_smooth_decode(
        tool, folder / "model.json", data, columns)
    _, r_states, r_log_probability, r_log_likelihood = tool_smooth_decode(
        tool, folder / "r_model.json", data, columns)
    return [
        ("tool's file read by R: init, transitions, parameters",
         fitted["init"] + [p for row in fitted["transitions"] for p in row]
         + emission_params(fitted["emission"]),
         mine["read_init"] + mine["read_transitions"] + mine["read_params"]),
        ("tool's file read by R: posterior = smooth", posterior, mine["read_posterior"]),
        ("tool's file read by R: Viterbi path = decode", states, mine["read_path"], int),
        ("tool's file read by R: log-probability, log-likelihood = decode",
         [log_probability, log_likelihood],
         mine["read_log_probability"] + mine["read_log_likelihood"]),
        ("R's file decoded by the tool: path", r_states, mine["own_path"], int),
        ("R's file decoded by the tool: log-probability, log-likelihood",
         [r_log_probability, r_log_likelihood],
         mine["own_log_probability"] + mine["log_likelihood"]),
    ]


def compare(name, tool_values, r_values, parse=float.fromhex):
    mine = [parse(v) for v in r_values]
    same = len(mine) == len(tool_values) and all(
        (a == b and str(a) == str(b)) or (a != a and b != b) for a, b in zip(tool_values, mine))
    print("{}: {}".format("ok  " if same else "FAIL", name))
    if not same:
        print("  tool: {}\n  R:    {}".format(tool_values[:8], mine[:8]))
    return same


def symbol_series(folder):
    """A two-regime series of weather symbols, 400 days."""
    rng = random.Random(5)
    rows, state = [], 0
    for _ in range(400):
        weights = [0.7, 0.2, 0.1] if state == 0 else [0.1, 0.3, 0.6]
        rows.append([rng.choices(["fog", "rain", "sun"], weights=weights)[0]])
        state = state if rng.random() < 0.95 else 1 - state
    path = folder / "weather.csv"
    write_csv(path, ["sky"], rows)
    return path


def two_sequences(folder):
    """Nile twice as two sequences (ids a and b), with missing years."""
    flows = [row[0] for row in read_rows(EXAMPLES / "nile" / "nile.csv", ["flow"])]
    second = list(reversed(flows[:70]))
    for t in (4, 50):
        flows[t] = "NA"
    second[10] = "NA"
    path = folder / "two.csv"
    write_csv(path, ["id", "flow"], [["a", v] for v in flows] + [["b", v] for v in second])
    return path, [len(flows), len(second)]


def main():
    tool = sys.argv[1]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        two, lengths = two_sequences(folder)
        cases = [
            ("Nile", EXAMPLES / "nile" / "nile.csv", ["flow"], "gaussian", "full", 2, 10, 1, None),
            ("Nile K = 3", EXAMPLES / "nile" / "nile.csv", ["flow"], "gaussian", "full", 3, 4, 9, None),
            ("discoveries", EXAMPLES / "discoveries" / "discoveries.csv", ["count"], "poisson",
             "full", 2, 10, 1, None),
            ("faithful", EXAMPLES / "faithful" / "faithful.csv", ["eruptions", "waiting"],
             "mvgaussian", "full", 2, 5, 3, None),
            ("faithful diag", EXAMPLES / "faithful" / "faithful.csv", ["eruptions", "waiting"],
             "mvgaussian", "diag", 3, 5, 3, None),
            ("weather", symbol_series(folder), ["sky"], "categorical", "full", 2, 5, 2, None),
            ("two sequences with NA", two, ["flow"], "gaussian", "full", 2, 6, 4, "id"),
        ]
        for label, data, columns, family, covariance, k, starts, seed, id_column in cases:
            simulation = (50, 3, 17)
            fitted, drawn = tool_output(tool, folder, data, columns, family, covariance, k,
                                        starts, seed, id_column, simulation)
            rows = read_rows(data, columns)
            r_data = folder / "r_data.csv"
            write_csv(r_data, columns, rows if family == "categorical" else hex_rows(rows))
            ntimes = ",".join(map(str, lengths)) if id_column else "-"
            files = () if id_column else (folder / "model.json", folder / "r_model.json")
            mine = r_output(folder, r_data, family, covariance, k, starts, seed, ntimes, simulation,
                            files)
            fit = fitted["fit"]
            checks = [
                ("init", fitted["init"], mine["init"]),
                ("transitions", [p for row in fitted["transitions"] for p in row],
                 mine["transitions"]),
                ("emission parameters", emission_params(fitted["emission"]), mine["params"]),
                ("log-likelihood, AIC, BIC", [fit["log_likelihood"], fit["aic"], fit["bic"]],
                 mine["log_likelihood"] + mine["aic"] + mine["bic"]),
                ("iterations", [fit["iterations"]], mine["iterations"], int),
                ("simulated states", [int(row["state"]) for row in drawn], mine["states"], int),
            ]
            observed = [c for c in drawn[0] if c not in ("sequence", "step", "state")]
            values = [row[c] for row in drawn for c in observed]
            if family == "categorical":
                checks.append(("simulated symbols", values, mine["draws"], str))
            else:
                checks.append(("simulated observations", [float(v) for v in values],
                               mine["draws"]))
            if files:
                checks += model_file_checks(tool, folder, data, columns, fitted, mine)
            for check in checks:
                ok = compare("{}: {}".format(label, check[0]), *check[1:])
                passed, failed = passed + ok, failed + (not ok)
    print("{} passed, {} failed".format(passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
