"""Reading what the programs and cellkit write, independently of cellkit's own readers."""

import csv

import numpy as np


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def table(path):
    """A result table's numbers, field by field (32 characters each), without its header."""
    lines = path.read_text().splitlines()[1:]
    return np.array([[float(ln[k:k + 32]) for k in range(0, len(ln), 32)] for ln in lines])
