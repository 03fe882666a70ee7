"""The representative volume: a program's boundary modes on random samples of growing size.

The samples are square windows (the deck's aspect ratio kept) of one random
medium: the element size h of the deck stays, the size n is the number of
elements along x (ny scaled with it, lado = n·h), and every map is cut from
the Gaussian random field of the same fraction, correlation length and seed
(random_field.py). Because that field is a function of position in metres, the
field of seed s over a sample of size n is the lower left corner of its field
over a larger size (the threshold, each window's own quantile, moves a
little): each seed is one medium seen through a growing window, and the seeds
are independent media.

Each sample runs once in each boundary mode (anisocell's --boundary: traction
tests on the sample's sides, the periodic cell, the linear displacement of
the kinematic cell), in the directory `n=N,seed=S,boundary=B`. A sample is
representative when the three give the same stiffness: the kinematic cell's
admissible fields are a subset of the periodic cell's, so at the relaxed and
unrelaxed ends of the band, where the stiffness is real and the solution
minimises the energy, Re C(kinematic) - Re C(periodic) is positive
semi-definite (its smallest eigenvalue is not negative beyond round-off), and
both close on one value as the sample grows.

Tables: `rev_seeds.csv`, every sample's entries Re and Im of p11, p13, p33,
p55 and the qP and qSV velocity and 1/Q at the chosen angle, per frequency;
`rev.csv`, per mode, size and frequency their mean, sample standard deviation
(n - 1 in the denominator; empty for one seed), smallest and largest over the
seeds; `rev_bounds.csv`, per size and seed at the first and the last frequency,
the smallest eigenvalue of the difference of the real parts of two modes'
stiffness over the largest eigenvalue of the second's. The figure
(`plots/rev.png`) shows the entries against the sample side at the chosen
frequency.
"""

import math
import os
from fractions import Fraction

import numpy as np

from . import matnum as maps
from .deck import DeckError, MAX_ELEMENTS, parse_deck
from .files import directory_lock, write_csv
from .program_table import program as program_record
from .random_field import measured_lengths, random_field
from .results import Run
from .sweeps import Case, find_program, run_and_gather

PROGRAM = "anisocell"
STIFFNESS_TABLE = "stiffness.freq"
ANGLE_TABLE = "velocity_angles.freq"
ENTRIES = ("p11", "p13", "p33", "p55")
WAVES = ("qp", "qsv")
# (column of rev_seeds.csv, table, column of the program's table, unit, label)
QUANTITIES = tuple(
    [(f"{part}_{e}_pa", STIFFNESS_TABLE, f"{part}_{e}_fit", "Pa", f"{part.capitalize()} {e}")
     for e in ENTRIES for part in ("re", "im")]
    + [(f"{w}_{q}{suffix}", ANGLE_TABLE, f"{w}_{q}_fe", u, f"{'qP' if w == 'qp' else 'qSV'} {what}")
       for w in WAVES for q, suffix, u, what in (("velocity", "_m_s", "m/s", "phase velocity"),
                                                 ("inv_q", "", "1", "1/Q"))])
STATISTICS = ("mean", "std", "min", "max")
TABLES = ("rev_seeds.csv", "rev.csv", "rev_bounds.csv")


def boundaries_of(program=PROGRAM):
    """The boundary modes the program takes (its default first); DeckError for a program without."""
    modes = program_record(program).boundaries
    if not modes:
        raise DeckError(f"{program} takes no --boundary: the representative-volume study needs a program "
                        "with boundary modes")
    return modes


def check_boundaries(boundaries, program=PROGRAM):
    modes = boundaries_of(program)
    boundaries = list(boundaries)
    bad = [b for b in boundaries if b not in modes]
    if bad or not boundaries:
        raise DeckError(f"boundary modes {', '.join(bad) or '(none)'}: give some of {', '.join(modes)}")
    if len(set(boundaries)) != len(boundaries):
        raise DeckError(f"boundary modes repeat: {', '.join(boundaries)}")
    return [m for m in modes if m in boundaries]  # in the program's order


