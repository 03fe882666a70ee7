"""Figures of a run: the frequency curves beside the layered reference, and the element maps.

The figures are made not to mislead:
- a quantity that is zero to round-off by cellkit.roundoff's rule (|1/Q| at
  most 1e-10, |Im| at most 1e-10 of the modulus, a relative error at most
  1e-10; a pressure below 1e-9 of the load) is drawn as zero and said to be
  so, not as noise stretched over the axis;
- the layered reference is drawn only when the map is the stack of layers
  it describes (applicability.layered_reference); otherwise the figure says why it is
  absent and draws Hill's bounds of the unrelaxed modulus, and the relaxed and unrelaxed
  moduli only where they hold for any arrangement (applicability.limits_of_map);
- the frequencies where the mesh holds fewer than resolution.MIN_ELEMENTS elements
  per fluid-pressure diffusion length are shaded grey;
- where the reference is drawn, a panel shows the relative error against it;
- a footer names the deck's key values and the map's material fractions;
- the layout keeps every text inside the figure (clipped_texts checks it).

plot_run renders the figures in parallel processes, one figure each.
"""

import math
import multiprocessing
import os
import textwrap
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass

import matplotlib

matplotlib.use("Agg")  # files only, no display

import numpy as np  # noqa: E402
from matplotlib.colors import BoundaryNorm, ListedColormap  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from . import aniso_plot, bounds, files, roundoff  # noqa: E402
from .deck import read_deck  # noqa: E402,F401
from .plot_common import flat_limits as _flat_limits, plain_log_labels as _plain_log_labels  # noqa: E402
from .results import open_run, to_grid  # noqa: E402

__all__ = ["plot_run", "plot_runs", "curves_figure", "map_figure", "overlay_figure", "clipped_texts"]

FE_STYLE = dict(color="tab:red", marker="o", markersize=4, linestyle="-", linewidth=1.2,
                label="finite elements")
AN_STYLE = dict(color="black", linestyle="--", linewidth=1.2, label="layered reference")
RELAXED_STYLE = dict(color="tab:blue", linestyle=":", linewidth=1.6, label="relaxed (Gassmann, fluids mixed)")
UNRELAXED_STYLE = dict(color="tab:green", linestyle="-.", linewidth=1.4, label="unrelaxed (one μ: exact)")
RANGE_STYLE = dict(color="tab:green", alpha=0.12, label="bounds of the unrelaxed modulus")

LOAD_PA = 1.0            # the programs load the sample with a unit traction (shear) or compression
INV_Q_FLOOR = roundoff.RELATIVE   # |1/Q| up to this is round-off
IM_FLOOR = roundoff.RELATIVE      # |Im| up to this fraction of |M| is round-off
PRESSURE_FLOOR = 1e-9    # a pressure below this fraction of the load is round-off
DPI = 100
FOOTER_MATERIALS = 6     # materials the footer describes one by one; it counts the others
FOOTER_LINE_INCH = 0.16  # a figure grows by this for each footer line beyond the few it has room for


@dataclass
class Context:
    """What the figures know of a run beyond its tables."""
    deck: object = None       # the Deck, when the run has one
    grid: object = None       # the material map (ny, nx), when it lies in the run directory
    withheld: str = None      # why the layered reference is not drawn (None: it is)
    limits: object = None     # applicability.MapLimits of the map, when the reference is withheld
    resolution: object = None  # (frequency, smallest L_d/h of the map's materials)
    footer: str = ""


def _short(v):
    return f"{v:.3g}"


