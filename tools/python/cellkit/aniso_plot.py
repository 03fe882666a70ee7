"""Figures of an anisocell run: the fitted stiffness entries against
frequency beside the layered medium's C(omega) and its two limits, and polar
plots of the qP and qSV phase velocity and 1/Q against the angle from the
vertical at a few frequencies. Values are drawn as they come: a non-passive
fit shows its negative 1/Q, nothing is clipped."""

import os
import textwrap

import numpy as np

from .plot_common import flat_limits
from . import files, roundoff
from .program_table import program as program_record
from .results import read_table

STIFFNESS = "stiffness.freq"
LAYERED = "stiffness_layered.freq"
ANGLES = "velocity_angles.freq"

MAIN = ("p11", "p13", "p33", "p55")   # the entries of the layered medium (VTI)
ZERO = ("p15", "p35")                 # the entries a layered medium has not: zero within round-off there


def _columns(file):
    """{column name: index} of one of anisocell's tables, from the program table."""
    return {c.name: k for k, c in enumerate(program_record("anisocell").table(file).columns)}


def _entry(fit_cols, lay_cols, name):
    """(fit re, fit im, layered re, layered im, relaxed, unrelaxed) columns of an entry; None where absent."""
    return (fit_cols[f"re_{name}_fit"], fit_cols[f"im_{name}_fit"], lay_cols.get(f"re_{name}_layered"),
            lay_cols.get(f"im_{name}_layered"), lay_cols.get(f"{name}_relaxed"), lay_cols.get(f"{name}_unrelaxed"))


# Column of Re and Im of each entry in stiffness.freq and in stiffness_layered.freq,
# and of its relaxed and unrelaxed limits in stiffness_layered.freq.
ENTRIES = [(name,) + _entry(_columns(STIFFNESS), _columns(LAYERED), name) for name in MAIN]


def is_anisocell_run(directory):
    return os.path.isfile(os.path.join(directory, STIFFNESS))


def _context(directory):
    """The run's plot context (cellkit.plot.run_context), read once per figure: why the layered
    C(ω) is not its limit (``withheld``, by the one rule of cellkit.applicability that read_run and
    read_angles follow too; None: it is) and the resolution band. A run whose deck or map cannot be
    read has the context of neither: the reference is drawn and nothing is shaded."""
    from .deck import DeckError
    from .plot import Context, run_context
    from .results import open_run
    try:
        return run_context(open_run(os.fspath(directory), "anisocell"))
    except (OSError, ValueError, DeckError):
        return Context()


def _unresolved_at(ctx, frequency):
    """Whether frequency lies where some material holds fewer than MIN_ELEMENTS elements per
    fluid-pressure diffusion length."""
    from .resolution import MIN_ELEMENTS
    if ctx.resolution is None:
        return False
    f, elements = ctx.resolution
    k = int(np.argmin(np.abs(np.log10(f) - np.log10(frequency))))
    return bool(elements[k] < MIN_ELEMENTS)


