"""One partition of a data set that lives in files: read where it lives,
smoothed and decoded by the modelling layer in one GIL-free batch call,
written back as one CSV beside the others.

A partition is one CSV file with a header: an id column (the rows of one
sequence are consecutive; an id that comes back after another one's rows
is refused, as the tool refuses it), optionally a time column, and the
observation columns the model was fitted on. Numbers are parsed correctly
rounded (pandas' round_trip parser), so a file gives the doubles the tool
reads from it; missing cells (empty, NA, NaN) are NaN.
"""
import json
import os
from typing import List, NamedTuple, Optional

import numpy as np

from . import _models
from ._hmm import HMM
from ._observations import numeric_observations, symbol_observations


class Partition(NamedTuple):
    path: str
    ids: list              # one per sequence, in file order
    lengths: np.ndarray    # int32 rows of each sequence
    x: np.ndarray          # (n, columns) float64, as the layer reads it
    frame: object          # the pandas DataFrame read (id, time, observations)


def read_partition(path, model, id_column, time_column=None):
    """The Partition of `path` for `model` (an HMM: its columns_ and symbols_)."""
    import pandas
    columns = list(model.columns_ or [])
    if not columns:
        raise ValueError("the model names no data columns (its file has no fit.columns)")
    wanted = [id_column] + ([time_column] if time_column else []) + columns
    categorical = model.symbols_ is not None
    try:
        frame = pandas.read_csv(path, usecols=lambda name: name in wanted,
                                float_precision="round_trip",
                                dtype={c: object for c in ([id_column] + (columns if categorical
                                                                          else []))},
                                keep_default_na=False, na_values=["", "NA", "NaN", "nan"])
    except (OSError, ValueError) as error:
        raise ValueError("{}: cannot read: {}".format(path, error)) from None
    absent = [name for name in wanted if name not in frame.columns]
    if absent:
        raise ValueError("{}: no column named {} (the model reads {}, the ids are {!r})".format(
            path, ", ".join(repr(a) for a in absent), columns, id_column))
    if len(frame) == 0:
        raise ValueError("{}: no data rows".format(path))
    ids, lengths = _sequence_runs(path, frame[id_column].tolist())
    values = frame[columns]
    if categorical:
        data, _ = symbol_observations(values.iloc[:, 0].tolist(), lengths, model.symbols_)
    else:
        data = numeric_observations(values.to_numpy(dtype=np.float64), lengths,
                                    model.n_features_)
    return Partition(str(path), ids, data.lengths, data.x, frame)


def _sequence_runs(path, ids):
    """(the id of each run of equal ids, the runs' lengths); an id that comes
    back after another id's rows is refused with the line (header = line 1)."""
    runs, lengths, seen = [], [], {}
    for row, value in enumerate(ids):
        if runs and value == runs[-1]:
            lengths[-1] += 1
            continue
        if value in seen:
            raise ValueError("{}:{}: id {!r} comes back after other ids' rows (its rows "
                             "start on line {}); a sequence's rows must be consecutive".format(
                                 path, row + 2, value, seen[value] + 2))
        seen[value] = row
        runs.append(value)
        lengths.append(1)
    return runs, np.array(lengths, dtype=np.int64)


def smooth_partition(number, path, model_json, out_dir, id_column, time_column=None,
                     threads=1):
    """Reads partition `number` from `path`, smooths and decodes it on
    `threads` threads, writes out_dir/part-NNNNN.csv (replaced as a whole)
    and returns its summary (a dict that the client joins)."""
    model = HMM.from_json(model_json)
    partition = read_partition(path, model, id_column, time_column)
    layer = model._fitted_model()
    posterior, loglik, states, logprob = _models.smooth_batch(layer, partition.x,
                                                              partition.lengths, threads)
    output = os.path.join(out_dir, "part-{:05d}.csv".format(number))
    write_results(output, partition, model, id_column, time_column, posterior, states)
    return {"partition": number, "input": str(path), "output": output,
            "rows": int(partition.x.shape[0]),
            "sequences": [{"id": _plain(i), "rows": int(n), "log_likelihood": float(ll),
                           "path_log_probability": float(lp)}
                          for i, n, ll, lp in zip(partition.ids, partition.lengths.tolist(),
                                                  loglik.tolist(), logprob.tolist())]}


def _plain(value):
    return value.item() if isinstance(value, np.generic) else value


def write_results(output, partition, model, id_column, time_column, posterior, states):
    """id, step (from 0 in each sequence), [time], the observations, smoothed_0
    .. smoothed_K-1 and the Viterbi state; doubles in their shortest round-trip
    form, missing observations as empty cells."""
    import pandas
    frame = partition.frame
    table = {id_column: frame[id_column].to_numpy(),
             "step": np.concatenate([np.arange(n) for n in partition.lengths.tolist()])}
    if time_column:
        table[time_column] = frame[time_column].to_numpy()
    for name in model.columns_:
        table[name] = frame[name].to_numpy()
    for k in range(posterior.shape[1]):
        table["smoothed_{}".format(k)] = posterior[:, k]
    table["state"] = states
    temporary = "{}.tmp-{}".format(output, os.getpid())
    try:
        pandas.DataFrame(table).to_csv(temporary, index=False, na_rep="")
        os.replace(temporary, output)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def join_summaries(parts: List[dict], out_dir: str, model_source: Optional[str]) -> dict:
    """The summary of every partition in partition order: the total
    log-likelihood added sequence by sequence in that order from +0.0, the
    order of one machine reading the files one after another. Refuses an id
    found in two partitions. Written to out_dir/summary.json."""
    parts = sorted(parts, key=lambda part: part["partition"])
    total, count, rows, where = 0.0, 0, 0, {}
    for part in parts:
        for sequence in part["sequences"]:
            key = json.dumps(sequence["id"])
            if key in where:
                raise ValueError("id {} is in {} and in {}: ids must be unique across the "
                                 "files".format(key, where[key], part["input"]))
            where[key] = part["input"]
            total += sequence["log_likelihood"]
            count += 1
        rows += part["rows"]
    summary = {"model": model_source, "partitions": len(parts), "sequences": count,
               "rows": rows, "log_likelihood": total, "parts": parts}
    path = os.path.join(out_dir, "summary.json")
    temporary = "{}.tmp-{}".format(path, os.getpid())
    with open(temporary, "w", encoding="utf-8") as file:
        json.dump(summary, file, indent=1, allow_nan=True)
        file.write("\n")
    os.replace(temporary, path)
    return summary
