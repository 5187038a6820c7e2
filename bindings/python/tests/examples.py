"""The example data sets of the repository (examples/), as NumPy arrays."""
import csv
from pathlib import Path

import numpy as np

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"


def column(name, field):
    """Column `field` of examples/<name>/<name>.csv."""
    with open(EXAMPLES / name / (name + ".csv"), newline="") as file:
        return np.array([float(row[field]) for row in csv.DictReader(file)])


def path(name):
    return EXAMPLES / name / (name + ".csv")