def seeds_per_size(sizes, seeds):
    """The count of seeds of each size: one count for every size, or one a size."""
    counts = list(np.atleast_1d(seeds).tolist())
    if len(counts) == 1:
        counts = counts * len(sizes)
    if len(counts) != len(sizes):
        raise DeckError(f"give one count of seeds, or one a size ({len(sizes)}), not {len(counts)}")
    if not all(isinstance(k, int) and not isinstance(k, bool) and k >= 1 for k in counts):
        raise DeckError(f"the seeds of a size must be a whole number of 1 or more, not {seeds}")
    return counts


def sized_deck(deck, size, max_side=MAX_ELEMENTS):
    """The deck of a sample of `size` elements along x at the deck's own h and aspect ratio."""
    nx0, ny0 = deck.nx, deck.ny
    ny = Fraction(ny0 * size, nx0)
    if ny.denominator != 1:
        raise DeckError(f"size {size}: ny = {ny0} x {size}/{nx0} is not a whole number of elements")
    for name, v in (("nx", size), ("ny", int(ny))):
        if not 1 <= v <= max_side:
            raise DeckError(f"size {size}: {name} = {v} is outside 1 .. {max_side}"
                            + ("" if max_side > MAX_ELEMENTS else " (give --max-side for larger samples)"))
    h = deck.element_size(PROGRAM)
    return deck.with_values({"nx": size, "ny": int(ny), "lado": float(f"{size * h:.12g}")})


def build_rev(deck_path, sizes, seeds, field, boundaries, seed0=1, max_side=None):
    """The cases: every size with its seeds, each in every boundary mode; smallest size first."""
    sizes = list(sizes)
    if len(sizes) < 2:
        raise DeckError("give at least two sizes")
    if len(set(sizes)) != len(sizes) or min(sizes) < 1:
        raise DeckError(f"give distinct sizes of 1 or more, not {sizes}")
    counts = dict(zip(sizes, seeds_per_size(sizes, seeds)))
    boundaries = check_boundaries(boundaries)
    with open(deck_path, encoding="utf-8", errors="replace") as f:
        base = parse_deck(f.read(), PROGRAM, source=deck_path)
    covariance, nu = field.get("covariance", "exponential"), field.get("nu", 0.5)
    cases, notes = [], []
    for size in sorted(sizes):
        deck = sized_deck(base, size, max_side or MAX_ELEMENTS)
        h = deck.element_size(PROGRAM)
        for seed in range(seed0, seed0 + counts[size]):
            grid, n = random_field(deck, field["fraction"], field["lengths"], covariance, seed, nu, PROGRAM)
            if seed == seed0:
                notes += [f"size {size}: {t}" for t in n]
            lx, ly = measured_lengths(grid, h, covariance, nu)
            for b in boundaries:
                values = {"n": str(size), "side_m": repr(size * h), "seed": str(seed), "boundary": b,
                          "length_x_m": repr(lx), "length_y_m": repr(ly)}
                cases.append(Case(name=f"n={size},seed={seed},boundary={b}", values=values,
                                  deck_text=deck.text(), map_text=maps.to_text(grid), deck_source=deck_path,
                                  options=("--boundary", b)))
    return cases, notes


def _column(table, name):
    return [c.name for c in program_record(PROGRAM).table(table).columns].index(name)


def sample_values(directory, angle):
    """(frequencies, {quantity: array over the frequencies}, angle used) of one finished sample."""
    run = Run(directory, PROGRAM)
    stiff, angles = run.table(STIFFNESS_TABLE), run.table(ANGLE_TABLE)
    run.same_frequencies({STIFFNESS_TABLE: stiff, ANGLE_TABLE: angles})
    at = angles[:, 1]
    chosen = float(at[np.argmin(np.abs(at - angle))]) if at.size else angle
    angles = angles[at == chosen]
    n = min(len(stiff), len(angles))
    out = {}
    for key, table, column, _, _ in QUANTITIES:
        rows = stiff if table == STIFFNESS_TABLE else angles
        out[key] = rows[:n, _column(table, column)]
    return stiff[:n, 0], out, chosen


def stiffness_matrices(directory):
    """Re C of every frequency of one sample, shape (frequencies, 3, 3), Voigt order 1, 3, 5."""
    rows = Run(directory, PROGRAM).table(STIFFNESS_TABLE)
    get = {e: rows[:, _column(STIFFNESS_TABLE, f"re_{e}_fit")] for e in ("p11", "p13", "p33", "p15", "p35", "p55")}
    c = np.empty((len(rows), 3, 3))
    for (i, j), e in {(0, 0): "p11", (0, 1): "p13", (1, 1): "p33", (0, 2): "p15", (1, 2): "p35",
                      (2, 2): "p55"}.items():
        c[:, i, j] = c[:, j, i] = get[e]
    return c


