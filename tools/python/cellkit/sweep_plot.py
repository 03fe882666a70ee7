"""Figures of a sweep directory: every case's curves on one figure, and the peak 1/Q against a varied value.

A sweep directory (cellkit sweep, realizations or refine) holds cases.csv;
the columns between `case` and `state` are the varied values and the mesh
and map columns. The curves are read from each finished case's own tables.
"""

import csv
import json
import math
import os

import matplotlib

matplotlib.use("Agg")  # files only, no display

import numpy as np  # noqa: E402
from matplotlib import cm  # noqa: E402
from matplotlib.colors import LogNorm, Normalize  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.ticker import FuncFormatter  # noqa: E402

from . import roundoff  # noqa: E402
from .deck import DeckError  # noqa: E402
from .files import write_csv  # noqa: E402
from .labels import DERIVED, column_label, scale_of, value_text  # noqa: E402
from .peak_search import grid_peak  # noqa: E402
from .plot_common import flat_limits  # noqa: E402
from .results import Run, recognise  # noqa: E402
from .study_plots import save_figure  # noqa: E402

CASES = "cases.csv"


def is_sweep_dir(directory):
    return os.path.isfile(os.path.join(directory, CASES))


def read_cases(directory):
    """(varied column names, rows of cases.csv)."""
    with open(os.path.join(directory, CASES), newline="", encoding="utf-8") as f:
        reader = csv.DictReader(f)
        rows = list(reader)
        header = reader.fieldnames or []
    columns = header[1:header.index("state")] if "state" in header else header[1:]
    return columns, rows


def _number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return math.nan


def varied_columns(directory, columns):
    """The columns the study varied: those its study.json names (a sweep's --vary and --zip, the seed of
    realizations, the size of a refinement), else every column but those a case's mesh and map add."""
    try:
        with open(os.path.join(directory, "study.json"), encoding="utf-8") as f:
            study = json.load(f).get("parameters") or {}
    except (OSError, ValueError):
        study = {}
    kind = study.get("kind")
    if kind == "realizations":
        named = ["seed"]
    elif kind == "refine":
        named = ["n"]
    elif kind == "sweep":
        named = [v[0] for v in (study.get("vary") or []) + (study.get("zip") or [])
                 if isinstance(v, (list, tuple)) and v] + ["deck"]
    else:
        return [c for c in columns if not DERIVED.match(c)]
    return [c for c in columns if c in named]


def choose_column(columns, rows, by=None, varied=None):
    """The column that colours the curves: `by`, else the first varied one whose values differ between cases."""
    if by is not None:
        if by not in columns:
            raise DeckError(f"no column {by!r} in {CASES}: one of {', '.join(columns)}")
        return by
    for c in (varied if varied is not None else columns):
        if len({r[c] for r in rows}) > 1:
            return c
    return None


def sweep_curves(directory, program=None):
    """[(case row, Curves)] of the finished cases, in the order of cases.csv; and the program."""
    _, rows = read_cases(directory)
    done = [r for r in rows if r.get("state") in ("done", "earlier")]
    if not done:
        raise DeckError(f"{directory}: no finished case in {CASES}")
    if program is None:
        program, _ = recognise(os.path.join(directory, done[0]["case"]))
    return [(r, Run(os.path.join(directory, r["case"]), program).curves()) for r in done], program


def peak(curves):
    """The GridPeak of a case's finite-element 1/Q (cellkit.peak_search.grid_peak): the largest value
    among the frequencies run and the vertex of the parabola in log f through it and its neighbours.

    At the first or last frequency the curve may still rise beyond the range
    run: the value is then a bound, not the peak. A 1/Q that is round-off at
    every frequency has no peak (zero, NaN values).
    """
    return grid_peak(curves.frequency, curves.inv_q_fe)


def _norm(values):
    v = np.array([x for x in values if math.isfinite(x)])
    if not v.size:
        return None
    if v.min() > 0 and v.max() >= 10 * v.min():
        return LogNorm(v.min(), v.max())
    return Normalize(v.min(), v.max() if v.max() > v.min() else v.min() + 1)


