"""The model file of the sarvetku tool (`sarvetku fit` writes it, `decode`,
`simulate` and `smooth` read it) from and to a Model.

{"init": [K], "transitions": [K rows of K], "emission": {...}, "fit": {...}}
with the emissions {"family": "gaussian", "mean": [K], "sd": [K]},
{"family": "poisson", "rate": [K]}, {"family": "mvgaussian", "covariance":
"full", "mean": [K rows of D], "cov": [K matrices D x D]} or "covariance":
"diag" with "var": [K rows of D], and {"family": "categorical", "symbols":
[M labels], "prob": [K rows of M]}. Python's float repr is the shortest text
that reads back as the same double, as the tool writes its numbers, so a
model moves between the tool, Python and R bit for bit.
"""
import json
import math

import numpy as np

from . import _models
from ._models import CATEGORICAL, GAUSSIAN, MVGAUSSIAN, MVGAUSSIAN_DIAG, POISSON, Model

FAMILY_NAMES = {GAUSSIAN: "gaussian", POISSON: "poisson", MVGAUSSIAN: "mvgaussian",
                MVGAUSSIAN_DIAG: "mvgaussian", CATEGORICAL: "categorical"}


def _rows(values, width):
    return np.asarray(values).reshape(-1, width).tolist()


def emission_document(model, symbols):
    K, D, p = model.K, model.D, model.params
    if model.family == GAUSSIAN:
        return {"family": "gaussian", "mean": p[:K].tolist(), "sd": p[K:].tolist()}
    if model.family == POISSON:
        return {"family": "poisson", "rate": p.tolist()}
    if model.family == MVGAUSSIAN:
        return {"family": "mvgaussian", "covariance": "full", "mean": _rows(p[:K * D], D),
                "cov": p[K * D:].reshape(K, D, D).tolist()}
    if model.family == MVGAUSSIAN_DIAG:
        return {"family": "mvgaussian", "covariance": "diag", "mean": _rows(p[:K * D], D),
                "var": _rows(p[K * D:], D)}
    return {"family": "categorical", "symbols": [symbol_text(s) for s in symbols],
            "prob": _rows(p, D)}


def symbol_text(symbol):
    """A symbol as the tool writes its labels: the text it was read from."""
    if isinstance(symbol, (bool, np.bool_)):
        return str(bool(symbol))
    if isinstance(symbol, (int, np.integer)):
        return str(int(symbol))
    if isinstance(symbol, (float, np.floating)):
        value = float(symbol)
        return str(int(value)) if value.is_integer() else repr(value)
    return str(symbol)


def symbols_from_text(texts):
    """Labels as the tool orders them: numbers when every label is one."""
    try:
        numbers = [float(text) for text in texts]
    except ValueError:
        return list(texts)
    if all(math.isfinite(x) and x.is_integer() for x in numbers):
        return [int(x) for x in numbers]
    return numbers


def to_document(model, symbols=(), fit=None):
    document = {"init": model.init.tolist(), "transitions": model.transitions.tolist(),
                "emission": emission_document(model, symbols)}
    if fit is not None:
        document["fit"] = fit
    return document


def dumps(document):
    return json.dumps(document, indent=2, allow_nan=False) + "\n"


class ModelFileError(ValueError):
    """A model file that cannot be read, with the field named."""


def _fail(field, what):
    raise ModelFileError("{}: {}".format(field, what))


def _numbers(value, field, shape):
    """The nested arrays of `shape` at `value` as a flat float64 array."""
    out = []

    def walk(item, name, level):
        if level == len(shape):
            if isinstance(item, bool) or not isinstance(item, (int, float)):
                _fail(name, "expected a number, found {}".format(json.dumps(item)))
            out.append(float(item))
            return
        if not isinstance(item, list) or len(item) != shape[level]:
            _fail(name, "expected an array of {}".format(shape[level]))
        for i, element in enumerate(item):
            walk(element, "{}[{}]".format(name, i), level + 1)

    walk(value, field, 0)
    return np.array(out, dtype=np.float64)


def _field(document, key, name):
    if key not in document:
        _fail(name, "missing")
    return document[key]


def _width(value, name):
    if not isinstance(value, list) or not value or not isinstance(value[0], list) or not value[0]:
        _fail(name, "expected an array of rows of numbers")
    return len(value[0])


def from_document(document):
    """(Model, symbols, fit block or None) of a parsed model file; the values
    are checked by the modelling layer."""
    if not isinstance(document, dict):
        _fail("model", "expected a JSON object")
    init = _field(document, "init", "init")
    if not isinstance(init, list) or not 1 <= len(init) <= 65535:
        _fail("init", "expected an array of 1 to 65535 numbers (one per state)")
    K = len(init)
    init = _numbers(init, "init", (K,))
    transitions = _numbers(_field(document, "transitions", "transitions"), "transitions",
                           (K, K))
    emission = document.get("emission")
    if not isinstance(emission, dict):
        _fail("emission", "missing: a model needs an emission model")
    family, D, params, symbols = _emission(emission, K)
    model = Model(family, K, D, init, transitions, params)
    try:
        _models.check_model(model)
    except ValueError as error:
        message = str(error)
        prefix = "sarvetku_check_model: "
        raise ModelFileError(message[len(prefix):] if message.startswith(prefix)
                             else message) from None
    fit = document.get("fit")
    return model, symbols, fit if isinstance(fit, dict) else None


def _emission(emission, K):
    family = _field(emission, "family", "emission.family")
    if family == "gaussian":
        params = np.concatenate([_numbers(_field(emission, "mean", "emission.mean"),
                                          "emission.mean", (K,)),
                                 _numbers(_field(emission, "sd", "emission.sd"),
                                          "emission.sd", (K,))])
        return GAUSSIAN, 1, params, []
    if family == "poisson":
        return POISSON, 1, _numbers(_field(emission, "rate", "emission.rate"), "emission.rate",
                                    (K,)), []
    if family == "mvgaussian":
        mean = _field(emission, "mean", "emission.mean")
        D = _width(mean, "emission.mean")
        covariance = emission.get("covariance", "full")
        if covariance not in ("full", "diag"):
            _fail("emission.covariance", 'expected "full" or "diag"')
        means = _numbers(mean, "emission.mean", (K, D))
        if covariance == "diag":
            spread = _numbers(_field(emission, "var", "emission.var"), "emission.var", (K, D))
            return MVGAUSSIAN_DIAG, D, np.concatenate([means, spread]), []
        spread = _numbers(_field(emission, "cov", "emission.cov"), "emission.cov", (K, D, D))
        return MVGAUSSIAN, D, np.concatenate([means, spread]), []
    if family == "categorical":
        prob = _field(emission, "prob", "emission.prob")
        M = _width(prob, "emission.prob")
        params = _numbers(prob, "emission.prob", (K, M))
        texts = emission.get("symbols") or [str(s) for s in range(M)]
        if not isinstance(texts, list) or not all(isinstance(t, str) for t in texts):
            _fail("emission.symbols", "expected an array of strings")
        if len(texts) != M:
            _fail("emission.symbols", "expected {} symbols, one per column of prob".format(M))
        return CATEGORICAL, M, params, symbols_from_text(texts)
    _fail("emission.family", 'expected "gaussian", "poisson", "mvgaussian" or "categorical", '
          "found {}".format(json.dumps(family)))
