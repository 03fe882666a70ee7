"""Figures of the studies: realizations (mean curve, band, convergence) and mesh refinement (error against h)."""

import os

import matplotlib

matplotlib.use("Agg")  # files only, no display

import numpy as np  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from .program_table import program as program_record  # noqa: E402
from . import files  # noqa: E402

PANELS = (("velocity", "phase velocity (m/s)"), ("inv_q", "1/Q"))


def save_figure(fig, out_dir, stem, pdf=False, notes=None):
    """Write the figure as out_dir/stem.png (and .pdf); returns the paths written.

    notes: a list that receives, as for a run's figures, every text the
    layout pushed outside the figure.
    """
    from .plot import DPI, clipped_texts
    os.makedirs(out_dir, exist_ok=True)
    written = []
    for ext in ("png", "pdf") if pdf else ("png",):
        path = os.path.join(out_dir, f"{stem}.{ext}")
        files.save_figure(fig, path, dpi=DPI)
        written.append(path)
    if notes is not None:
        notes += [f"text outside the figure: {stem}: {t}" for t in clipped_texts(fig, drawn=True)]
    return written


def _save(fig, out_dir, stem):
    return save_figure(fig, out_dir, stem)[0]


def _log_axes(ax, xlabel, ylabel, fontsize):
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="best", fontsize=fontsize)


def realizations_figures(program, freq, data, stats, conv, percentiles, out_dir):
    """realizations.png: every realization, the mean and mean ± std band, the percentile band;
    convergence.png: the change of the mean and its standard error against the number of realizations."""
    n = next(iter(data.values())).shape[0]
    fig = Figure(figsize=(11, 4.6))
    fig.subplots_adjust(left=0.08, right=0.98, bottom=0.12, top=0.88, wspace=0.25)
    axes = fig.subplots(1, 2, sharex=True)
    lo, hi = (f"p{min(percentiles):g}", f"p{max(percentiles):g}") if percentiles else (None, None)
    for ax, (q, label) in zip(axes, PANELS):
        s = stats[q]
        for row in data[q]:
            ax.plot(freq, row, color="0.75", linewidth=0.6)
        if n > 1:
            ax.fill_between(freq, s["mean"] - s["std"], s["mean"] + s["std"], color="tab:blue", alpha=0.3,
                            label="mean ± standard deviation")
        if lo:
            ax.plot(freq, s[lo], color="tab:blue", linestyle=":", label=f"percentiles {lo[1:]} and {hi[1:]}")
            ax.plot(freq, s[hi], color="tab:blue", linestyle=":")
        ax.plot(freq, s["mean"], color="tab:red", linewidth=1.6, label="mean")
        ax.set_xscale("log")
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel(label)
        ax.grid(True, which="both", alpha=0.3)
    axes[0].legend(loc="best", fontsize=8)
    fig.suptitle(f"{program}: {n} realizations ({program_record(program).wave} test)")
    files = [_save(fig, out_dir, "realizations")]

    fig = Figure(figsize=(6.4, 4.6))
    fig.subplots_adjust(left=0.13, right=0.97, bottom=0.12, top=0.9)
    ax = fig.subplots()
    k = np.arange(1, n + 1)
    for (q, label), color in zip(PANELS, ("tab:blue", "tab:red")):
        change = np.array([r[1] for r in conv[q]])
        se = np.array([r[2] for r in conv[q]])
        ax.plot(k[:-1], change[:-1], color=color, marker="o", markersize=3,
                label=f"{label}: |mean of k - mean of {n}| / mean")
        ax.plot(k, se, color=color, linestyle="--", label=f"{label}: standard error / mean")
    _log_axes(ax, "realizations k", "largest relative value over the frequencies", 7)
    ax.set_title("convergence of the mean")
    files.append(_save(fig, out_dir, "convergence"))
    return files


def refine_figure(program, rows, out_dir):
    """refine.png: the largest differences over the frequencies against h, log-log, with an h^2 guide."""
    h = np.array([r["h"] for r in rows])
    fig = Figure(figsize=(6.8, 5.0))
    fig.subplots_adjust(left=0.13, right=0.97, bottom=0.12, top=0.9)
    ax = fig.subplots()
    series = (("inv_q_to_finest", "1/Q: to the finest mesh", "tab:red", "-", "o"),
              ("velocity_to_finest", "velocity: to the finest mesh", "tab:blue", "-", "o"),
              ("inv_q_to_reference", "1/Q: to the layered reference", "tab:red", "--", "s"),
              ("velocity_to_reference", "velocity: to the layered reference", "tab:blue", "--", "s"))
    for key, label, color, style, marker in series:
        e = np.array([r[key] for r in rows]) * 100.0
        keep = e > 0
        ax.plot(h[keep], e[keep], color=color, linestyle=style, marker=marker, markersize=4, label=label)
    e = np.array([r["inv_q_to_reference"] for r in rows]) * 100.0
    if e[-1] > 0:
        ax.plot(h, e[-1] * (h / h[-1]) ** 2, color="0.5", linestyle=":", label="h²")
    _log_axes(ax, "element size h (m)", "largest difference over the frequencies (% of the peak)", 8)
    ax.set_title(f"{program}: mesh refinement, n = " + ", ".join(str(r["n"]) for r in rows), fontsize=10)
    return _save(fig, out_dir, "refine")