def footer_text(deck, grid, h):
    """The deck's key values and the map's fractions, as lines for the bottom of a figure."""
    parts = []
    if deck is not None:
        parts.append(f"{deck.nx} x {deck.ny} elements" + (f", h = {h * 1e3:.3g} mm" if h else "")
                     + f", {_short(deck['fmin'])}–{_short(deck['fmax'])} Hz ({deck['nfreq']} frequencies)")
    fractions = {}
    if grid is not None:
        for m in sorted(set(np.asarray(grid).ravel().tolist())):
            fractions[m] = float((np.asarray(grid) == m).mean())
    if deck is not None:
        listed = bounds.materials_of(deck)[:FOOTER_MATERIALS]
        for k, mat in enumerate(listed, start=1):
            share = f"{fractions[k]:.1%}" if k in fractions else ("absent" if fractions else "?")
            parts.append(f"material {k} ({share}): Km {_short(mat.km / 1e9)} GPa, μ {_short(mat.mum / 1e9)} GPa, "
                         f"φ {_short(mat.phi)}, κ {_short(deck[f'cappa({k})'])} m², Kf {_short(mat.kf / 1e9)} GPa")
        if deck.nmat > len(listed):
            rest = sum(f for m, f in fractions.items() if m > len(listed))
            parts.append(f"materials {len(listed) + 1} .. {deck.nmat} not listed"
                         + (f" ({rest:.1%} of the map)" if fractions else ""))
    elif fractions:
        parts.append("; ".join(f"material {m}: {f:.1%}" for m, f in fractions.items()))
    return "\n".join(textwrap.fill(p, 120) for p in parts)


def run_context(run):
    """The deck, the map, whether the layered reference applies, the map's limits, the resolution
    and the footer of a run."""
    from .resolution import diffusion_elements
    a = run.assessment()
    ctx = Context(deck=a.deck, grid=a.grid, withheld=a.withheld)
    if a.withheld is not None:
        ctx.limits = a.limits
    if a.deck is not None and a.grid is not None and run.h:
        from .resolution import INV_Q_ROUND_OFF
        c = run.curves()
        f = c.frequency
        # a run without attenuation (shear of layers, one shear modulus) moves no fluid: nothing to resolve
        if len(f) and np.nanmax(np.abs(c.inv_q_fe)) >= INV_Q_ROUND_OFF:
            per = diffusion_elements(a.deck, run.h, f, sorted(int(k) for k in np.unique(a.grid)))
            ctx.resolution = (f, np.minimum.reduce(list(per.values())))
    ctx.footer = footer_text(ctx.deck, ctx.grid, run.h)
    return ctx


def _shade_unresolved(ax, ctx, label=True):
    """Shade the frequencies where some material holds fewer than MIN_ELEMENTS elements per
    fluid-pressure diffusion length; each shaded span reaches half a step (in log f) either side."""
    from .resolution import MIN_ELEMENTS
    if ctx.resolution is None:
        return False
    f, elements = ctx.resolution
    bad = elements < MIN_ELEMENTS
    if not bad.any():
        return False
    lf = np.log10(f)
    step = float(np.median(np.diff(lf))) if len(f) > 1 else 0.5
    edges = np.concatenate([[lf[0] - step / 2], (lf[1:] + lf[:-1]) / 2, [lf[-1] + step / 2]])
    first = True
    for k in np.flatnonzero(bad):
        ax.axvspan(10 ** edges[k], 10 ** edges[k + 1], color="0.85", zorder=0, linewidth=0,
                   label=(f"fewer than {MIN_ELEMENTS:g} elements per diffusion length" if first and label else None))
        first = False
    return True


def _floored(values, scale):
    """(values, True) with every value set to zero when the quantity is round-off for its scale."""
    return roundoff.hidden(values, scale)


def _say_zero(ax, what):
    ax.text(0.5, 0.62, what, transform=ax.transAxes, ha="center", va="center", fontsize=9,
            bbox=dict(boxstyle="round", facecolor="white", edgecolor="0.7"))


