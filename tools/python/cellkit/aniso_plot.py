"""Figures of an anisocell run: the fitted stiffness entries against
frequency beside the layered medium's C(omega) and its two limits, and polar
plots of the qP and qSV phase velocity and 1/Q against the angle from the
vertical at a few frequencies. Values are drawn as they come: a non-passive
fit shows its negative 1/Q, nothing is clipped."""

import os

import numpy as np

from .plot_common import flat_limits
from . import files
from .results import read_table

STIFFNESS = "stiffness.freq"
LAYERED = "stiffness_layered.freq"
ANGLES = "velocity_angles.freq"

# Column of Re and Im of each entry in stiffness.freq and in stiffness_layered.freq,
# and of its relaxed and unrelaxed limits in stiffness_layered.freq.
ENTRIES = [  # name, fit re, fit im, layered re, layered im, relaxed, unrelaxed
    ("p11", 1, 2, 1, 2, 9, 13),
    ("p13", 3, 4, 3, 4, 10, 14),
    ("p33", 5, 6, 5, 6, 11, 15),
    ("p55", 11, 12, 7, 8, 12, 16),
]


def is_anisocell_run(directory):
    return os.path.isfile(os.path.join(directory, STIFFNESS))


def stiffness_figure(directory):
    from matplotlib.figure import Figure
    _, fit = read_table(os.path.join(directory, STIFFNESS))
    _, lay = read_table(os.path.join(directory, LAYERED))
    fig = Figure(figsize=(14, 6.5))
    fig.subplots_adjust(left=0.06, right=0.99, bottom=0.09, top=0.9, wspace=0.3, hspace=0.3)
    axes = fig.subplots(2, 4, sharex=True)
    f = fit[:, 0]
    for k, (name, re, im, lre, lim_, relaxed, unrelaxed) in enumerate(ENTRIES):
        for row, (col, lcol, part) in enumerate(((re, lre, "Re"), (im, lim_, "Im"))):
            ax = axes[row, k]
            ax.plot(f, fit[:, col] * 1e-9, color="tab:red", marker="o", markersize=3, label="finite elements")
            ax.plot(lay[:, 0], lay[:, lcol] * 1e-9, color="black", linestyle="--", label="layered C(ω)")
            if part == "Re":
                ax.axhline(lay[0, relaxed] * 1e-9, color="tab:blue", linestyle=":", label="relaxed limit")
                ax.axhline(lay[0, unrelaxed] * 1e-9, color="tab:green", linestyle=":", label="unrelaxed limit")
            ax.set_xscale("log")
            ax.set_title(f"{part} {name}")
            ax.set_ylabel("GPa")
            ax.grid(True, which="both", alpha=0.3)
            flat_limits(ax, np.concatenate([fit[:, col], lay[:, lcol]]) * 1e-9)
    for ax in axes[1]:
        ax.set_xlabel("frequency (Hz)")
    axes[0, 0].legend(loc="best", fontsize=8)
    fig.suptitle(f"anisocell: {os.path.basename(os.path.abspath(directory))}: stiffness entries")
    return fig


def chosen_frequencies(table, count=4):
    """Up to count frequencies of the run: the one of the largest finite-element
    qP 1/Q, and the others evenly spread over the list."""
    unique = np.unique(table[:, 0])
    if len(unique) <= count:
        return unique
    finite = np.isfinite(table[:, 3])
    peak = table[finite][np.argmax(table[finite, 3]), 0] if finite.any() else unique[0]
    spread = [f for f in unique[np.round(np.linspace(0, len(unique) - 1, count)).astype(int)] if f != peak]
    spread.sort(key=lambda f: abs(np.log10(f) - np.log10(peak)))  # drop the one nearest the peak
    return np.sort(np.array([peak] + sorted(spread[-(count - 1):])))


def polar_figure(directory, count=4):
    from matplotlib.figure import Figure
    _, t = read_table(os.path.join(directory, ANGLES))
    fig = Figure(figsize=(11, 10))
    fig.subplots_adjust(left=0.06, right=0.94, bottom=0.12, top=0.9, wspace=0.35, hspace=0.35)
    panels = [(2, 6, "qP phase velocity (m/s)"), (4, 8, "qSV phase velocity (m/s)"),
              (3, 7, "qP 1/Q"), (5, 9, "qSV 1/Q")]
    colours = ["tab:red", "tab:blue", "tab:green", "tab:purple", "tab:orange", "tab:brown"]
    for n, (fe, an, title) in enumerate(panels):
        ax = fig.add_subplot(2, 2, n + 1, projection="polar")
        ax.set_theta_zero_location("N")
        ax.set_theta_direction(-1)
        ax.set_thetamin(0)
        ax.set_thetamax(90)
        lo, hi = 0.0, 0.0
        for c, fr in enumerate(chosen_frequencies(t, count)):
            rows = t[t[:, 0] == fr]
            th = np.radians(rows[:, 1])
            colour = colours[c % len(colours)]
            ax.plot(th, rows[:, fe], color=colour, marker="o", markersize=3, label=f"{fr:.3g} Hz FE")
            ax.plot(th, rows[:, an], color=colour, linestyle="--", label=f"{fr:.3g} Hz layered")
            vals = np.concatenate([rows[:, fe], rows[:, an]])
            vals = vals[np.isfinite(vals)]
            if vals.size:
                lo, hi = min(lo, vals.min()), max(hi, vals.max())
        if hi > lo:
            ax.set_rlim(lo, hi + 0.05 * (hi - lo))  # negative values keep their place inside the origin
        ax.set_title(title, pad=14)
        if n == 0:
            handles, labels = ax.get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=4, fontsize=9)
    fig.suptitle(f"anisocell: {os.path.basename(os.path.abspath(directory))}: angle from the vertical")
    return fig


FIGURES = {"stiffness": stiffness_figure, "polar": polar_figure}


def plot_anisocell(directory, out_dir, pdf=False):
    """stiffness.png and polar.png of an anisocell run (cellkit.plot.plot_run draws them with the
    maps); returns (files written, notes)."""
    import matplotlib
    matplotlib.use("Agg")
    os.makedirs(out_dir, exist_ok=True)
    written, notes = [], []
    _, fit = read_table(os.path.join(directory, STIFFNESS))
    if fit.shape[0] == 0:
        return written, [f"{STIFFNESS} holds no frequency yet: nothing drawn"]
    for fig, stem in ((stiffness_figure(directory), "stiffness"), (polar_figure(directory), "polar")):
        for ext in ("png", "pdf") if pdf else ("png",):
            path = os.path.join(out_dir, f"{stem}.{ext}")
            files.save_figure(fig, path, dpi=100)
            written.append(path)
    return written, notes
