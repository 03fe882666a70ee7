"""Figures of the studies: realizations (mean curve, band, convergence) and mesh refinement (error against h)."""

import os
import textwrap

import matplotlib

matplotlib.use("Agg")  # files only, no display

import numpy as np  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from .program_table import program as program_record  # noqa: E402
from . import files, roundoff  # noqa: E402
from .plot_common import flat_limits, plain_log_labels  # noqa: E402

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


def _histogram(ax, values, ends, log, xlabel, what, key=None):
    """A histogram of the realizations' values, those whose largest 1/Q lies at an end of the range
    (ends: bounds, not peaks) stacked apart, with the mean and standard deviation in the title."""
    from matplotlib.ticker import MaxNLocator
    v = np.asarray(values, dtype=float)
    e = np.asarray(ends, dtype=bool)
    keep = np.isfinite(v)
    v, e = v[keep], e[keep]
    ax.set_xlabel(xlabel)
    if not v.size:
        ax.set_yticks([])
        roundoff.say_zero(ax, f"no {what}: 1/Q = 0 within round-off")
        return
    count = min(20, max(5, v.size // 2))
    if log and v.min() > 0 and v.max() >= 10 * v.min():
        lo, hi = np.log10(v.min()), np.log10(v.max())
        pad = max(0.02, 0.05 * (hi - lo))
        bins = np.logspace(lo - pad, hi + pad, count + 1)
        ax.set_xscale("log")
        plain_log_labels(ax)
    else:
        pad = max(0.05 * np.ptp(v), 1e-3 * abs(v.mean()))
        bins = np.linspace(v.min() - pad, v.max() + pad, count + 1)
    groups = [(v[~e], "tab:blue", "peak inside the range")]
    if e.any():
        groups.append((v[e], "tab:orange", "largest 1/Q at an end of the range (a bound)"))
    ax.hist([g[0] for g in groups], bins=bins, color=[g[1] for g in groups], label=[g[2] for g in groups],
            stacked=True, alpha=0.8, edgecolor="white")
    sd = f" ± {v.std(ddof=1):.3g}" if v.size > 1 else ""
    ax.set_title(f"{what}: {v.mean():.4g}{sd}\n(mean ± standard deviation of {v.size})", fontsize=9)
    ax.set_ylabel("realizations")
    ax.yaxis.set_major_locator(MaxNLocator(integer=True))
    ax.grid(True, which="major", alpha=0.3)
    if e.any() and key is not None:
        key.legend(*ax.get_legend_handles_labels(), loc="upper left", fontsize=8)


def realizations_figure(program, freq, data, stats, percentiles, limits=None, peaks=None):
    """The figure of realizations.png: the mean curve of velocity and 1/Q with its ±1 standard deviation band, the
    percentile band, the realizations faint and unlabelled, the relaxed and unrelaxed limits of the
    maps' fractions (limits: a bounds.Limits, None: not drawn); below, the distribution over the
    realizations of the interpolated peak 1/Q and of its frequency (peaks: their GridPeak)."""
    n = next(iter(data.values())).shape[0]
    fig = Figure(figsize=(13, 8.4), layout="constrained")
    grid = fig.subplots(2, 3, gridspec_kw=dict(width_ratios=(1, 1, 0.42)))
    for key in grid[:, 2]:   # the legends' column: beside the data, never over it
        key.set_axis_off()
    axes = grid[0, :2]
    lo, hi = (f"p{min(percentiles):g}", f"p{max(percentiles):g}") if percentiles else (None, None)
    for ax, (q, label) in zip(axes, PANELS):
        s = stats[q]
        for k, row in enumerate(data[q]):
            ax.plot(freq, row, color="0.8", linewidth=0.5, label=f"the {n} realizations" if k == 0 else None)
        if n > 1:
            ax.fill_between(freq, s["mean"] - s["std"], s["mean"] + s["std"], color="tab:blue", alpha=0.3,
                            label="mean ± standard deviation")
        if lo:
            ax.plot(freq, s[lo], color="tab:blue", linestyle=":", label=f"percentiles {lo[1:]} and {hi[1:]}")
            ax.plot(freq, s[hi], color="tab:blue", linestyle=":")
        ax.plot(freq, s["mean"], color="tab:red", linewidth=1.6, label="mean")
        drawn = data[q].ravel()
        if q == "velocity" and limits is not None:
            # each limit only where it holds for any arrangement (NaN otherwise); the bounds of
            # the unrelaxed modulus hold always
            relaxed, unrelaxed = limits.velocity(limits.relaxed), limits.velocity(limits.unrelaxed)
            if np.isfinite(relaxed):
                ax.axhline(relaxed, color="tab:blue", linestyle="--", linewidth=1.2,
                           label=f"relaxed limit, {relaxed:.5g} m/s")
                drawn = np.concatenate([drawn, [relaxed]])
            if np.isfinite(unrelaxed):
                ax.axhline(unrelaxed, color="tab:green", linestyle="-.", linewidth=1.2,
                           label=f"unrelaxed limit, {unrelaxed:.5g} m/s")
                drawn = np.concatenate([drawn, [unrelaxed]])
            lower, upper = (limits.velocity(getattr(limits, b, float("nan"))) for b in ("lower", "upper"))
            if np.isfinite(lower) and np.isfinite(upper):
                # wide for a strong contrast: the axis keeps to the data and the limits drawn, the
                # legend gives the bounds' values
                kept = ax.get_ylim()
                ax.axhspan(lower, upper, color="tab:green", alpha=0.1,
                           label=f"bounds of the unrelaxed velocity, {lower:.5g}–{upper:.5g} m/s")
                ax.set_ylim(max(kept[0], lower), min(kept[1], upper))
        ax.set_xscale("log")
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel(label)
        ax.grid(True, which="both", alpha=0.3)
        flat_limits(ax, drawn)
        if q == "inv_q" and roundoff.is_zero(data[q]):
            roundoff.say_zero(ax, roundoff.zero_note("1/Q"))
    handles, labels = axes[0].get_legend_handles_labels()
    grid[0, 2].legend(handles, labels, loc="upper left", fontsize=8)
    peaks = peaks or []
    ends = [p.at_end for p in peaks]
    _histogram(grid[1, 0], [p.inv_q for p in peaks], ends, False, "peak 1/Q (interpolated)", "peak 1/Q")
    _histogram(grid[1, 1], [p.frequency_hz for p in peaks], ends, True, "frequency of the peak (Hz)",
               "frequency of the peak", key=grid[1, 2])
    edges = sum(1 for p in peaks if p.at_end)
    extra = f"\n{edges} of them with the largest 1/Q at an end of the range: a bound, not a peak" if edges else ""
    fig.suptitle(f"{program}: {n} realizations ({program_record(program).wave} test"
                 + ("; bounds and limits of the maps' volume fractions" if limits is not None else "") + f"){extra}")
    return fig


def realizations_figures(program, freq, data, stats, conv, percentiles, out_dir, limits=None, peaks=None):
    """realizations.png (realizations_figure) and convergence.png: the change of the mean and its
    standard error against the number of realizations."""
    n = next(iter(data.values())).shape[0]
    files = [_save(realizations_figure(program, freq, data, stats, percentiles, limits, peaks), out_dir,
                   "realizations")]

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


def refine_figure(program, rows, out_dir, caveats=(), reference=True):
    """refine.png: the largest differences over the frequencies against h (mm), log-log, with an h^2
    guide, the legend beside the axes. reference: the layered reference is the limit of the meshes
    (a symmetric stack), so the differences to it are drawn; else only those to the finest mesh.
    caveats (refine_study.asymptotic_check) are printed under the axes: a sequence not yet in its
    asymptotic range says so on its figure."""
    h = np.array([r["h"] for r in rows]) * 1e3
    fig = Figure(figsize=(9.6, 5.2 + 0.17 * len(caveats)), layout="constrained")
    ax = fig.subplots()
    series = [("inv_q_to_finest", "1/Q: to the finest mesh", "tab:red", "-", "o"),
              ("velocity_to_finest", "velocity: to the finest mesh", "tab:blue", "-", "o")]
    if reference:
        series += [("inv_q_to_reference", "1/Q: to the layered reference", "tab:red", "--", "s"),
                   ("velocity_to_reference", "velocity: to the layered reference", "tab:blue", "--", "s")]
    for key, label, color, style, marker in series:
        e = np.array([r[key] for r in rows]) * 100.0
        keep = np.array([roundoff.significant(x / 100.0) for x in e])   # a difference of round-off is no point
        if keep.any():
            ax.plot(h[keep], e[keep], color=color, linestyle=style, marker=marker, markersize=4, label=label)
    # the guide through the finest mesh's error to the reference, or the coarsest's difference to the finest
    anchor = (-1, "inv_q_to_reference") if reference else (0, "inv_q_to_finest")
    e0 = rows[anchor[0]][anchor[1]] * 100.0
    if roundoff.significant(e0 / 100.0):
        ax.plot(h, e0 * (h / h[anchor[0]]) ** 2, color="0.5", linestyle=":", label="h²")
    ax.set_xscale("log")
    ax.set_yscale("log")
    plain_log_labels(ax, "xy")
    ax.set_xticks(h, [f"{x:.3g}" for x in h])
    ax.set_xlabel("element size h (mm)")
    ax.set_ylabel("largest difference over the frequencies (% of the peak)")
    ax.grid(True, which="major", alpha=0.3)
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize=8, borderaxespad=0.0)
    else:
        roundoff.say_zero(ax, "every mesh gives the same velocity and 1/Q\nwithin round-off: nothing to draw")
    sizes = ", ".join(f"{r['n']} (h = {r['h'] * 1e3:.3g} mm)" for r in rows)
    ax.set_title(f"{program}: mesh refinement, n = {sizes}", fontsize=10)
    if caveats:
        lines = ["Not yet in the asymptotic range: these differences are no error estimate."]
        lines += [w for c in caveats for w in textwrap.wrap(c.replace("richardson", "Richardson"), 110)]
        fig.supxlabel("\n".join(lines), fontsize=8, color="tab:red", ha="center")
    return _save(fig, out_dir, "refine")