def stiffness_figure(directory):
    """The fitted entries against frequency: Re and Im of p11, p13, p33, p55 beside the layered C(ω)
    and its limits, p15 and p35 (zero in a layered medium), and the relative error of each complex
    entry against the layered C(ω). A part within round-off of its entry's magnitude
    (cellkit.roundoff) is drawn as zero and said to be so."""
    from matplotlib.figure import Figure
    _, fit = read_table(os.path.join(directory, STIFFNESS))
    _, lay = read_table(os.path.join(directory, LAYERED))
    fit_cols, lay_cols = _columns(STIFFNESS), _columns(LAYERED)
    ctx = _context(directory)   # the frequencies whose pressure diffusion the mesh does not follow: shaded
    withheld = ctx.withheld
    if withheld:   # the layered medium's C(ω) and limits are not this map's: not drawn
        lay = np.full_like(lay, np.nan)
    from .plot import _shade_unresolved
    fig = Figure(figsize=(19, 7.8), layout="constrained")
    # a strip below the entries holds their legend, beside the data, never over it
    grid = fig.add_gridspec(3, 6, width_ratios=(1, 1, 1, 1, 1, 1.25), height_ratios=(1, 1, 0.1))
    f = fit[:, 0]
    axes = np.empty((2, 4), dtype=object)
    first = None
    for k, name in enumerate(MAIN):
        re, im, lre, lim_, relaxed, unrelaxed = _entry(fit_cols, lay_cols, name)
        size = float(np.nanmax(np.abs(np.concatenate([fit[:, re], fit[:, im], lay[:, lre], lay[:, lim_]]))))
        for row, (col, lcol, part) in enumerate(((re, lre, "Re"), (im, lim_, "Im"))):
            ax = fig.add_subplot(grid[row, k], sharex=first)
            first = first or ax
            axes[row, k] = ax
            fe, fe_zero = roundoff.hidden(fit[:, col], size)
            an, an_zero = roundoff.hidden(lay[:, lcol], size)
            ax.plot(f, fe * 1e-9, color="tab:red", marker="o", markersize=3, label="finite elements (fit)")
            if not withheld:
                ax.plot(lay[:, 0], an * 1e-9, color="black", linestyle="--", label="layered C(ω)")
            drawn = np.concatenate([fe, an]) * 1e-9
            if part == "Re" and not withheld:
                lo, hi = lay[0, relaxed] * 1e-9, lay[0, unrelaxed] * 1e-9
                ax.axhline(lo, color="tab:blue", linestyle=":", label="relaxed limit")
                ax.axhline(hi, color="tab:green", linestyle=":", label="unrelaxed limit")
                drawn = np.concatenate([drawn, [lo, hi]])
            zero = [w for w, z in (("fit", fe_zero), ("layered", an_zero and not withheld)) if z]
            if zero:
                roundoff.say_zero(ax, f"{part} {name} = 0 within round-off\n({' and '.join(zero)}; "
                                      f"≤ {roundoff.RELATIVE:.0e} |{name}|)")
            _shade_unresolved(ax, ctx, label=(row, k) == (0, 0))
            ax.set_xscale("log")
            ax.set_title(f"{part} {name}")
            ax.set_ylabel("GPa")
            ax.grid(True, which="both", alpha=0.3)
            flat_limits(ax, drawn)
    largest = float(np.nanmax(np.abs(fit[:, 1:])))   # the scale of the entries the symmetry makes zero
    for row, name in enumerate(ZERO):
        ax = fig.add_subplot(grid[row, 4], sharex=first)
        re, im = fit_cols[f"re_{name}_fit"], fit_cols[f"im_{name}_fit"]
        parts = [("Re", fit[:, re], "tab:red", "-"), ("Im", fit[:, im], "tab:purple", "--")]
        zero, shown = [], []
        for part, values, colour, style in parts:
            v, z = roundoff.hidden(values, largest)
            if z:
                zero.append(part)
            shown.append(v)
            ax.plot(f, v * 1e-9, color=colour, linestyle=style, marker="o", markersize=3, label=f"{part} {name}")
        if zero:
            roundoff.say_zero(ax, f"{' and '.join(zero)} {name}\n= 0 within round-off\n"
                                  f"(≤ {roundoff.RELATIVE:.0e} of the\nlargest entry)")
        ax.set_xscale("log")
        ax.set_title(f"{name}: 0 in layers", fontsize=11)
        ax.set_ylabel("GPa")
        ax.grid(True, which="both", alpha=0.3)
        flat_limits(ax, np.concatenate(shown) * 1e-9)
        if len(zero) < 2:
            ax.legend(loc="best", fontsize=7)
        if row == 1:
            ax.set_xlabel("frequency (Hz)")
    _stiffness_error_panel(fig.add_subplot(grid[0:2, 5], sharex=first), fit, lay, fit_cols, lay_cols, withheld)
    for ax in axes[1]:
        ax.set_xlabel("frequency (Hz)")
    key = fig.add_subplot(grid[2, 0:4])
    key.set_axis_off()
    key.legend(*axes[0, 0].get_legend_handles_labels(), loc="center", ncol=5, fontsize=8, frameon=False)
    fig.suptitle(f"anisocell: {os.path.basename(os.path.abspath(directory))}: stiffness entries")
    return fig


