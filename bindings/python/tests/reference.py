"""A NumPy reference of the scaled forward-backward recursions.

Each sum runs over the states in ascending order, one vector operation per
term, so every double is formed exactly as the library forms it: the filter
divides by the step's normaliser, and a smoothing term 0 / 0 (a state that
can be neither reached nor left behind) adds nothing.
"""
import math

import numpy as np


def running_sum(values):
    total = 0.0
    for value in values:
        total = total + value
    return total


def minus_sum_of_logs(values):
    """The log-likelihood of every front end: -(sum of log values[t]), the sum
    running in ascending t from +0.0 with the C library's log (math.log;
    NumPy's vector log may differ in the last bit)."""
    total = 0.0
    for value in values:
        total = total + (math.log(value) if value > 0 else
                         -math.inf if value == 0 else math.nan)
    return -total


def predicted_mass(filtered_row, transitions):
    """sum over l of transitions[l, :] * filtered_row[l], for every target state."""
    mass = np.zeros(transitions.shape[1])
    for l in range(transitions.shape[0]):
        mass = mass + transitions[l] * filtered_row[l]
    return mass


def filter_forward(phi, init, transitions):
    n, K = phi.shape
    filtered = np.zeros((n, K))
    weights = init * phi[0]
    filtered[0] = weights / running_sum(weights)
    for t in range(1, n):
        weights = predicted_mass(filtered[t - 1], transitions) * phi[t]
        filtered[t] = weights / running_sum(weights)
    return filtered


def smooth_backward(filtered, transitions):
    """(smoothed, predicted), predicted row 0 zero."""
    n, K = filtered.shape
    predicted = np.zeros((n, K))
    for t in range(1, n):
        predicted[t] = predicted_mass(filtered[t - 1], transitions)
    smoothed = np.zeros((n, K))
    smoothed[n - 1] = filtered[n - 1]
    for t in range(n - 2, -1, -1):
        total = np.zeros(K)
        for j in range(K):
            numerator = transitions[:, j] * smoothed[t + 1, j]
            with np.errstate(divide="ignore", invalid="ignore"):
                term = numerator / predicted[t + 1, j]
            term[(numerator == 0) & (predicted[t + 1, j] == 0)] = 0.0
            total = total + term
        smoothed[t] = total * filtered[t]
    return smoothed, predicted
