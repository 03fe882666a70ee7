#!/usr/bin/python3
"""Draws rock.png, the synthetic picture of examples/image: 60 x 60 pixels of a
sandstone cut, quartz and feldspar grains in brine-filled pore space, with a
patch of gas in the pores of the upper right. Seeded: the same picture on
every run.

    examples/image/make_rock.py [OUT.png]
"""
import os
import sys

import numpy as np
from PIL import Image

QUARTZ, FELDSPAR, BRINE, GAS = (232, 220, 176), (192, 120, 80), (48, 96, 192), (224, 48, 48)
SIDE = 60


def rock(seed=7):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:SIDE, 0:SIDE] + 0.5  # pixel centres, row 0 at the top
    picture = np.empty((SIDE, SIDE, 3), np.uint8)
    picture[:] = BRINE
    grain = np.zeros((SIDE, SIDE), bool)
    placed = []
    for _ in range(4000):  # grains of 3 to 7 pixels radius, not overlapping, until the cut is packed
        r = rng.uniform(3.0, 7.0)
        cx, cy = rng.uniform(0, SIDE, 2)
        if all((cx - px) ** 2 + (cy - py) ** 2 > (r + pr + 1.0) ** 2 for px, py, pr in placed):
            placed.append((cx, cy, r))
            disc = (x - cx) ** 2 + (y - cy) ** 2 <= r * r
            picture[disc] = FELDSPAR if rng.random() < 0.3 else QUARTZ
            grain |= disc
    patch = (x - 44.0) ** 2 + (y - 14.0) ** 2 <= 13.0 ** 2  # the gas fills the pores it reaches
    picture[patch & ~grain] = GAS
    return picture


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "rock.png")
    Image.fromarray(rock()).save(out)
    print(out)