def _stiffness_error_panel(ax, fit, lay, fit_cols, lay_cols, withheld):
    """|C_fit − C_layered| / |C_layered| of each complex entry, log scale; an entry that agrees to
    round-off is named, not drawn as noise."""
    ax.set_xscale("log")
    ax.set_xlabel("frequency (Hz)")
    ax.set_title("fit against the layered C(ω)")
    if withheld:
        ax.set_yticks([])
        ax.text(0.5, 0.5, "\n".join(textwrap.wrap(f"the layered C(ω) is not this map's limit: {withheld}", 34)),
                transform=ax.transAxes, ha="center", va="center", fontsize=8)
        return
    exact, drawn = [], False
    for name, marker in zip(MAIN, "osd^"):
        re, im, lre, lim_, _, _ = _entry(fit_cols, lay_cols, name)
        with np.errstate(divide="ignore", invalid="ignore"):
            err = np.abs((fit[:, re] - lay[:, lre]) + 1j * (fit[:, im] - lay[:, lim_])) / np.abs(
                lay[:, lre] + 1j * lay[:, lim_])
        if roundoff.is_zero(err):
            exact.append(name)
            continue
        ax.plot(fit[:, 0], err, marker=marker, markersize=4, linewidth=1.0, label=name)
        drawn = True
    if drawn:
        ax.set_yscale("log")
        ax.set_ylabel("relative error of the complex entry")
        ax.legend(loc="best", fontsize=8)
    else:
        ax.set_yticks([])
    if exact:   # named in the title, not boxed over the data
        ax.set_title(f"fit against the layered C(ω)\n{', '.join(exact)}: error = 0 within round-off", fontsize=10)
    ax.grid(True, which="both", alpha=0.3)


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


COLOURS = ("tab:red", "tab:blue", "tab:green", "tab:purple", "tab:orange", "tab:brown")


def _quarter(ax):
    ax.set_theta_zero_location("N")
    ax.set_theta_direction(-1)
    ax.set_thetamin(0)
    ax.set_thetamax(90)


