"""Mesh refinement: one physical sample on meshes of several sizes.

A size n is the number of elements along the side that fixes the element size
(ny for shearcell and satcell, nx for compcell: h = lado / n). Every count in
elements scales with n / n0, n0 the deck's own: nx, ny, the layer thicknesses
nl(1), nl(2) (which the layered reference also uses, as nl·h), an inclusion's
radius and centres, random patches' size. A random field's correlation
length is in metres and its map is a function of position, so it stays the
same medium. lado stays, so the sample is the same on every mesh.

Per frequency the results of every mesh are compared with those of the
finest. The observed order of convergence comes from three meshes
h1 > h2 > h3 (Richardson): with q(h) = q0 + C·h^p,

    (q1 - q2) / (q2 - q3) = (h1^p - h2^p) / (h2^p - h3^p),

solved for p (by bisection; for a constant ratio r = h1/h2 = h2/h3 it is
log((q1 - q2)/(q2 - q3)) / log r). The same is done on the largest
differences over the frequencies. Where the layered reference is the exact
answer (a symmetric period of layers), the error against it and its order
between consecutive meshes are reported too.

The elements are second order in the displacement, so in the asymptotic
range every observed order is near 2 and one mesh's orders are near the
previous one's. A sequence is flagged as not yet in that range (or not
smooth enough for it: a rough random field converges more slowly on every
mesh) when, on the finest mesh with observed orders, one of them is more
than ORDER_TOLERANCE from EXPECTED_ORDER or from the same order of the
previous mesh. The differences of such a sequence are no error estimate.
"""

import math
import os
from fractions import Fraction

import numpy as np

from . import matnum as maps
from . import roundoff
from .deck import DeckError, MAX_ELEMENTS, parse_deck
from .files import directory_lock, write_csv
from .program_table import program as program_record
from .results import Run
from .sweeps import Case, find_program, run_and_gather

LAYERED = ("layers", "vertical")
EXPECTED_ORDER = 2.0    # the order of the elements' error in h
ORDER_TOLERANCE = 0.6   # 30 % of it: how far an observed order may lie from 2 and from the previous mesh's


def reference_count(deck, program):
    return deck[program_record(program).size_along]


def scaled_case(program, deck, size, layout, max_side=MAX_ELEMENTS):
    """(deck of the size, layout options scaled to it, notes); nx and ny within 1 .. max_side."""
    n0 = reference_count(deck, program)
    factor = Fraction(size, n0)
    changes, notes = {}, []
    for name in ("nx", "ny"):
        v = deck[name] * factor
        if v.denominator != 1:
            raise DeckError(f"size {size}: {name} = {deck[name]} x {size}/{n0} is not a whole number of elements")
        if not 1 <= v <= max_side:
            raise DeckError(f"size {size}: {name} = {int(v)} is outside 1 .. {max_side}"
                            + ("" if max_side > MAX_ELEMENTS else " (give --max-side for larger meshes)"))
        changes[name] = int(v)
    for k in range(1, deck.nmat + 1):
        v = deck.nl(k) * factor
        if v.denominator != 1:
            if layout is None or layout.kind in LAYERED:
                good = [n for n in range(1, max_side + 1) if (deck.nl(k) * Fraction(n, n0)).denominator == 1
                        and all((deck[m] * Fraction(n, n0)).denominator == 1 for m in ("nx", "ny"))]
                raise DeckError(f"size {size}: nl({k}) = {deck.nl(k)} x {size}/{n0} is not a whole number of "
                                "element rows, so the layers would change thickness (sizes that keep them: "
                                f"{', '.join(map(str, good))})")
            notes.append(f"size {size}: nl({k}) rounded to {round(v)}: the layered reference changes slightly")
        changes[f"nl({k})"] = round(v)
    overrides = {}
    if layout is not None:
        o = layout.options
        f = float(factor)
        if layout.kind == "inclusion":
            overrides["radius"] = o["radius"] * f
            if o.get("centres"):
                overrides["centres"] = [(x * f, y * f) for x, y in o["centres"]]
        elif layout.kind == "random":
            overrides["patch"] = o["patch"] * f
    return deck.with_values(changes), overrides, notes


