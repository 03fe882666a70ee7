"""The one rule by which every figure and study table tells round-off from data.

A quantity is zero within round-off when its magnitude is at most
``RELATIVE`` times its scale at every point drawn:

- 1/Q is already a ratio (Im M / Re M), so its scale is 1;
- Im M has the scale max ``|M|`` over the frequencies;
- a relative error (finite elements against a reference) has the scale 1;
- a difference between meshes of a refinement has the scale of the
  quantity's largest value on the finest mesh (the peak 1/Q, the largest
  velocity), as the refinement's table reports it;
- a stiffness entry that the symmetry makes zero (p15, p35 of layers) has
  the scale of the largest entry.

``RELATIVE`` = 1e-10, about 4.5e5 machine epsilons (``K_EPS``). The programs
write every value with 17 significant digits or more, so the tables add
nothing; the round-off is that of the solve of the Biot system, whose
moduli (~1e10 Pa) and η/κ (~1e9 Pa s/m²) differ by decades: a 1/Q that is zero in exact arithmetic (shear
along layers of one frame) comes out at up to 3e-14 (examples/layered and
examples/oilwater), anisocell's Im p55 of layers at 3e-18 of p55, a
relative error of an exact solution near 1e-14. The threshold sits more
than three decades above that noise, and four below the smallest
attenuation worth reading in rocks (some 1e-6). The sign of a value within
round-off means nothing either: anisocell's Im p55 of -1e-15 GPa is zero.
"""

import numpy as np

__all__ = ["RELATIVE", "K_EPS", "is_zero", "hidden", "zero_note", "say_zero", "significant"]

EPS = float(np.finfo(float).eps)
RELATIVE = 1e-10                      # the threshold used everywhere: |x| <= RELATIVE · scale is zero
K_EPS = RELATIVE / EPS                # the same as k·eps with k = 4.5e5


def _finite(values):
    v = np.asarray(values, dtype=float).ravel()
    return v[np.isfinite(v)]


def is_zero(values, scale=1.0):
    """True when every finite value is within round-off of zero for the scale.

    Parameters
    ----------
    values : array_like
        The quantity at every point drawn (NaN are left out).
    scale : float
        The magnitude the quantity is measured against: 1 for 1/Q and relative
        errors, max ``|M|`` for Im M. A scale of 0 makes only exact zeros zero.

    Returns
    -------
    bool
        False when no value is finite: nothing is known.
    """
    v = _finite(values)
    return bool(v.size) and float(np.max(np.abs(v))) <= RELATIVE * abs(float(scale))


def significant(value, scale=1.0):
    """True when one value stands above round-off for the scale (a finite ``|value| > RELATIVE·scale``)."""
    return bool(np.isfinite(value)) and abs(float(value)) > RELATIVE * abs(float(scale))


def hidden(values, scale=1.0):
    """(values, zero): the values, all set to 0 when the quantity is zero within round-off."""
    v = np.asarray(values, dtype=float)
    if is_zero(v, scale):
        return np.where(np.isfinite(v), 0.0, v), True
    return v, False


def zero_note(name, relative_to=None):
    """The words a panel shows instead of an axis of noise, e.g. ``1/Q = 0 within round-off``."""
    bound = f"|{name}| ≤ {RELATIVE:.0e}" + (f" {relative_to}" if relative_to else "")
    return f"{name} = 0 within round-off\n({bound} at every point)"


def say_zero(ax, text):
    """Write the text in the middle of an axes, boxed, over a zero line."""
    ax.text(0.5, 0.5, text, transform=ax.transAxes, ha="center", va="center", fontsize=9,
            bbox=dict(boxstyle="round", facecolor="white", edgecolor="0.7"))
