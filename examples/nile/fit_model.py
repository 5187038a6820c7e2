#!/usr/bin/python3
"""Fits the two-state Gaussian model of nile_model.json to nile.csv.

Baum-Welch (EM) for a hidden Markov model with Gaussian emissions, written
with NumPy alone so that it does not share code with Sarvetku. The initial
distribution is held at (0.5, 0.5): one series of 100 steps says next to
nothing about it. Means, standard deviations and transitions are estimated;
the fitted values are rounded to four significant digits, and each transition
row is written as (p, 1 - p) so that it sums to 1.

Usage: /usr/bin/python3 examples/nile/fit_model.py [nile.csv] [nile_model.json]
"""
import csv
import json
import math
import pathlib
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent


def read_flows(path):
    with open(path, newline="") as handle:
        return np.array([float(row["flow"]) for row in csv.DictReader(handle)])


def densities(x, mean, sd):
    z = (x[:, None] - mean[None, :]) / sd[None, :]
    return np.exp(-0.5 * z * z) / (sd[None, :] * math.sqrt(2.0 * math.pi))


def forward_backward(phi, init, trans):
    n, k = phi.shape
    alpha = np.empty((n, k))
    scale = np.empty(n)
    a = init * phi[0]
    scale[0] = a.sum()
    alpha[0] = a / scale[0]
    for t in range(1, n):
        a = (alpha[t - 1] @ trans) * phi[t]
        scale[t] = a.sum()
        alpha[t] = a / scale[t]
    beta = np.ones((n, k))
    for t in range(n - 2, -1, -1):
        beta[t] = trans @ (phi[t + 1] * beta[t + 1]) / scale[t + 1]
    gamma = alpha * beta
    xi = np.zeros((k, k))
    for t in range(n - 1):
        xi += np.outer(alpha[t], phi[t + 1] * beta[t + 1]) * trans / scale[t + 1]
    return gamma, xi, np.log(scale).sum()


def fit(x, iterations=500, tolerance=1e-10):
    init = np.array([0.5, 0.5])
    # Start from a split at the median: state 0 the high flows, state 1 the low.
    high, low = x[x >= np.median(x)], x[x < np.median(x)]
    mean = np.array([high.mean(), low.mean()])
    sd = np.array([x.std(), x.std()])
    trans = np.array([[0.9, 0.1], [0.1, 0.9]])
    previous = -np.inf
    for _ in range(iterations):
        gamma, xi, loglik = forward_backward(densities(x, mean, sd), init, trans)
        trans = xi / xi.sum(axis=1, keepdims=True)
        weight = gamma.sum(axis=0)
        mean = (gamma * x[:, None]).sum(axis=0) / weight
        sd = np.sqrt((gamma * (x[:, None] - mean[None, :]) ** 2).sum(axis=0) / weight)
        if loglik - previous < tolerance:
            break
        previous = loglik
    return init, trans, mean, sd, loglik


def round4(value):
    return float(f"{value:.4g}")


def layout(model):
    """JSON with one field per line and every list of numbers on one line."""
    emission = model["emission"]
    lines = [
        "{",
        f'  "init": {json.dumps(model["init"])},',
        f'  "transitions": {json.dumps(model["transitions"])},',
        '  "emission": {',
        f'    "family": {json.dumps(emission["family"])},',
        f'    "mean": {json.dumps(emission["mean"])},',
        f'    "sd": {json.dumps(emission["sd"])}',
        "  }",
        "}",
    ]
    return "\n".join(lines) + "\n"


def main():
    data = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE / "nile.csv"
    target = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else HERE / "nile_model.json"
    init, trans, mean, sd, loglik = fit(read_flows(data))
    stay = [round4(trans[0, 0]), round4(trans[1, 1])]
    model = {
        "init": [0.5, 0.5],
        "transitions": [[stay[0], round4(1.0 - stay[0])], [round4(1.0 - stay[1]), stay[1]]],
        "emission": {
            "family": "gaussian",
            "mean": [round4(m) for m in mean],
            "sd": [round4(s) for s in sd],
        },
    }
    target.write_text(layout(model))
    print(f"log-likelihood at the fitted values: {loglik!r}", file=sys.stderr)
    print(json.dumps(model), file=sys.stderr)


if __name__ == "__main__":
    main()