def build_refinement(program, deck_path, sizes, layout, max_side=None):
    """The cases, one a size, smallest size (coarsest mesh) first; and the notes.

    max_side: the largest nx and ny the program is to take (its --max-side; default 75)."""
    if len(sizes) < 2:
        raise DeckError("give at least two sizes")
    if len(set(sizes)) != len(sizes):
        raise DeckError(f"sizes repeat: {sizes}")
    with open(deck_path, encoding="utf-8", errors="replace") as f:
        deck = parse_deck(f.read(), program, source=deck_path)
    cases, notes = [], []
    for size in sorted(sizes):
        d, overrides, n = scaled_case(program, deck, size, layout, max_side or MAX_ELEMENTS)
        notes += n
        if layout is None:
            grid, _ = maps.layers(d)
        else:
            grid, _ = layout.make(d, overrides)
        cases.append(Case(name=f"n={size}", values={"n": str(size)}, deck_text=d.text(),
                          map_text=maps.to_text(grid), deck_source=deck_path))
    return cases, notes


def richardson_order(q1, q2, q3, h1, h2, h3):
    """The p of (q1 - q2)/(q2 - q3) = (h1^p - h2^p)/(h2^p - h3^p), h1 > h2 > h3; NaN where none in 0.01 .. 20."""
    d23 = q2 - q3
    return order_of_ratio((q1 - q2) / d23 if d23 else math.nan, h1, h2, h3)


def order_of_ratio(ratio, h1, h2, h3):
    """The p whose (h1^p - h2^p)/(h2^p - h3^p) is the ratio of successive differences (increasing in p)."""
    if not math.isfinite(ratio) or ratio <= 0:
        return math.nan

    def g(p):
        return (h1 ** p - h2 ** p) / (h2 ** p - h3 ** p)

    lo, hi = 0.01, 20.0
    if not g(lo) <= ratio <= g(hi):
        return math.nan
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if g(mid) < ratio:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def _order_above_round_off(values, hs, scale):
    """The Richardson order of three meshes' values; NaN when a difference between them is round-off of
    the scale (no order can be read off noise)."""
    q1, q2, q3 = values
    if not (roundoff.significant(q1 - q2, scale) and roundoff.significant(q2 - q3, scale)):
        return math.nan
    return richardson_order(q1, q2, q3, *hs)


