#!/usr/bin/python3
"""Writes the batch benchmark's input: a model of STATES states (4 by
default; Gaussian means evenly spaced from -3 to 3) as JSON and a CSV of
emission weights with a sequence-id column, SEQUENCES sequences of LENGTH
steps each, drawn from that model with a fixed seed (the same file every
time). Standard library only."""
import argparse
import json
import math
import random

MEANS = [-3.0, -1.0, 1.0, 3.0]  # replaced by --states
SD = 1.0
STAY = 0.95


def model():
    K = len(MEANS)
    move = (1.0 - STAY) / (K - 1)
    transitions = [[STAY if i == j else move for j in range(K)] for i in range(K)]
    return {"init": [1.0 / K] * K, "transitions": transitions}


def densities(x):
    scale = 1.0 / (SD * math.sqrt(2.0 * math.pi))
    return [scale * math.exp(-0.5 * ((x - m) / SD) ** 2) for m in MEANS]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sequences", type=int, default=10000)
    parser.add_argument("--length", type=int, default=1000)
    parser.add_argument("--model", default="model.json")
    parser.add_argument("--data", default="weights.csv")
    parser.add_argument("--states", type=int, default=4)
    arguments = parser.parse_args()
    if arguments.states < 2:
        parser.error("--states must be at least 2")
    MEANS[:] = [-3.0 + 6.0 * k / (arguments.states - 1) for k in range(arguments.states)]
    rng = random.Random(20261222)
    K = len(MEANS)
    with open(arguments.model, "w") as out:
        json.dump(model(), out)
        out.write("\n")
    with open(arguments.data, "w") as out:
        out.write("sequence," + ",".join(f"w{k}" for k in range(K)) + "\n")
        for s in range(arguments.sequences):
            state = rng.randrange(K)
            lines = []
            for _ in range(arguments.length):
                if rng.random() > STAY:
                    state = rng.choice([k for k in range(K) if k != state])
                weights = densities(rng.gauss(MEANS[state], SD))
                lines.append(f"s{s}," + ",".join(repr(w) for w in weights) + "\n")
            out.writelines(lines)


if __name__ == "__main__":
    main()