def curves_figure(directory, items, program, column):
    fig = Figure(figsize=(11, 4.6), layout="constrained")
    axes = fig.subplots(1, 2, sharex=True)
    scale = scale_of(column) if column else 1.0
    values = [_number(r[column]) * scale if column else math.nan for r, _ in items]
    norm = _norm(values)
    cmap = matplotlib.colormaps["viridis"]
    zero = all(roundoff.is_zero(c.inv_q_fe) for _, c in items)
    for (row, c), value in zip(items, values):
        color = cmap(norm(value)) if norm is not None and math.isfinite(value) else "tab:gray"
        axes[0].plot(c.frequency, c.velocity_fe, color=color, linewidth=1.0, label=row["case"])
        axes[1].plot(c.frequency, roundoff.hidden(c.inv_q_fe)[0], color=color, linewidth=1.0, label=row["case"])
    for ax, label in zip(axes, ("phase velocity (m/s)", "1/Q")):
        ax.set_xscale("log")
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel(label)
        ax.grid(True, which="both", alpha=0.3)
    flat_limits(axes[0], np.concatenate([c.velocity_fe for _, c in items]))
    if zero:
        axes[1].set_ylim(-1, 1)
        axes[1].set_yticks([0])
        roundoff.say_zero(axes[1], "1/Q = 0 within round-off in every case\n"
                                   f"(|1/Q| ≤ {roundoff.RELATIVE:.0e} at every frequency)")
    if norm is not None:
        bar = fig.colorbar(cm.ScalarMappable(norm=norm, cmap=cmap), ax=list(axes), fraction=0.04, pad=0.02)
        bar.set_label(column_label(column))
    fig.suptitle(f"{program}: {len(items)} cases of {os.path.basename(os.path.abspath(directory))}"
                 + (f", coloured by {column}" if column else ""))
    return fig


def peaks_table(items, columns, column, varied=None):
    """Rows (case, value of the column, GridPeak, label of the other varied values)."""
    pool = varied if varied is not None else [c for c in columns if not DERIVED.match(c)]
    others = [c for c in pool if c != column and len({r[c] for r, _ in items}) > 1]
    out = []
    for row, c in items:
        label = ", ".join(value_text(o, row[o]) for o in others)
        out.append((row["case"], _number(row[column]) if column else math.nan, peak(c), label))
    return out


def peaks_figure(directory, table, program, column):
    fig = Figure(figsize=(11, 4.4), layout="constrained")
    axes = fig.subplots(1, 2, sharex=True)
    scale = scale_of(column) if column else 1.0
    groups = {}
    for case, x, pk, label in table:
        groups.setdefault(label, []).append((x * scale, pk))
    zero = all(pk.zero for _, _, pk, _ in table)
    for label, pts in groups.items():
        pts.sort(key=lambda p: p[0])
        x = [p[0] for p in pts]
        for ax, key in ((axes[0], "inv_q"), (axes[1], "frequency_hz")):
            line, = ax.plot(x, [getattr(p[1], key) for p in pts], marker="o", markersize=4, label=label or None)
            ends = [p for p in pts if p[1].at_end]  # a peak at the end of the range: hollow, a bound only
            if ends:
                ax.plot([p[0] for p in ends], [getattr(p[1], key) for p in ends], linestyle="none", marker="o",
                        markersize=8, markerfacecolor="white", markeredgecolor=line.get_color())
    xs = [t[1] * scale for t in table if math.isfinite(t[1])]
    for ax, ylabel in zip(axes, ("peak 1/Q (interpolated)", "frequency of the peak (Hz)")):
        if xs and min(xs) > 0 and max(xs) >= 10 * min(xs):
            ax.set_xscale("log")
        ax.set_xlabel(column_label(column) if column else "case")
        ax.set_ylabel(ylabel)
        ax.grid(True, which="both", alpha=0.3)
    if zero:  # the zeros drawn as zeros, over the values swept; no frequency to draw
        axes[0].plot(sorted(xs), [0.0] * len(xs), marker="o", markersize=4)
        axes[0].set_ylim(-1, 1)
        axes[0].set_yticks([0])
        axes[1].set_yticks([])
        roundoff.say_zero(axes[0], "1/Q = 0 within round-off in every case:\nno peak")
        roundoff.say_zero(axes[1], "no peak, so no frequency of the peak")
    else:
        axes[1].set_yscale("log")
        plain = FuncFormatter(lambda v, _: f"{v:g}")
        axes[1].yaxis.set_major_formatter(plain)
        freqs = [t[2].frequency_hz for t in table if np.isfinite(t[2].frequency_hz)]
        if freqs and max(freqs) < 10 * min(freqs):   # within a decade the minor ticks are the labels
            axes[1].yaxis.set_minor_formatter(plain)
    if any(t[2].at_end for t in table):
        axes[1].set_title("hollow: largest 1/Q at an end of the frequency range", fontsize=9)
    if len(groups) > 1:  # beside the panels, never over the data
        axes[1].legend(*axes[0].get_legend_handles_labels(), loc="upper left", bbox_to_anchor=(1.02, 1.0),
                       fontsize=7, borderaxespad=0.0)
    fig.suptitle(f"{program}: peak 1/Q against {column}" + ("" if zero else
                 " (parabola in log f through the largest value and its neighbours)"))
    return fig


