"""Random media over many realizations: one deck, many independent random-field maps.

Realization k runs on the map of seed seed0 + k - 1, in the directory
`seed=S` of the study. The cases run as a sweep does (Dask's distributed
scheduler, restartable); their results.csv and cases.csv carry each map's
measured fraction of material 2 and its measured correlation lengths.

Per frequency, over the finished realizations: the mean, the sample standard
deviation (n - 1 in the denominator) and the chosen percentiles (numpy's
linear interpolation between order statistics) of the finite-element velocity
and 1/Q (`summary.csv`). The convergence of the mean with the number of
realizations (`convergence.csv`): for the first k realizations in seed order,
the largest relative difference over the frequencies between their mean and
the mean of all n, beside the standard error s_k / sqrt(k) relative to the
mean.
"""

import os

import numpy as np

from . import matnum as maps
from . import roundoff
from .deck import DeckError, parse_deck
from .peak_search import grid_peak
from .program_table import program as program_record
from .files import directory_lock, write_csv
from .random_field import measured_lengths, random_field
from .results import Run
from .sweeps import Case, find_program, run_and_gather

QUANTITIES = (("velocity", "velocity_fe", "m/s"), ("inv_q", "inv_q_fe", ""))


def build_realizations(program, deck_path, count, field, seed0=1):
    """The cases: count maps of the field options (fraction, lengths, covariance, nu) from seed seed0 on."""
    if count < 2:  # one realization has no spread and no convergence to report
        raise DeckError(f"the number of realizations must be at least 2, not {count}")
    with open(deck_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    deck = parse_deck(text, program, source=deck_path)
    h = deck.element_size(program)
    cases = []
    for seed in range(seed0, seed0 + count):
        grid, _ = random_field(deck, field["fraction"], field["lengths"], field.get("covariance", "exponential"),
                               seed, field.get("nu", 0.5), program)
        lx, ly = measured_lengths(grid, h, field.get("covariance", "exponential"), field.get("nu", 0.5))
        values = {"seed": str(seed), "length_x_m": repr(lx), "length_y_m": repr(ly)}
        cases.append(Case(name=f"seed={seed}", values=values, deck_text=text, map_text=maps.to_text(grid),
                          deck_source=deck_path))
    return cases


def curves_of(program, out_dir, outcomes):
    """(frequencies, {quantity: array (realizations, frequencies)}, names) of the finished realizations."""
    done = [o for o in outcomes if o.state in ("done", "earlier")]
    if not done:
        raise DeckError("no realization finished")
    runs = [Run(os.path.join(out_dir, o.case.name), program).curves() for o in done]
    freq = runs[0].frequency
    for o, c in zip(done, runs):
        if len(c) != len(freq) or not np.array_equal(c.frequency, freq):
            raise DeckError(f"{o.case.name}: its frequencies differ from those of {done[0].case.name}")
    data = {q: np.array([getattr(c, attr) for c in runs]) for q, attr, _ in QUANTITIES}
    # a realization whose 1/Q is round-off everywhere has 1/Q = 0 (cellkit.roundoff), not noise in the mean
    data["inv_q"] = np.array([roundoff.hidden(row)[0] for row in data["inv_q"]])
    return freq, data, [o.case.name for o in done]


def map_limits(program, case):
    """The relaxed and unrelaxed limits of a realization's deck and map where they hold for any
    arrangement (applicability.MapLimits: NaN where they do not, with the reason, and the bounds of
    the unrelaxed modulus); None for a deck or map they cannot be had of. The maps of a study hold
    the same count of each material, so the first one's limits are those of all."""
    from .applicability import limits_of_map
    try:
        deck = parse_deck(case.deck_text, program)
        grid = maps.parse_map(case.map_text, deck.nx, deck.ny)
        return limits_of_map(deck, grid, program_record(program).modulus == "p33")
    except (DeckError, ValueError, KeyError, ZeroDivisionError):
        return None


def statistics(values, percentiles=()):
    """Mean, sample standard deviation (NaN for one realization) and percentiles over axis 0."""
    n = values.shape[0]
    out = {"mean": values.mean(axis=0),
           "std": values.std(axis=0, ddof=1) if n > 1 else np.full(values.shape[1:], np.nan)}
    for p in percentiles:
        out[f"p{p:g}"] = np.percentile(values, p, axis=0)
    return out


def convergence(values):
    """Rows (k, largest relative change of the mean of the first k from the mean of all, relative standard error)."""
    n = values.shape[0]
    final = values.mean(axis=0)
    rows = []
    for k in range(1, n + 1):
        head = values[:k]
        mean = head.mean(axis=0)
        change = float(np.max(np.abs(mean - final) / np.abs(final)))
        se = float(np.max(head.std(axis=0, ddof=1) / np.sqrt(k) / np.abs(mean))) if k > 1 else float("nan")
        rows.append((k, change, se))
    return rows


def write_summary(path, freq, data, percentiles):
    stats = {q: statistics(v, percentiles) for q, v in data.items()}
    keys = list(next(iter(stats.values())))
    n = next(iter(data.values())).shape[0]
    write_csv(path, ["frequency_hz", "realizations"] + [f"{q}_{k}" for q, _, _ in QUANTITIES for k in keys],
              ([repr(float(fr)), n] + [repr(float(stats[q][k][j])) for q, _, _ in QUANTITIES for k in keys]
               for j, fr in enumerate(freq)))
    return stats


def write_convergence(path, data):
    rows = {q: convergence(v) for q, v in data.items()}
    write_csv(path, ["realizations"] + [f"{q}_{c}" for q, _, _ in QUANTITIES
                                        for c in ("mean_change", "relative_std_error")],
              ([i + 1] + [repr(x) for q, _, _ in QUANTITIES for x in rows[q][i][1:]]
               for i in range(len(rows["velocity"]))))
    return rows


def realizations(program, deck_path, out_dir, count, field, seed0=1, percentiles=(5, 95), exe=None, plots=True,
                 **run):
    """Run the study and write its tables (and figures); returns a dict of what it found.

    run: how the cases run, as for sweep (workers, scheduler, timeout, shared_dir, report, progress,
    threads, max_side, memory). Raises SweepInterrupted, with the finished cases gathered, on Ctrl-C.
    """
    exe = find_program(program, exe)
    cases = build_realizations(program, deck_path, count, field, seed0)
    os.makedirs(out_dir, exist_ok=True)
    with directory_lock(out_dir):  # the study's own tables too
        return _realizations(program, out_dir, exe, cases, percentiles, plots, run,
                             dict(kind="realizations", program=program, deck=os.path.abspath(deck_path),
                                  n=count, seed0=seed0, field=field, percentiles=percentiles))


# What the study makes of its cases: removed when it claims its folder, and written anew only from
# this run's realizations.
PRODUCTS = ("summary.csv", "convergence.csv", os.path.join("plots", "realizations.png"),
            os.path.join("plots", "convergence.png"))


def _realizations(program, out_dir, exe, cases, percentiles, plots, run, study):
    outcomes, rows, wall = run_and_gather(program, cases, out_dir, exe, study=study, products=PRODUCTS, **run)
    result = dict(outcomes=outcomes, rows=rows, wall=wall, files=[])
    try:
        freq, data, names = curves_of(program, out_dir, outcomes)
    except DeckError as e:
        result["error"] = str(e)
        return result
    summary_path = os.path.join(out_dir, "summary.csv")
    conv_path = os.path.join(out_dir, "convergence.csv")
    result.update(frequency=freq, data=data, names=names,
                  stats=write_summary(summary_path, freq, data, percentiles),
                  convergence=write_convergence(conv_path, data))
    result["files"] += [summary_path, conv_path]
    result["peaks"] = [grid_peak(freq, row) for row in data["inv_q"]]
    if plots:
        from .study_plots import realizations_figures
        result["files"] += realizations_figures(program, freq, data, result["stats"], result["convergence"],
                                                percentiles, os.path.join(out_dir, "plots"),
                                                limits=map_limits(program, outcomes[0].case),
                                                peaks=result["peaks"])
    return result