def curves_figure(run, curves, ctx=None):
    """Velocity, 1/Q and the real and imaginary modulus against frequency (log axis), with the
    relative error against the reference, or the reason it is withheld and the map's limits."""
    ctx = ctx or run_context(run)
    rec = run.record
    fig = Figure(figsize=(14, 8.2 + FOOTER_LINE_INCH * max(0, ctx.footer.count("\n") - 3)), layout="constrained")
    grid = fig.add_gridspec(2, 3, width_ratios=(1, 1, 0.9))
    ax_v = fig.add_subplot(grid[0, 0])
    ax_q = fig.add_subplot(grid[0, 1], sharex=ax_v)
    ax_re = fig.add_subplot(grid[1, 0], sharex=ax_v)
    ax_im = fig.add_subplot(grid[1, 1], sharex=ax_v)
    ax_side = fig.add_subplot(grid[:, 2])
    f = curves.frequency
    shown = ctx.withheld is None
    re_scale = float(np.nanmax(np.abs(np.concatenate([curves.re_fe, curves.re_an])))) if len(f) else 0.0
    floors = {"q": 1.0, "im": re_scale}   # the scales of 1/Q and of Im M
    mod = rec.modulus
    panels = [
        (ax_v, curves.velocity_fe, curves.velocity_an, 1.0, None, "phase velocity (m/s)", f"{rec.wave} velocity"),
        (ax_q, curves.inv_q_fe, curves.inv_q_an, 1.0, "q", "1/Q", "attenuation 1/Q"),
        (ax_re, curves.re_fe, curves.re_an, 1e-9, None, f"Re {mod} (GPa)", f"real part of {mod}"),
        (ax_im, curves.im_fe, curves.im_an, 1e-9, "im", f"Im {mod} (GPa)", f"imaginary part of {mod}"),
    ]
    for ax, fe, an, scale, floor_key, ylabel, title in panels:
        drawn = [fe] + ([an] if shown else [])
        zero = []
        if floor_key is not None:
            floor = floors[floor_key]
            fe, fe_zero = _floored(fe, floor)
            an, an_zero = _floored(an, floor)
            if fe_zero:
                zero.append("finite elements")
            if shown and an_zero:
                zero.append("reference")
            drawn = [fe] + ([an] if shown else [])
        ax.plot(f, fe * scale, **FE_STYLE)
        if shown:
            ax.plot(f, an * scale, **AN_STYLE)
        if zero:
            limit = f"|1/Q| ≤ {INV_Q_FLOOR:.0e}" if floor_key == "q" else f"|Im| ≤ {IM_FLOOR:.0e} |{mod}|"
            _say_zero(ax, f"{' and '.join(zero)}: zero to round-off\n({limit} at every frequency)")
        _shade_unresolved(ax, ctx)
        ax.set_xscale("log")
        _plain_log_labels(ax)
        ax.set_ylabel(ylabel)
        ax.set_title(title)
        ax.grid(True, which="major", alpha=0.3)
        values = np.concatenate(drawn) * scale
        if not shown and ctx.limits is not None and ax in (ax_v, ax_re):
            values = np.concatenate([values, _draw_limits(ax, ctx.limits, scale, ax is ax_v)])
        _flat_limits(ax, values)
    for ax in (ax_re, ax_im):
        ax.set_xlabel("frequency (Hz)")
    ax_v.legend(loc="best", fontsize=8)
    if shown:
        _error_panel(ax_side, curves, mod)
        _shade_unresolved(ax_side, ctx, label=False)
    else:
        _withheld_panel(ax_side, ctx, mod)
    name = os.path.basename(os.path.abspath(run.directory))
    fig.suptitle(f"{run.program}: {name}")
    if ctx.footer:
        fig.supxlabel(ctx.footer, fontsize=8, ha="center")
    return fig


def _draw_limits(ax, limits, scale, velocity):
    """The bounds of the unrelaxed modulus as a band, and the relaxed and unrelaxed lines where
    they hold for the map; returns the values drawn."""
    conv = limits.velocity if velocity else (lambda m: m * scale)
    drawn = []
    if math.isfinite(limits.relaxed):
        ax.axhline(conv(limits.relaxed), **RELAXED_STYLE)
        drawn.append(conv(limits.relaxed))
    if math.isfinite(limits.unrelaxed):
        ax.axhline(conv(limits.unrelaxed), **UNRELAXED_STYLE)
        drawn.append(conv(limits.unrelaxed))
    # The bounds are wide for a strong contrast (a factor 5 in velocity for the image example):
    # the axis keeps to the data and the lines drawn, the side panel gives the bounds' values.
    lo, hi = conv(limits.lower), conv(limits.upper)
    kept = ax.get_ylim()
    ax.axhspan(lo, hi, **RANGE_STYLE)
    ax.set_ylim(max(kept[0], lo), min(kept[1], hi))
    return np.array(drawn)