def smallest_relative_eigenvalue(upper, lower):
    """The smallest eigenvalue of upper - lower (symmetric) over the largest eigenvalue of lower."""
    return float(np.linalg.eigvalsh(upper - lower)[0] / np.max(np.abs(np.linalg.eigvalsh(lower))))


def analyse(out_dir, cases, outcomes, angle):
    """Gather the finished samples: per case its values, and the frequencies and angle they share."""
    done = {o.case.name for o in outcomes if o.state in ("done", "earlier")}
    samples, freq, used = [], None, None
    for c in cases:
        if c.name not in done:
            continue
        f, values, chosen = sample_values(os.path.join(out_dir, c.name), angle)
        if freq is None:
            freq, used = f, chosen
        elif len(f) != len(freq) or not np.allclose(f, freq, rtol=1e-9, atol=0):
            raise DeckError(f"{c.name}: its frequencies differ from those of {samples[0]['case']}")
        samples.append(dict(case=c.name, n=int(c.values["n"]), side_m=float(c.values["side_m"]),
                            seed=int(c.values["seed"]), boundary=c.values["boundary"], values=values))
    if not samples:
        raise DeckError("no sample finished")
    return freq, used, samples


def statistics(samples, boundaries, sizes):
    """{(boundary, n): {quantity: {statistic: array over the frequencies}}, with 'seeds' the count}."""
    out = {}
    for b in boundaries:
        for n in sizes:
            group = [s for s in samples if s["boundary"] == b and s["n"] == n]
            if not group:
                continue
            stats = {"seeds": len(group), "side_m": group[0]["side_m"]}
            for key, *_ in QUANTITIES:
                v = np.array([s["values"][key] for s in group])
                stats[key] = dict(mean=v.mean(axis=0), min=v.min(axis=0), max=v.max(axis=0),
                                  std=v.std(axis=0, ddof=1) if len(group) > 1 else np.full(v.shape[1], np.nan))
            out[(b, n)] = stats
    return out


def bounds(out_dir, samples, boundaries):
    """Rows: per size, seed and end of the band, the smallest relative eigenvalue of each ordered pair of
    modes that are both there (kinematic over periodic, periodic over traction)."""
    pairs = [(u, l) for u, l in (("kinematic", "periodic"), ("periodic", "traction"))
             if u in boundaries and l in boundaries]
    if not pairs:
        return [], pairs
    by = {(s["n"], s["seed"], s["boundary"]): s["case"] for s in samples}
    rows = []
    for n, seed in sorted({(s["n"], s["seed"]) for s in samples}):
        mats = {b: stiffness_matrices(os.path.join(out_dir, by[(n, seed, b)])) for b in boundaries
                if (n, seed, b) in by}
        if not mats:
            continue
        for end, k in (("first", 0), ("last", -1)):
            row = dict(n=n, seed=seed, end=end)
            for u, l in pairs:
                row[f"{u}_minus_{l}"] = (smallest_relative_eigenvalue(mats[u][k], mats[l][k])
                                         if u in mats and l in mats else math.nan)
            rows.append(row)
    return rows, pairs


def _num(x):
    return "" if x != x else repr(float(x))


def write_tables(out_dir, freq, angle, samples, stats, bound_rows):
    paths = []
    keys = [q[0] for q in QUANTITIES]
    path = os.path.join(out_dir, "rev_seeds.csv")
    write_csv(path, ["case", "n", "side_m", "seed", "boundary", "frequency_hz", "angle_deg"] + keys,
              ([s["case"], s["n"], repr(s["side_m"]), s["seed"], s["boundary"], repr(float(f)), repr(angle)]
               + [_num(s["values"][k][j]) for k in keys] for s in samples for j, f in enumerate(freq)))
    paths.append(path)
    path = os.path.join(out_dir, "rev.csv")
    write_csv(path, ["boundary", "n", "side_m", "seeds", "frequency_hz", "angle_deg"]
              + [f"{k}_{st}" for k in keys for st in STATISTICS],
              ([b, n, repr(s["side_m"]), s["seeds"], repr(float(f)), repr(angle)]
               + [_num(s[k][st][j]) for k in keys for st in STATISTICS]
               for (b, n), s in stats.items() for j, f in enumerate(freq)))
    paths.append(path)
    if bound_rows:
        path = os.path.join(out_dir, "rev_bounds.csv")
        head = list(bound_rows[0])
        write_csv(path, head, ([_num(r[k]) if isinstance(r[k], float) else r[k] for k in head]
                               for r in bound_rows))
        paths.append(path)
    return paths


