"""The names, units and printed values of a study's columns, for axes and legends.

A column of cases.csv is a deck value (``cappa(1)``: its meaning and unit
come from the deck's table of values), a map option (``seed``, ``fraction``,
``length``, ...), the mesh size of a refinement (``n``) or a value measured
on the case (``h``, ``length_x_m``, ``fraction_2``). Lengths are shown in mm
and every value with three significant digits: ``h = 3.33 mm``, not
``h=0.0033333333333333335``.
"""

import math
import re

from .deck import DESCRIPTION

__all__ = ["column_label", "value_text", "DERIVED"]

# map options of --layout and the columns each case's map or mesh adds: (unit, meaning)
OPTIONS = {
    "seed": ("", "seed of the random field"), "fraction": ("", "fraction of material 2"),
    "length": ("m", "correlation length"), "nu": ("", "von Kármán order ν"),
    "patch": ("elements", "patch size"), "radius": ("elements", "inclusion radius"),
    "n": ("elements", "elements along the side"), "h": ("m", "element size"),
    "length_x_m": ("m", "measured correlation length along x"),
    "length_y_m": ("m", "measured correlation length along y"),
    "deck": ("", "deck"),
}
# the columns a case's mesh and map add to cases.csv beside its varied values: never a legend's group
DERIVED = re.compile(r"(nx|ny|h|length_[xy]_m|fraction_\d+)\Z")

_PRETTY = {"m^2": "m²", "kg/m^3": "kg/m³", "Pa s": "Pa·s"}
_NAME = re.compile(r"([a-z]+)\(?(\d+)?\)?\Z")


def _meaning(column):
    """(unit, meaning) of a column; ('', column) for one not known."""
    if column in OPTIONS:
        return OPTIONS[column]
    m = _NAME.match(column)
    if m and m.group(1) in DESCRIPTION:
        unit, meaning = DESCRIPTION[m.group(1)]
        if m.group(2):
            meaning = f"{meaning} of material {m.group(2)}"
        return unit, meaning
    m = re.match(r"fraction_(\d+)\Z", column)
    if m:
        return "", f"fraction of material {m.group(1)}"
    return "", column


def _shown(unit):
    """(unit shown, factor from the column's unit): lengths in mm."""
    if unit == "m":
        return "mm", 1e3
    return _PRETTY.get(unit, unit), 1.0


def column_label(column):
    """An axis label: the meaning, the column's name and the unit, e.g.
    ``permeability of material 1, cappa(1) (m²)``; lengths in mm."""
    unit, meaning = _meaning(column)
    shown, _ = _shown(unit)
    head = meaning if meaning == column else f"{meaning}, {column}"
    return f"{head} ({shown})" if shown else head


def scale_of(column):
    """The factor from the column's value to the value shown on an axis (1e3 for a length in m)."""
    return _shown(_meaning(column)[0])[1]


def value_text(column, text):
    """``name = value unit`` with three significant digits (``h = 3.33 mm``); text as it is when not a number."""
    unit, _ = _meaning(column)
    shown, factor = _shown(unit)
    try:
        v = float(text)
    except (TypeError, ValueError):
        return f"{column} = {text}"
    if not math.isfinite(v):
        return f"{column} = {text}"
    number = f"{v * factor:.3g}"
    return f"{column} = {number}" + (f" {shown}" if shown and shown != "elements" else "")