def _error_panel(ax, curves, mod):
    """|FE − reference| / |reference| of the velocity, the complex modulus and 1/Q (log scale)."""
    tiny = 1e-17  # an exact match is drawn at the bottom of the axis
    f = curves.frequency
    with np.errstate(divide="ignore", invalid="ignore"):
        series = [
            ("velocity", np.abs(curves.velocity_fe - curves.velocity_an) / np.abs(curves.velocity_an)),
            (f"complex {mod}", np.abs((curves.re_fe - curves.re_an) + 1j * (curves.im_fe - curves.im_an))
             / np.abs(curves.re_an + 1j * curves.im_an)),
        ]
        if not roundoff.is_zero(curves.inv_q_an):
            series.append(("1/Q", np.abs(curves.inv_q_fe - curves.inv_q_an) / np.abs(curves.inv_q_an)))
    exact = [label for label, err in series if roundoff.is_zero(err)]   # agreement to round-off: no noise drawn
    drawn = [(label, err, marker) for (label, err), marker in zip(series, "osd") if label not in exact]
    for label, err, marker in drawn:
        ax.plot(f, np.maximum(err, tiny), marker=marker, markersize=4, linewidth=1.0, label=label)
    ax.set_xscale("log")
    if drawn:
        ax.set_yscale("log")
    _plain_log_labels(ax, "xy" if drawn else "x")
    if exact:
        roundoff.say_zero(ax, f"{' and '.join(exact)}:\nrelative error = 0 within round-off\n"
                              f"(≤ {roundoff.RELATIVE:.0e} at every frequency)")
        if not drawn:
            ax.set_yticks([])
            if len(f):
                ax.set_xlim(float(np.min(f)), float(np.max(f)))
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("relative error")
    ax.set_title("finite elements against the reference")
    ax.grid(True, which="major", alpha=0.3)
    if drawn:
        ax.legend(loc="best", fontsize=8)


def _withheld_panel(ax, ctx, mod):
    ax.set_axis_off()
    lines = ["Layered reference not drawn:", ""]
    lines += textwrap.wrap(ctx.withheld, 44)
    lim = ctx.limits
    if lim is not None:
        lines += ["", "Drawn instead, for the map:"]
        rows = [("unrelaxed, lower", lim.lower), ("unrelaxed, upper", lim.upper)]
        if math.isfinite(lim.relaxed):
            rows.append(("relaxed", lim.relaxed))
        if math.isfinite(lim.unrelaxed):
            rows.append(("unrelaxed", lim.unrelaxed))
        for name, m in rows:
            lines.append(f"  {name}: {mod} {m / 1e9:.4g} GPa, v {lim.velocity(m):.5g} m/s")
        lines += [""] + textwrap.wrap(
            "band: Hill's bounds of the undrained modulus, for any arrangement of the materials"
            + ("; relaxed: Gassmann on the one frame with the pore fluids mixed (Wood), exact for any map"
               if math.isfinite(lim.relaxed) and mod == "p33" else "")
            + ("; unrelaxed: one shear modulus, so the harmonic mean of the undrained moduli (Hill), exact "
               "for any map" if math.isfinite(lim.unrelaxed) and mod == "p33" else "")
            + f". Density: the volume average, {lim.density:.6g} kg/m³.", 44)
        for why in (lim.relaxed_reason, lim.unrelaxed_reason):
            if why:
                lines += [""] + textwrap.wrap(f"Not drawn: {why}.", 44)
    ax.text(0.0, 1.0, "\n".join(lines), transform=ax.transAxes, ha="left", va="top", fontsize=9,
            family="monospace")