def chosen_frequency(freq, frequency=None):
    """The index of the solved frequency nearest `frequency` in log f (default: the middle one)."""
    if frequency is None:
        return (len(freq) - 1) // 2
    if not frequency > 0:
        raise DeckError(f"--frequency {frequency!r}: give a frequency above 0 Hz")
    return int(np.argmin(np.abs(np.log(freq) - math.log(frequency))))


def rev(deck_path, out_dir, sizes, field, seeds=3, boundaries=None, seed0=1, frequency=None, angle=45.0,
        exe=None, plots=True, **run):
    """Run the study and write its tables (and figure); returns a dict of what it found.

    field: fraction, lengths (ax, ay in metres), covariance, nu. run: how the cases run, as for sweep
    (workers, scheduler, timeout, shared_dir, report, progress, threads, max_side, memory, solver,
    overwrite); max_side also bounds the sizes. Raises SweepInterrupted, with the finished cases
    gathered, on Ctrl-C.
    """
    if not (isinstance(angle, (int, float)) and 0.0 <= angle <= 90.0):
        raise DeckError(f"--angle {angle!r}: give an angle from the vertical in 0 .. 90 degrees")
    if frequency is not None and not (isinstance(frequency, (int, float)) and frequency > 0):
        raise DeckError(f"--frequency {frequency!r}: give a frequency above 0 Hz")
    boundaries = check_boundaries(boundaries or boundaries_of())
    exe = find_program(PROGRAM, exe)
    cases, notes = build_rev(deck_path, sizes, seeds, field, boundaries, seed0, run.get("max_side"))
    counts = dict(zip(sizes, seeds_per_size(sizes, seeds)))
    study = dict(kind="rev", program=PROGRAM, deck=os.path.abspath(deck_path),
                 seeds=[[n, counts[n]] for n in sorted(sizes)], seed0=seed0, boundaries=boundaries,
                 field={k: field.get(k) for k in ("fraction", "lengths", "covariance", "nu")})
    os.makedirs(out_dir, exist_ok=True)
    with directory_lock(out_dir):  # the study's own tables too
        return _rev(out_dir, exe, cases, notes, sorted(sizes), boundaries, frequency, angle, field, plots, run,
                    study)


def _rev(out_dir, exe, cases, notes, sizes, boundaries, frequency, angle, field, plots, run, study):
    outcomes, _, wall = run_and_gather(PROGRAM, cases, out_dir, exe, study=study, **run)
    result = dict(outcomes=outcomes, wall=wall, notes=notes, files=[], sizes=sizes, boundaries=boundaries)
    for name in TABLES + (os.path.join("plots", "rev.png"),):  # an earlier study's tables and figure are
        try:                                                     # not this one's, should it not write them
            os.remove(os.path.join(out_dir, name))
        except FileNotFoundError:
            pass
    try:
        freq, used, samples = analyse(out_dir, cases, outcomes, angle)
    except DeckError as e:
        result["error"] = str(e)
        return result
    if used != angle:
        notes.append(f"the angle {angle:g}° is not in the program's table: the nearest, {used:g}°, is used")
    stats = statistics(samples, boundaries, sizes)
    bound_rows, pairs = bounds(out_dir, samples, boundaries)
    at = chosen_frequency(freq, frequency)
    result.update(frequency=freq, angle=used, samples=samples, stats=stats, bounds=bound_rows, pairs=pairs,
                  plotted=at)
    result["files"] += write_tables(out_dir, freq, used, samples, stats, bound_rows)
    if plots:
        from .rev_plot import rev_figure
        h = parse_deck(cases[0].deck_text, PROGRAM).element_size(PROGRAM)
        result["files"].append(rev_figure(samples, stats, boundaries, sizes, freq, at, used, field, h,
                                          os.path.join(out_dir, "plots"), notes))
    return result
