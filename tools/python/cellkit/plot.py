"""Figures of a run: the frequency curves beside the layered reference, and the element maps."""

import math
import os

import matplotlib

matplotlib.use("Agg")  # files only, no display

import numpy as np  # noqa: E402
from matplotlib.colors import BoundaryNorm, ListedColormap  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from .results import open_run, to_grid  # noqa: E402

FE_STYLE = dict(color="tab:red", marker="o", markersize=4, linestyle="-", linewidth=1.2,
                label="finite elements")
AN_STYLE = dict(color="black", linestyle="--", linewidth=1.2, label="layered reference")


def curves_figure(run, curves):
    """Velocity, 1/Q and the real and imaginary modulus against frequency (log axis)."""
    t = run.tables
    fig = Figure(figsize=(10, 7.2))
    fig.subplots_adjust(left=0.09, right=0.98, bottom=0.08, top=0.91, wspace=0.28, hspace=0.28)
    axes = fig.subplots(2, 2, sharex=True)
    f = curves.frequency
    panels = [
        (axes[0, 0], curves.velocity_fe, curves.velocity_an, 1.0, "phase velocity (m/s)",
         f"{t.wave} velocity"),
        (axes[0, 1], curves.inv_q_fe, curves.inv_q_an, 1.0, "1/Q", "attenuation 1/Q"),
        (axes[1, 0], curves.re_fe, curves.re_an, 1e-9, f"Re {t.modulus_name} (GPa)",
         f"real part of {t.modulus_name}"),
        (axes[1, 1], curves.im_fe, curves.im_an, 1e-9, f"Im {t.modulus_name} (GPa)",
         f"imaginary part of {t.modulus_name}"),
    ]
    for ax, fe, an, scale, ylabel, title in panels:
        ax.plot(f, fe * scale, **FE_STYLE)
        ax.plot(f, an * scale, **AN_STYLE)
        ax.set_xscale("log")
        ax.set_ylabel(ylabel)
        ax.set_title(title)
        ax.grid(True, which="both", alpha=0.3)
        _flat_limits(ax, np.concatenate([fe, an]) * scale)
    for ax in axes[1]:
        ax.set_xlabel("frequency (Hz)")
    axes[0, 0].legend(loc="best")
    name = os.path.basename(os.path.abspath(run.directory))
    fig.suptitle(f"{run.program}: {name}")
    return fig


def _flat_limits(ax, values):
    """A curve that is flat to a part in a thousand is drawn flat, not as magnified rounding noise."""
    v = values[np.isfinite(values)]
    if not v.size:
        return
    ref = float(np.max(np.abs(v)))
    if ref > 0 and float(v.max() - v.min()) < 1e-3 * ref:
        mid = 0.5 * float(v.max() + v.min())
        ax.set_ylim(mid - 0.01 * ref, mid + 0.01 * ref)
    ax.ticklabel_format(axis="y", useOffset=False)


def map_figure(run, emap, nx, ny):
    """One element map as an image over the sample, with its colour bar."""
    grid = to_grid(emap.values, nx, ny)
    if run.h:
        extent = (0.0, nx * run.h, 0.0, ny * run.h)
        xlabel, ylabel = "x (m)", "y (m)"
    else:
        extent = (0.0, nx, 0.0, ny)
        xlabel, ylabel = "x (element sizes)", "y (element sizes)"
    fig = Figure(figsize=(6.4, 5.2))
    fig.subplots_adjust(left=0.12, right=0.95, bottom=0.1, top=0.88)
    ax = fig.subplots()
    kwargs = dict(origin="lower", extent=extent, interpolation="nearest", aspect="equal")
    if emap.discrete:
        materials = sorted({int(v) for v in emap.values.values()})
        top = max(materials + [2])
        cmap = ListedColormap(["#d9c58b", "#4a7fb0", "#a04a4a"][:top])
        norm = BoundaryNorm(np.arange(0.5, top + 1.5), cmap.N)
        im = ax.imshow(grid, cmap=cmap, norm=norm, **kwargs)
        bar = fig.colorbar(im, ax=ax, ticks=range(1, top + 1))
        bar.set_label("material")
    else:
        finite = grid[np.isfinite(grid)]
        vmin = vmax = None
        if finite.size and finite.min() == finite.max():
            # a uniform field: centre its one colour in a bar of ±1 % around the value
            v = finite.min()
            pad = abs(v) * 0.01 or 1.0
            vmin, vmax = v - pad, v + pad
        im = ax.imshow(grid, cmap="viridis", vmin=vmin, vmax=vmax, **kwargs)
        bar = fig.colorbar(im, ax=ax)
        bar.set_label(f"{emap.title} ({emap.unit})" if emap.unit else emap.title)
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    title = emap.title
    if emap.frequency is not None and not math.isnan(emap.frequency):
        title += f" at {emap.frequency:.4g} Hz"
    ax.set_title(f"{title}\n{emap.file}", fontsize=10)
    return fig


def plot_run(directory, out_dir=None, pdf=False, program=None, deck=None, maps=True):
    """Draw every figure of a run; returns (files written, notes)."""
    run = open_run(directory, program, deck)
    out_dir = out_dir or os.path.join(directory, "plots")
    os.makedirs(out_dir, exist_ok=True)
    written = []

    def save(fig, stem):
        for ext in ("png", "pdf") if pdf else ("png",):
            path = os.path.join(out_dir, f"{stem}.{ext}")
            fig.savefig(path, dpi=100)
            written.append(path)

    curves = run.curves()
    if len(curves):
        save(curves_figure(run, curves), "curves")
    else:
        run.notes.append(f"{run.tables.velocity} holds no frequency yet: no curves drawn")
    if maps:
        parameter = run.parameter_maps()
        if parameter:
            nx, ny = run.mesh()
            material = run.material_map(nx, ny)
            for emap in ([material] if material else []) + parameter + run.pressure_maps():
                save(map_figure(run, emap, nx, ny), "map_" + emap.file)
    return written, run.notes