# Material k has colour k - 1 in every figure: sand, blue and red for the first three as ever, then
# colours far from those and from each other; beyond them, evenly spaced hues of a cyclic map.
MATERIAL_COLOURS = ("#d9c58b", "#4a7fb0", "#a04a4a", "#5e9e4f", "#8c6bb1", "#e08a2c", "#4fb3bf", "#d17fb0",
                    "#7f7f7f", "#2f3f6f", "#b5b83a", "#6b3d1e")


def material_colours(n):
    """The colours of materials 1 .. n, one each, the same for a material in every figure."""
    if n <= len(MATERIAL_COLOURS):
        return list(MATERIAL_COLOURS[:n])
    from matplotlib import colormaps
    extra = colormaps["hsv"](np.linspace(0.0, 1.0, n - len(MATERIAL_COLOURS), endpoint=False))
    return list(MATERIAL_COLOURS) + [tuple(c) for c in extra]


def material_names(deck, n):
    """Names of materials 1 .. n for a legend: the `material k: NAME` of the nl(k) line's comment
    (as cellkit deck new writes it), else the material's permeability and fluid modulus."""
    import re
    out = []
    mats = bounds.materials_of(deck) if deck is not None else []
    for k in range(1, n + 1):
        name = None
        if deck is not None and k <= deck.nmat:
            v = deck.values.get(f"nl({k})")
            text = deck.lines[v.line] if v is not None else ""
            found = re.search(rf"material {k}:\s*([^;,]+)", text)
            if found:
                name = found.group(1).strip()
            elif k <= len(mats):
                name = f"κ {_short(deck[f'cappa({k})'])} m², Kf {_short(mats[k - 1].kf / 1e9)} GPa"
        out.append(f"{k}: {name}" if name else str(k))
    return out


def _pressure_floor(emap, h):
    """The round-off level of a pressure map (Pa, or Pa/m for its gradient), None for other maps."""
    if emap.unit == "Pa" and "pressure" in emap.title:
        return PRESSURE_FLOOR * LOAD_PA
    if emap.unit == "Pa/m":
        return PRESSURE_FLOOR * LOAD_PA / (h or 1.0)
    return None


