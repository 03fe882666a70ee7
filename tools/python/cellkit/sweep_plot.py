"""Figures of a sweep directory: every case's curves on one figure, and the peak 1/Q against a varied value.

A sweep directory (cellkit sweep, realizations or refine) holds cases.csv;
the columns between `case` and `state` are the varied values and the mesh
and map columns. The curves are read from each finished case's own tables.
"""

import csv
import math
import os

import matplotlib

matplotlib.use("Agg")  # files only, no display

import numpy as np  # noqa: E402
from matplotlib import cm  # noqa: E402
from matplotlib.colors import LogNorm, Normalize  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from .deck import DeckError  # noqa: E402
from .files import write_csv  # noqa: E402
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


def choose_column(columns, rows, by=None):
    """The column that colours the curves: `by`, else the first whose values differ between cases."""
    if by is not None:
        if by not in columns:
            raise DeckError(f"no column {by!r} in {CASES}: one of {', '.join(columns)}")
        return by
    for c in columns:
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
    """(peak 1/Q, its frequency, at an end): the largest finite-element 1/Q among the frequencies run.

    At the first or last frequency the curve may still rise beyond the range
    run: the value is then a bound, not the peak.
    """
    q = np.asarray(curves.inv_q_fe)
    if not len(q) or not np.isfinite(q).any():
        return math.nan, math.nan, False
    j = int(np.nanargmax(q))
    return float(q[j]), float(curves.frequency[j]), len(q) > 1 and j in (0, len(q) - 1)


def _norm(values):
    v = np.array([x for x in values if math.isfinite(x)])
    if not v.size:
        return None
    if v.min() > 0 and v.max() >= 10 * v.min():
        return LogNorm(v.min(), v.max())
    return Normalize(v.min(), v.max() if v.max() > v.min() else v.min() + 1)


def curves_figure(directory, items, program, column):
    fig = Figure(figsize=(11, 4.6))
    fig.subplots_adjust(left=0.08, right=0.9, bottom=0.12, top=0.88, wspace=0.25)
    axes = fig.subplots(1, 2, sharex=True)
    values = [_number(r[column]) if column else math.nan for r, _ in items]
    norm = _norm(values)
    cmap = matplotlib.colormaps["viridis"]
    for (row, c), value in zip(items, values):
        color = cmap(norm(value)) if norm is not None and math.isfinite(value) else "tab:gray"
        axes[0].plot(c.frequency, c.velocity_fe, color=color, linewidth=1.0, label=row["case"])
        axes[1].plot(c.frequency, c.inv_q_fe, color=color, linewidth=1.0, label=row["case"])
    for ax, label in zip(axes, ("phase velocity (m/s)", "1/Q")):
        ax.set_xscale("log")
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel(label)
        ax.grid(True, which="both", alpha=0.3)
    if norm is not None:
        bar = fig.colorbar(cm.ScalarMappable(norm=norm, cmap=cmap), ax=list(axes), fraction=0.04, pad=0.02)
        bar.set_label(column)
    fig.suptitle(f"{program}: {len(items)} cases of {os.path.basename(os.path.abspath(directory))}"
                 + (f", coloured by {column}" if column else ""))
    return fig


def peaks_table(items, columns, column):
    """Rows (case, value of the column, peak 1/Q, its frequency, at an end, label of the other varied values)."""
    others = [c for c in columns if c != column and len({r[c] for r, _ in items}) > 1]
    out = []
    for row, c in items:
        q, f, edge = peak(c)
        label = ", ".join(f"{o}={row[o]}" for o in others)
        out.append((row["case"], _number(row[column]) if column else math.nan, q, f, edge, label))
    return out


def peaks_figure(directory, table, program, column):
    fig = Figure(figsize=(11, 4.4))
    fig.subplots_adjust(left=0.08, right=0.98, bottom=0.13, top=0.88, wspace=0.25)
    axes = fig.subplots(1, 2, sharex=True)
    groups = {}
    for case, x, q, f, edge, label in table:
        groups.setdefault(label, []).append((x, q, f, edge))
    for label, pts in groups.items():
        pts.sort()
        x = [p[0] for p in pts]
        for ax, k in ((axes[0], 1), (axes[1], 2)):
            line, = ax.plot(x, [p[k] for p in pts], marker="o", markersize=4, label=label or None)
            ends = [p for p in pts if p[3]]  # a peak at the end of the range: hollow, a bound only
            if ends:
                ax.plot([p[0] for p in ends], [p[k] for p in ends], linestyle="none", marker="o", markersize=8,
                        markerfacecolor="white", markeredgecolor=line.get_color())
    xs = [t[1] for t in table if math.isfinite(t[1])]
    for ax, ylabel in zip(axes, ("peak 1/Q", "frequency of the peak (Hz)")):
        if xs and min(xs) > 0 and max(xs) >= 10 * min(xs):
            ax.set_xscale("log")
        ax.set_xlabel(column or "case")
        ax.set_ylabel(ylabel)
        ax.grid(True, which="both", alpha=0.3)
    axes[1].set_yscale("log")
    if any(t[4] for t in table):
        axes[1].set_title("hollow: largest 1/Q at an end of the frequency range", fontsize=9)
    if len(groups) > 1:
        axes[0].legend(loc="best", fontsize=7)
    fig.suptitle(f"{program}: peak 1/Q against {column}")
    return fig


def plot_sweep(directory, out_dir=None, pdf=False, program=None, by=None):
    """sweep_curves.png, sweep_peaks.png and peaks.csv in out_dir (default DIR/plots); returns (files, notes)."""
    columns, rows = read_cases(directory)
    items, program = sweep_curves(directory, program)
    notes = []
    if len(items) < len(rows):
        notes.append(f"{len(rows) - len(items)} case(s) not finished: not drawn")
    column = choose_column(columns, [r for r, _ in items], by)
    out_dir = out_dir or os.path.join(directory, "plots")
    os.makedirs(out_dir, exist_ok=True)
    written = save_figure(curves_figure(directory, items, program, column), out_dir, "sweep_curves", pdf,
                          notes)
    table = peaks_table(items, columns, column)
    path = os.path.join(out_dir, "peaks.csv")
    write_csv(path, ["case", column or "", "peak_inv_q", "peak_frequency_hz", "at_range_end"],
              ([case, repr(x), repr(q), repr(fr), int(edge)] for case, x, q, fr, edge, _ in table))
    written.append(path)
    ends = [t[0] for t in table if t[4]]
    if ends:
        notes.append(f"largest 1/Q at an end of the frequency range (the peak may lie beyond): {', '.join(ends)}")
    if column is not None:
        written += save_figure(peaks_figure(directory, table, program, column), out_dir, "sweep_peaks", pdf,
                              notes)
    else:
        notes.append("no value differs between the cases: no peak figure")
    return written, notes