def analyse(sizes, hs, curves):
    """Per-size and per-frequency comparisons; curves[i] the Curves of sizes[i], coarsest first."""
    fine = curves[-1]
    freq = fine.frequency
    for s, c in zip(sizes, curves):
        if len(c) != len(freq) or not np.array_equal(c.frequency, freq):
            raise DeckError(f"n={s}: its frequencies differ from those of the finest mesh")
    # a 1/Q that is round-off (shear along layers) is zero (cellkit.roundoff): its noise is no difference
    q = np.array([roundoff.hidden(c.inv_q_fe)[0] for c in curves])
    v = np.array([c.velocity_fe for c in curves])
    q_an, v_an = roundoff.hidden(fine.inv_q_an)[0], fine.velocity_an
    peak_q, peak_v = float(np.max(np.abs(q[-1]))), float(np.max(np.abs(v[-1])))
    def rel(diff, peak):  # a quantity that is zero everywhere (1/Q of shear along layers) has no relative error
        r = diff / peak if peak > 0 else (0.0 if diff == 0 else math.nan)
        return 0.0 if math.isfinite(r) and not roundoff.significant(r) else r   # meshes that agree to round-off

    rows = []
    for i, (s, h) in enumerate(zip(sizes, hs)):
        row = dict(n=s, h=h,
                   inv_q_to_finest=rel(float(np.max(np.abs(q[i] - q[-1]))), peak_q),
                   velocity_to_finest=rel(float(np.max(np.abs(v[i] - v[-1]))), peak_v),
                   inv_q_to_reference=rel(float(np.max(np.abs(q[i] - q_an))), float(np.max(np.abs(q_an)))),
                   velocity_to_reference=rel(float(np.max(np.abs(v[i] - v_an))), float(np.max(np.abs(v_an)))))
        for key in ("inv_q", "velocity"):
            row[f"{key}_reference_order"] = math.nan
            if i:
                prev, now = rows[-1][f"{key}_to_reference"], row[f"{key}_to_reference"]
                if prev > 0 and now > 0:
                    row[f"{key}_reference_order"] = math.log(prev / now) / math.log(rows[-1]["h"] / h)
            row[f"{key}_richardson_order"] = math.nan
        if i >= 2:
            for key, a in (("inv_q", q), ("velocity", v)):
                d12 = float(np.max(np.abs(a[i - 2] - a[i - 1])))
                d23 = float(np.max(np.abs(a[i - 1] - a[i])))
                row[f"{key}_richardson_order"] = order_of_ratio(d12 / d23 if d23 else math.nan,
                                                                hs[i - 2], hs[i - 1], h)
        rows.append(row)
    per_freq = []
    for j, f in enumerate(freq):
        r = dict(frequency_hz=float(f))
        for i, s in enumerate(sizes[:-1]):
            r[f"inv_q_n{s}_minus_finest"] = float(q[i, j] - q[-1, j])
            r[f"velocity_n{s}_minus_finest"] = float(v[i, j] - v[-1, j])
        if len(sizes) >= 3:
            r["inv_q_order"] = _order_above_round_off(q[-3:, j], hs[-3:], peak_q)
            r["velocity_order"] = _order_above_round_off(v[-3:, j], hs[-3:], peak_v)
        per_freq.append(r)
    return rows, per_freq


def asymptotic_check(rows, layered, per_freq=()):
    """Mark each row whether its observed orders look asymptotic; returns the reasons the finest does not.

    Each row gets ``asymptotic``: 1.0 when every observed order of the row (Richardson's, and those
    against the reference when it is the limit: layered) lies within ORDER_TOLERANCE of EXPECTED_ORDER
    and of the previous row's same order, 0.0 when one does not, NaN for a row without orders. The
    returned list names the orders of the last row with orders that fail, then, per frequency (per_freq:
    analyse's rows), the Richardson orders more than ORDER_TOLERANCE from EXPECTED_ORDER; empty when all
    pass. When no row has an order, nothing is known, and the list says so.
    """
    keys = ["inv_q_richardson_order", "velocity_richardson_order"]
    if layered:
        keys += ["inv_q_reference_order", "velocity_reference_order"]
    last, reasons = None, []
    for i, row in enumerate(rows):
        bad = []
        seen = False
        for key in keys:
            p = row.get(key, math.nan)
            if not math.isfinite(p):
                continue
            seen = True
            name = key.replace("_", " ").replace("inv q", "1/Q").replace("richardson", "Richardson")
            if abs(p - EXPECTED_ORDER) > ORDER_TOLERANCE:
                bad.append(f"{name} {p:.2f} is far from {EXPECTED_ORDER:g}")
            before = rows[i - 1].get(key, math.nan) if i else math.nan
            if math.isfinite(before) and abs(p - before) > ORDER_TOLERANCE:
                bad.append(f"{name} {p:.2f} disagrees with {before:.2f} on the previous mesh")
        row["asymptotic"] = (0.0 if bad else 1.0) if seen else math.nan
        if seen:
            last, reasons = row, bad
    if last is None:
        if all(r["inv_q_to_finest"] == 0 and r["velocity_to_finest"] == 0 for r in rows):
            return []   # every mesh gives the same answer to round-off: there is nothing to converge
        return ["no observed order (give three sizes or more): the asymptotic range cannot be judged"]
    out = [f"n = {last['n']}: {b}" for b in reasons]
    for key, name in (("inv_q_order", "1/Q"), ("velocity_order", "velocity")):
        found = [(r["frequency_hz"], r[key]) for r in per_freq if math.isfinite(r.get(key, math.nan))]
        far = [(f, p) for f, p in found if abs(p - EXPECTED_ORDER) > ORDER_TOLERANCE]
        if far:
            out.append(f"per frequency, the {name} order is outside {EXPECTED_ORDER - ORDER_TOLERANCE:g} .. "
                       f"{EXPECTED_ORDER + ORDER_TOLERANCE:g} at {len(far)} of {len(found)} frequencies "
                       f"({min(p for _, p in far):.3g} .. {max(p for _, p in far):.3g})")
    return out