def map_figure(run, emap, nx, ny, ctx=None, scale=None):
    """One element map as an image over the sample, with its colour bar.

    scale: (vmin, vmax) shared by the maps of one kind (the pressure maps of a run). Material
    numbers are drawn as categories named from the deck, η/κ on a log scale, a pressure map
    labelled with the unit load it is relative to."""
    grid = to_grid(emap.values, nx, ny)
    if run.h:
        extent = (0.0, nx * run.h, 0.0, ny * run.h)
        xlabel, ylabel = "x (m)", "y (m)"
    else:
        extent = (0.0, nx, 0.0, ny)
        xlabel, ylabel = "x (element sizes)", "y (element sizes)"
    footer = ctx.footer.replace("; ", "\n") if ctx is not None else ""
    fig = Figure(figsize=(6.6, 6.0 + FOOTER_LINE_INCH * max(0, footer.count("\n") - 2)), layout="constrained")
    fig.get_layout_engine().set(h_pad=0.08)  # room above the title where no tick label reaches the top
    ax = fig.subplots()
    kwargs = dict(origin="lower", extent=extent, interpolation="nearest", aspect="equal")
    title = emap.title
    if emap.frequency is not None and not math.isnan(emap.frequency):
        title += f" at {emap.frequency:.4g} Hz"
    unit = "" if emap.unit in ("", "1") else emap.unit.replace("^2", "²").replace("^3", "³")
    label = f"{emap.title} ({unit})" if unit else emap.title
    if emap.discrete:
        materials = sorted({int(v) for v in emap.values.values()})
        top = max(materials + [2])
        cmap = ListedColormap(material_colours(top))
        norm = BoundaryNorm(np.arange(0.5, top + 1.5), cmap.N)
        im = ax.imshow(grid, cmap=cmap, norm=norm, **kwargs)
        # every material its tick while they can be read; beyond, ticks at the materials present
        ticks = list(range(1, top + 1)) if top <= 16 else materials[::max(1, len(materials) // 12)]
        bar = fig.colorbar(im, ax=ax, ticks=ticks, shrink=0.85)
        names = material_names(ctx.deck if ctx is not None else None, top)
        bar.ax.set_yticklabels([textwrap.shorten(names[t - 1], 28, placeholder="…") for t in ticks], fontsize=8)
        bar.set_label("material")
    else:
        finite = grid[np.isfinite(grid)]
        vmin = vmax = None
        floor = _pressure_floor(emap, run.h)
        if floor is not None and finite.size and float(np.max(np.abs(finite))) < floor:
            # round-off, not structure: one colour for zero, and the title says so
            grid = np.where(np.isfinite(grid), 0.0, np.nan)
            vmin, vmax = 0.0, 1.0
            title += f"\nzero to round-off (below {floor:.0e} {unit} everywhere)"
        elif finite.size and finite.min() == finite.max():
            # a uniform field: centre its one colour in a bar of ±1 % around the value
            v = finite.min()
            pad = abs(v) * 0.01 or 1.0
            vmin, vmax = v - pad, v + pad
        norm = None
        if vmin is None and scale is not None:
            vmin, vmax = scale
        if emap.name == "viscosity_over_permeability" and finite.size and finite.min() > 0 \
                and finite.max() > finite.min():
            from matplotlib.colors import LogNorm
            norm, vmin, vmax = LogNorm(finite.min(), finite.max()), None, None  # spans decades
        im = ax.imshow(grid, cmap="viridis", vmin=vmin, vmax=vmax, norm=norm, **kwargs)
        bar = fig.colorbar(im, ax=ax, shrink=0.85)
        if floor is not None and emap.unit == "Pa" and run.record.load:
            label = f"{label} per unit load\n({run.record.load})"
        bar.set_label(label)
        if norm is None:
            bar.formatter.set_powerlimits((-3, 4))
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(f"{title}\n{emap.file}", fontsize=10)
    if footer:
        fig.supxlabel(footer, fontsize=7)
    return fig


def _drawn_texts(fig, renderer):
    """(description, extent) of every text the figure draws: titles, axis labels and the tick
    labels of the ticks in view (an axis' tight box), texts, legends, and the figure's own texts."""
    items = []
    for ax in fig.axes:
        for t in (ax.title, ax._left_title, ax._right_title, *ax.texts):
            if t.get_visible() and t.get_text().strip():
                items.append((repr(t.get_text()), t.get_window_extent(renderer)))
        for axis, name in ((ax.xaxis, "x"), (ax.yaxis, "y")):
            if ax.axison and axis.get_visible():
                box = axis.get_tightbbox(renderer)
                if box is not None:
                    items.append((f"{name} axis of {ax.get_title() or axis.get_label_text() or 'an axes'!r}", box))
        legend = ax.get_legend()
        if legend is not None:
            items.append(("legend", legend.get_window_extent(renderer)))
    for t in (*fig.texts, fig._suptitle, fig._supxlabel, fig._supylabel):
        if t is not None and t.get_visible() and t.get_text().strip():
            items.append((repr(t.get_text()), t.get_window_extent(renderer)))
    return items


def clipped_texts(fig, tolerance=1.0, drawn=False):
    """The texts of a figure that reach outside it, at the saving dpi (pixels).

    drawn: the figure was just saved at that dpi, so its layout is done and
    is not drawn again.
    """
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    canvas = fig.canvas if isinstance(fig.canvas, FigureCanvasAgg) else FigureCanvasAgg(fig)
    fig.set_dpi(DPI)
    if not drawn:
        canvas.draw()
    renderer = canvas.get_renderer()
    box = fig.bbox
    return [what for what, e in _drawn_texts(fig, renderer)
            if e.x0 < box.x0 - tolerance or e.y0 < box.y0 - tolerance or e.x1 > box.x1 + tolerance
            or e.y1 > box.y1 + tolerance]


def _find_map(run, name, nx, ny):
    if name == "material":
        return run.material_map(nx, ny)
    found = run.parameter_maps(only={name}) or run.pressure_maps(only={name})
    if not found:
        found = [e for e, _ in run.requested_pressure_maps() if e.file == name]
    return found[0] if found else None


def _pressure_scale(run):
    """(0, the largest |p|) over every pressure map of a run, so that they share one colour scale;
    None without pressure maps."""
    maps = [m for m in run.pressure_maps() if m.unit == "Pa"] + [e for e, _ in run.requested_pressure_maps()]
    top = max((max(abs(v) for v in m.values.values()) for m in maps if m.values), default=None)
    return (0.0, top) if top else None


def render(job):
    """Draw one figure of a run and save it; returns (files written, clipped texts, notes).

    job: dict(directory, program, deck, out_dir, pdf, what = 'curves' or a map's file name
    or 'material'). Each job opens the run itself, so that jobs run in separate processes.
    """
    run = open_run(job["directory"], job["program"], job["deck"])
    ctx = run_context(run)
    if job["what"] == "curves":
        fig, stem = curves_figure(run, run.curves(), ctx), "curves"
    elif job["what"] in aniso_plot.FIGURES:
        fig, stem = aniso_plot.FIGURES[job["what"]](run.directory), job["what"]
    else:
        nx, ny = job["mesh"]
        emap = _find_map(run, job["what"], nx, ny)
        if emap is None:
            return [], [], run.notes
        shared = job.get("pressure_scale") if _pressure_floor(emap, run.h) is not None and emap.unit == "Pa" else None
        fig, stem = map_figure(run, emap, nx, ny, ctx, scale=shared), "map_" + emap.file
    written = []
    for ext in ("png", "pdf") if job["pdf"] else ("png",):
        path = os.path.join(job["out_dir"], f"{stem}.{ext}")
        files.save_figure(fig, path, dpi=DPI)
        written.append(path)
    return written, [f"{stem}: {t}" for t in clipped_texts(fig, drawn=True)], run.notes


def plot_run(directory, out_dir=None, pdf=False, program=None, deck=None, maps=True, workers=None):
    """Draw every figure of a run, one process a figure; returns (files written, notes).

    Parameters
    ----------
    directory : str or os.PathLike
        The run directory.
    out_dir : str, optional
        Where the figures go (default DIR/plots).
    pdf : bool
        Write PDF files beside the PNG files.
    program : str, optional
        The program whose tables to draw (default: recognised).
    deck : str, optional
        The run's deck, for the element size (default: ``DIR/deck`` or the only ``DIR/*.deck``).
    maps : bool
        Draw the element maps too.
    workers : int, optional
        Processes (default: the cores, eight at most).

    Returns
    -------
    (list of str, list of str)
        The files written and the notes (a text the layout pushed outside its figure is one).

    Raises
    ------
    FileNotFoundError
        For a directory that does not exist.
    cellkit.deck.DeckError
        For a directory without a run.
    """
    directory = os.fspath(directory)
    run = open_run(directory, program, deck)
    out_dir = out_dir or os.path.join(directory, "plots")
    os.makedirs(out_dir, exist_ok=True)
    base = dict(directory=directory, program=run.program, deck=deck, out_dir=out_dir, pdf=pdf, mesh=None)
    jobs = []
    if run.program == "anisocell":
        if len(run.table(run.record.marker)):
            jobs += [dict(base, what=name) for name in aniso_plot.FIGURES]
        else:
            run.notes.append(f"{run.record.marker} holds no frequency yet: no stiffness or polar figure")
    elif len(run.curves()):
        jobs.append(dict(base, what="curves"))
    else:
        run.notes.append(f"{run.record.marker} holds no frequency yet: no curves drawn")
    if maps:
        parameter = run.parameter_maps()
        if parameter:
            mesh = run.mesh()
            names = (["material"] + [m.file for m in parameter] + [m.file for m in run.pressure_maps()]
                     + [f for _, f in run.requested_pressure_files()])
            scale = _pressure_scale(run)
            jobs += [dict(base, what=n, mesh=mesh, pressure_scale=scale) for n in names]
    workers = max(1, min(len(jobs), workers or min(len(os.sched_getaffinity(0)), 8)))
    if workers == 1 or len(jobs) <= 1:
        results = [render(j) for j in jobs]
    else:
        # fork: the children have matplotlib and this module already imported
        with ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("fork")) as pool:
            results = list(pool.map(render, jobs))
    written, notes = [], list(run.notes)
    for files, clipped, job_notes in results:
        written += files
        notes += [f"text outside the figure: {c}" for c in clipped]
        notes += [n for n in job_notes if n not in notes]
    return written, notes


def overlay_figure(runs):
    """The curves of several runs on one figure: velocity, 1/Q and Re and Im of the modulus against
    frequency, finite elements solid and the layered reference dashed (for the runs it holds for),
    one colour a run.

    Parameters
    ----------
    runs : sequence of results.Run

    Returns
    -------
    matplotlib.figure.Figure
    """
    fig = Figure(figsize=(12, 8), layout="constrained")
    axes = fig.subplots(2, 2, sharex=True)
    panels = ((axes[0, 0], "velocity", 1.0, "phase velocity (m/s)"), (axes[0, 1], "inv_q", 1.0, "1/Q"),
              (axes[1, 0], "re", 1e-9, "Re modulus (GPa)"), (axes[1, 1], "im", 1e-9, "Im modulus (GPa)"))
    colours = matplotlib.colormaps["tab10"]
    for k, run in enumerate(runs):
        c = run.curves()
        label = f"{os.path.basename(os.path.abspath(run.directory))} ({run.program}, {run.record.modulus})"
        size = float(np.nanmax(np.abs(np.concatenate([c.re_fe, c.re_an])), initial=0.0))
        for ax, key, scale, _ in panels:
            # 1/Q and Im of round-off are drawn as zero (cellkit.roundoff), as on a run's own figure
            hide = {"inv_q": 1.0, "im": size}.get(key)
            fe, an = getattr(c, f"{key}_fe"), getattr(c, f"{key}_an")
            if hide is not None:
                fe, an = roundoff.hidden(fe, hide)[0], roundoff.hidden(an, hide)[0]
            ax.plot(c.frequency, fe * scale, color=colours(k % 10), marker="o",
                    markersize=3, label=f"{label}: finite elements")
            if np.isfinite(an).any():  # withheld (NaN) where the map is not the reference's stack
                ax.plot(c.frequency, an * scale, color=colours(k % 10), linestyle="--",
                        label=f"{label}: layered reference")
    for ax, _, _, ylabel in panels:
        ax.set_xscale("log")
        _plain_log_labels(ax)
        ax.set_ylabel(ylabel)
        ax.grid(True, which="major", alpha=0.3)
    for ax in axes[1]:
        ax.set_xlabel("frequency (Hz)")
    axes[0, 0].legend(loc="best", fontsize=7)
    fig.suptitle(f"{len(runs)} runs")
    return fig


def plot_runs(directories, out_dir="plots", pdf=False):
    """Overlay the curves of several runs on one figure, overlay.png.

    Parameters
    ----------
    directories : sequence of str or os.PathLike
        The run directories (any programs; anisocell's curves are its vertical qP wave and p33).
    out_dir : str
        Where the figure goes (default: plots under the working directory).
    pdf : bool
        Write a PDF file beside the PNG file.

    Returns
    -------
    (list of str, list of str)
        The files written and the notes.
    """
    runs = [open_run(os.fspath(d)) for d in directories]
    notes = [n for r in runs for n in r.notes]
    os.makedirs(out_dir, exist_ok=True)
    fig = overlay_figure(runs)
    written = []
    for ext in ("png", "pdf") if pdf else ("png",):
        path = os.path.join(out_dir, f"overlay.{ext}")
        files.save_figure(fig, path, dpi=DPI)
        written.append(path)
    notes += [f"text outside the figure: overlay: {t}" for t in clipped_texts(fig, drawn=True)]
    return written, notes