def polar_figure(directory, count=4):
    """qP and qSV phase velocity against the angle from the vertical at the chosen frequencies, the
    radial axis around the data (its origin is not 0 m/s: a few % of anisotropy fill the panel);
    below, the qP and the qSV 1/Q, one panel per frequency on a radial scale of its own, so that
    1/Q is read at every frequency drawn. A negative 1/Q (a fit that is not passive) keeps its place
    inside the origin; a 1/Q within round-off is drawn as zero and said to be so."""
    from matplotlib.figure import Figure
    _, t = read_table(os.path.join(directory, ANGLES))
    cols = _columns(ANGLES)
    freqs = chosen_frequencies(t, count)
    ctx = _context(directory)
    withheld = ctx.withheld   # the layered closed form drawn only where it is the limit
    from .resolution import MIN_ELEMENTS
    n = max(len(freqs), 2)
    from matplotlib.ticker import FuncFormatter, MaxNLocator
    fig = Figure(figsize=(max(3.4 * n, 10.0), 11.5), layout="constrained")
    fig.get_layout_engine().set(rect=(0.05, 0.0, 0.94, 1.0))   # room for the polar axes' tick labels on the left
    outer = fig.add_gridspec(3, 1, height_ratios=(1.6, 1, 1))
    top = outer[0].subgridspec(1, 3, width_ratios=(1, 1, 0.42))
    key = fig.add_subplot(top[0, 2])   # the legend's own place: beside the data, never over it
    key.set_axis_off()
    colour = {fr: COLOURS[c % len(COLOURS)] for c, fr in enumerate(freqs)}
    handles = None
    for k, (q, title) in enumerate((("qp", "qP phase velocity (m/s)"), ("qsv", "qSV phase velocity (m/s)"))):
        ax = fig.add_subplot(top[0, k], projection="polar")
        _quarter(ax)
        vals = []
        for fr in freqs:
            rows = t[t[:, 0] == fr]
            th = np.radians(rows[:, cols["angle_deg"]])
            fe, an = rows[:, cols[f"{q}_velocity_fe"]], rows[:, cols[f"{q}_velocity_an"]]
            ax.plot(th, fe, color=colour[fr], marker="o", markersize=3, label=f"{fr:.3g} Hz FE")
            if withheld:
                an = np.full_like(an, np.nan)
            else:
                ax.plot(th, an, color=colour[fr], linestyle="--", label=f"{fr:.3g} Hz layered")
            vals.append(np.concatenate([fe, an]))
        v = np.concatenate(vals)
        v = v[np.isfinite(v)]
        if v.size:
            lo, hi = float(v.min()), float(v.max())
            pad = 0.08 * (hi - lo) if hi > lo else 0.01 * abs(hi) or 1.0
            ax.set_rorigin(lo - 4 * pad)   # a hole at the centre: the radial axis starts near the data
            ax.set_rlim(lo - pad, hi + pad)
        ax.set_title(f"{title}\nradial axis from {ax.get_rmin():.4g} m/s", pad=12, fontsize=10)
        if handles is None:
            handles = ax.get_legend_handles_labels()
    for row, (q, name) in enumerate((("qp", "qP"), ("qsv", "qSV")), start=1):
        cells = outer[row].subgridspec(1, n)
        for c, fr in enumerate(freqs):
            ax = fig.add_subplot(cells[0, c], projection="polar")
            _quarter(ax)
            rows = t[t[:, 0] == fr]
            th = np.radians(rows[:, cols["angle_deg"]])
            fe, fe_zero = roundoff.hidden(rows[:, cols[f"{q}_inv_q_fe"]])
            an, an_zero = roundoff.hidden(rows[:, cols[f"{q}_inv_q_an"]])
            ax.plot(th, fe, color=colour[fr], marker="o", markersize=3)
            if withheld:
                an, an_zero = np.full_like(an, np.nan), True
            else:
                ax.plot(th, an, color=colour[fr], linestyle="--")
            v = np.concatenate([fe, an])
            v = v[np.isfinite(v)]
            lo, hi = (min(0.0, float(v.min())), float(v.max())) if v.size else (0.0, 0.0)
            if hi > lo:
                ax.set_rlim(lo, hi + 0.05 * (hi - lo))  # negative values keep their place inside the origin
            else:
                ax.set_rlim(0.0, 1.0)
                ax.set_yticks([])
            ax.tick_params(labelsize=7)
            ax.yaxis.set_major_locator(MaxNLocator(4))
            ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:.2g}"))
            flag = f"\n(not resolved: < {MIN_ELEMENTS:g} elements per L_d)" if _unresolved_at(ctx, fr) else ""
            ax.set_title(f"{name} 1/Q at {fr:.3g} Hz{flag}", fontsize=9, pad=10)
            if fe_zero and an_zero:
                roundoff.say_zero(ax, "1/Q = 0 within round-off")
    if handles is not None:
        key.legend(*handles, loc="center left", fontsize=9)
    what = ("finite elements; the layered C(ω) is not this map's limit, not drawn" if withheld
            else "solid: finite elements, dashed: layered C(ω)")
    fig.suptitle(f"anisocell: {os.path.basename(os.path.abspath(directory))}: angle from the vertical ({what})")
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
