"""Observations as the modelling layer reads them: float64 rows of the
family's columns, row after row, NaN for missing, cut into sequences by
int32 lengths; and the pandas labels to put back on the results."""
from typing import NamedTuple, Optional

import numpy as np

from . import _arguments as args
from ._batch import check_lengths
from ._model_json import symbol_text


class Observations(NamedTuple):
    x: np.ndarray                # (n, columns) float64, C-contiguous
    lengths: np.ndarray          # int32, positive, adding up to n
    index: Optional[object]      # the pandas index of the input, or None
    columns: Optional[list]      # the input's column names, or None


def _pandas_parts(X):
    """(values, index, column names) of a pandas Series or DataFrame, else (X, None, None)."""
    module = type(X).__module__
    if module.startswith("pandas") and hasattr(X, "index"):
        if hasattr(X, "columns"):
            return X.to_numpy(), X.index, [str(c) for c in X.columns]
        name = getattr(X, "name", None)
        return X.to_numpy(), X.index, None if name is None else [str(name)]
    return X, None, None


def _lengths(lengths, n):
    if lengths is None:
        lengths = [n]
    lengths = check_lengths(lengths, (n,))
    if (lengths > args.INT32_MAX).any() or len(lengths) > args.INT32_MAX:
        raise ValueError("lengths: each sequence may have at most {} rows".format(args.INT32_MAX))
    return np.ascontiguousarray(lengths, dtype=np.int32)


def numeric_observations(X, lengths, columns_wanted):
    """Rows of `columns_wanted` numbers (None: any number of columns >= 1)."""
    values, index, names = _pandas_parts(X)
    x = args.as_array("X", values)
    if x.ndim == 1:
        x = x[:, None]
    if x.ndim != 2:
        raise ValueError("X must be a vector or an (n, D) array, got shape {}".format(x.shape))
    if x.shape[0] < 1:
        raise ValueError("X has no rows (shape {}); a sequence needs at least one".format(
            x.shape))
    if x.shape[1] < 1 or (columns_wanted is not None and x.shape[1] != columns_wanted):
        wanted = "at least one column" if columns_wanted is None else \
            "{} column{}".format(columns_wanted, "" if columns_wanted == 1 else "s")
        raise ValueError("X must have {} for this model, got shape {}".format(wanted, x.shape))
    x = np.ascontiguousarray(x, dtype=np.float64)
    return Observations(x, _lengths(lengths, x.shape[0]), index, names)


def _is_missing(value):
    if value is None:
        return True
    try:
        return bool(np.isnan(value))
    except TypeError:
        return False


def _numeric_key(value):
    """A label as a number (a CSV cell is text), or None when it is none."""
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value)
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def ordered_labels(labels):
    """Distinct labels in the tool's order: by value when all are numbers, else as text."""
    distinct = list(dict.fromkeys(labels))
    if all(isinstance(v, (int, float, np.integer, np.floating)) and not isinstance(v, bool)
           for v in distinct):
        return sorted(distinct, key=lambda v: (float(v), symbol_text(v)))
    return sorted(distinct, key=symbol_text)


def symbol_observations(X, lengths, symbols):
    """Codes 0..M-1 of categorical X (a vector, or one column), NaN or None
    missing. symbols None: learned from X (the tool's order); returns the
    observations and the symbols."""
    values, index, names = _pandas_parts(X)
    labels = np.asarray(values, dtype=object)
    if labels.ndim == 2 and labels.shape[1] == 1:
        labels = labels[:, 0]
    if labels.ndim != 1:
        raise ValueError("categorical X must be a vector or one column, got shape {}".format(
            labels.shape))
    if labels.shape[0] < 1:
        raise ValueError("X has no rows; a sequence needs at least one")
    items = [v.item() if isinstance(v, np.generic) else v for v in labels.tolist()]
    present = [v for v in items if not _is_missing(v)]
    if symbols is None:
        if not present:
            raise ValueError("X: every observation is missing")
        symbols = ordered_labels(present)
    numeric = all(isinstance(s, (int, float)) for s in symbols)
    code = {(float(s) if numeric else symbol_text(s)): float(i) for i, s in enumerate(symbols)}
    x = np.empty((len(items), 1))
    for t, value in enumerate(items):
        if _is_missing(value):
            x[t, 0] = np.nan
            continue
        key = _numeric_key(value) if numeric else symbol_text(value)
        if key not in code:
            raise ValueError("X[{}] is {!r}, not one of the model's symbols {}".format(
                t, value, list(symbols)))
        x[t, 0] = code[key]
    return Observations(x, _lengths(lengths, len(items)), index, names), list(symbols)
