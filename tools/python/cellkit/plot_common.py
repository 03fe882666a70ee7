"""Axis helpers shared by the figures of every program (plot, aniso_plot, overlays)."""

import numpy as np


def flat_limits(ax, values):
    """A curve that is flat to a part in a thousand is drawn flat, not as magnified rounding noise."""
    v = values[np.isfinite(values)]
    if not v.size:
        return
    ref = float(np.max(np.abs(v)))
    if ref > 0 and float(v.max() - v.min()) < 1e-3 * ref:
        mid = 0.5 * float(v.max() + v.min())
        ax.set_ylim(mid - 0.01 * ref, mid + 0.01 * ref)
    elif ref == 0:
        ax.set_ylim(-1.0, 1.0)
    ax.ticklabel_format(axis="y", useOffset=False)


def plain_log_labels(ax, axes="x"):
    """Log axes labelled 0.1, 1, 10, 1e+04 in plain text, ticks at the decades only: mathtext labels
    and the many minor ticks cost most of a figure's drawing time."""
    from matplotlib.ticker import FuncFormatter, NullLocator
    for axis in (ax.xaxis, ax.yaxis) if axes == "xy" else (ax.xaxis,):
        axis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
        axis.set_minor_locator(NullLocator())