def _write_rows(path, rows):
    write_csv(path, list(rows[0]), ([repr(float(x)) if isinstance(x, float) else x for x in r.values()]
                                    for r in rows))


def refine(program, deck_path, out_dir, sizes, layout=None, exe=None, plots=True, **run):
    """Run every size and write refine.csv, refine_frequencies.csv (and plots/refine.png).

    run: how the cases run, as for sweep (workers, scheduler, timeout, shared_dir, report, progress,
    threads, max_side, memory); max_side also bounds the sizes. Raises SweepInterrupted, with the
    finished cases gathered, on Ctrl-C.
    """
    exe = find_program(program, exe)
    cases, notes = build_refinement(program, deck_path, sizes, layout, run.get("max_side"))
    os.makedirs(out_dir, exist_ok=True)
    with directory_lock(out_dir):  # the study's own tables too
        return _refine(program, out_dir, exe, cases, notes, plots, run,
                       dict(kind="refine", program=program, deck=os.path.abspath(deck_path), sizes=sizes,
                            layout=layout))


# What the study makes of its meshes: removed when it claims its folder (a failed mesh or an interrupt
# leaves no comparison of an earlier run), and written anew from this run's.
PRODUCTS = ("refine.csv", "refine_frequencies.csv", os.path.join("plots", "refine.png"))


def _refine(program, out_dir, exe, cases, notes, plots, run, study):
    outcomes, _, wall = run_and_gather(program, cases, out_dir, exe, study=study, products=PRODUCTS, **run)
    result = dict(outcomes=outcomes, wall=wall, notes=notes, files=[])
    if any(o.state == "failed" for o in outcomes):
        result["error"] = "a mesh failed: no comparison"
        return result
    sizes = [int(c.values["n"]) for c in cases]
    hs = [parse_deck(c.deck_text, program).element_size(program) for c in cases]
    curves = [Run(os.path.join(out_dir, c.name), program).curves() for c in cases]
    rows, per_freq = analyse(sizes, hs, curves)
    layout = study.get("layout")
    layered = layout is None or (layout.kind == "layers" and layout.options.get("start") != "whole")
    caveats = asymptotic_check(rows, layered, per_freq)
    result.update(rows=rows, per_freq=per_freq, sizes=sizes, hs=hs, asymptotic=not caveats, caveats=caveats,
                  layered=layered)
    try:  # an earlier figure is not this comparison's, should the new one not be drawn
        os.remove(os.path.join(out_dir, "plots", "refine.png"))
    except FileNotFoundError:
        pass
    for name, data in (("refine.csv", rows), ("refine_frequencies.csv", per_freq)):
        _write_rows(os.path.join(out_dir, name), data)
        result["files"].append(os.path.join(out_dir, name))
    if plots:
        from .study_plots import refine_figure
        result["files"].append(refine_figure(program, rows, os.path.join(out_dir, "plots"), caveats,
                                             reference=layered))
    return result