def plot_sweep(directory, out_dir=None, pdf=False, program=None, by=None):
    """sweep_curves.png, sweep_peaks.png and peaks.csv in out_dir (default DIR/plots); returns (files, notes).

    peaks.csv: per case, the largest 1/Q run and its frequency (``peak_inv_q``, ``peak_frequency_hz``; 0 and
    NaN for a 1/Q that is round-off everywhere), whether it lies at an end of the range, the
    interpolated peak (``peak_inv_q_interpolated``, ``peak_frequency_hz_interpolated``) and whether 1/Q
    is zero within round-off (``inv_q_zero``).
    """
    columns, rows = read_cases(directory)
    items, program = sweep_curves(directory, program)
    notes = []
    if len(items) < len(rows):
        notes.append(f"{len(rows) - len(items)} case(s) not finished: not drawn")
    varied = varied_columns(directory, columns)
    column = choose_column(columns, [r for r, _ in items], by, varied)
    out_dir = out_dir or os.path.join(directory, "plots")
    os.makedirs(out_dir, exist_ok=True)
    written = save_figure(curves_figure(directory, items, program, column), out_dir, "sweep_curves", pdf,
                          notes)
    table = peaks_table(items, columns, column, varied)
    path = os.path.join(out_dir, "peaks.csv")
    write_csv(path, ["case", column or "", "peak_inv_q", "peak_frequency_hz", "at_range_end",
                     "peak_inv_q_interpolated", "peak_frequency_hz_interpolated", "inv_q_zero"],
              ([case, repr(x), repr(0.0 if pk.zero else pk.grid_inv_q), repr(pk.grid_frequency_hz),
                int(pk.at_end), repr(0.0 if pk.zero else pk.inv_q), repr(pk.frequency_hz), int(pk.zero)]
               for case, x, pk, _ in table))
    written.append(path)
    ends = [t[0] for t in table if t[2].at_end]
    if ends:
        notes.append(f"largest 1/Q at an end of the frequency range (the peak may lie beyond): {', '.join(ends)}")
    zeros = [t[0] for t in table if t[2].zero]
    if zeros:
        notes.append(f"1/Q = 0 within round-off (|1/Q| <= {roundoff.RELATIVE:g}) at every frequency, no peak: "
                     + (", ".join(zeros) if len(zeros) < len(table) else "every case"))
    if column is not None:
        written += save_figure(peaks_figure(directory, table, program, column), out_dir, "sweep_peaks", pdf,
                              notes)
    else:
        notes.append("no value differs between the cases: no peak figure")
    return written, notes
