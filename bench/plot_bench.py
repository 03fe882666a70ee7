#!/usr/bin/python3
"""Plot time against run time: `cellkit plot` of a compcell run beside the run itself.

    bench/plot_bench.py [--repeat N] [--workers N]

For the layered compression example (40 x 40) and the same sample on
75 x 75 elements (whole periods of nl(1) = 15, nl(2) = 10 rows), runs the
program once on one thread and once on every core, then draws every figure
N times in parallel and once one after another (the baseline), and prints
the best times and the plot time over each run time.
"""

import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "python"))

import numpy as np  # noqa: E402

from cellkit import matnum  # noqa: E402
from cellkit.deck import parse_deck  # noqa: E402
from cellkit.plot import plot_run  # noqa: E402
from cellkit.programs import program_args  # noqa: E402
from cellkit.runner import execute  # noqa: E402

EXAMPLE = os.path.join(os.path.dirname(HERE), "examples", "compression", "deck")


def mesh_75(text):
    deck = parse_deck(text, "shearcell")
    deck = deck.with_values({"nx": 75, "ny": 75, "nl(1)": 15, "nl(2)": 10})
    grid = np.repeat(matnum._layer_pattern(75, 15, 10, "half")[:, None], 75, axis=1)
    return deck.text(), grid


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--workers", type=int, default=None, help="plot processes (default: one per core, at most 8)")
    args = p.parse_args()
    with open(EXAMPLE, encoding="utf-8") as f:
        text = f.read()
    cases = [("40 x 40", text, None), ("75 x 75", *mesh_75(text))]
    print(f"{'mesh':8} {'run 1 thread (s)':>17} {'run all (s)':>12} {'plot (s)':>9} {'serial (s)':>11}"
          f" {'plot/run 1':>11} {'plot/run all':>13}")
    with tempfile.TemporaryDirectory() as tmp:
        for label, deck_text, grid in cases:
            d = os.path.join(tmp, label.replace(" ", ""))
            if grid is None:
                grid = matnum.read_map(os.path.join(os.path.dirname(EXAMPLE), "matnum"), 40, 40)
            times = {}
            for threads in (1, None):
                record, directory = execute(deck_text, grid, "compcell", d, progress=False,
                                            options=program_args(threads=threads))
                assert record["complete"], record
                times[threads] = record["wall_seconds"]
            out = os.path.join(d, "plots")
            plot = best(lambda: plot_run(directory, out, workers=args.workers), args.repeat)
            serial = best(lambda: plot_run(directory, out, workers=1), 1)
            print(f"{label:8} {times[1]:17.2f} {times[None]:12.2f} {plot:9.2f} {serial:11.2f}"
                  f" {plot / times[1]:11.2f} {plot / times[None]:13.2f}")

if __name__ == "__main__":
    main()
