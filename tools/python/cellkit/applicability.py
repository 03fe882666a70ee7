"""Where a run's closed-form references are the limit its finite elements converge to.

The layered reference (the programs' `*_AN` columns) is the response of a
sealed stack of horizontal layers: half of layer 1, layers 2 .. nmat, the
other half of layer 1, nl(k)·h thick each. It is the limit of a run only
for a map that is that sample:

- shear (shearcell, satcell): every element row of one material, and the
  rows of material k the fraction nl(k)/(nl(1) + .. + nl(nmat)) of ny.
  Simple shear of horizontal layers changes no volume, so no fluid moves
  and the order of the layers does not matter: the reference, the
  thickness-weighted harmonic mean of μ, is exact.
- compression (compcell; anisocell with its traction or kinematic tests):
  the rows a whole number of periods of the stack, in order, and both
  sealed ends on planes of mirror symmetry of the infinite stack, where no
  fluid crosses: the rows read the same from the top (a palindrome). A
  stack begun with a whole layer (`matnum --whole`) has its sealed ends on
  interfaces instead, which halves every diffusion path and moves the
  attenuation peak fourfold. An end layer of odd thickness cannot be split
  evenly: rows one off a palindrome are taken with a note (the ends lie
  half an element off the planes, an error that vanishes with h).
  Layers 2 .. nmat that are not mirror-symmetric exchange fluid between
  stacked periods: the map must then be the one sealed period.
- anisocell --boundary periodic: the cell is one period of the infinite
  medium, so a whole number of periods in any phase.

The relaxed and unrelaxed moduli hold for any map only where no
arrangement of the materials can change them:

- relaxed (low-frequency end, one pore pressure throughout): when every
  material of the map has the same frame (ks, km, mum, phi), the sample
  is one drained frame under one pressure, and Gassmann's relation with
  the pore fluids mixed at that pressure (Wood: the harmonic mean of their
  moduli) is exact. With different frames the drained modulus of the
  whole depends on the arrangement (and with different grain moduli
  Gassmann's relation does not hold for the whole at all): withheld.
- unrelaxed (high-frequency end, no flow between materials, each
  undrained): when every material has the same shear modulus mum, Hill's
  theorem makes the undrained composite isotropic with the harmonic mean
  of the undrained plane-wave moduli, p33 = 1/<1/(K_u + 4μ/3)>, and
  p55 = μ, whatever the arrangement (exact for a periodic cell and under a
  uniform displacement of the loaded side; a traction test adds its
  boundary effect). With different shear moduli: withheld.

In shear with one shear modulus, no volume changes anywhere, and both are μ.
What holds for every arrangement are Hill's bounds of the undrained
(unrelaxed) modulus: the volume average of the plane-strain stiffness entry
of the loaded direction above, the inverse of the average compliance entry
below (for compression 1/<(λ+2μ)/(4μ(λ+μ))>, not the harmonic mean of
λ+2μ, which horizontal layers reach but other arrangements may undercut).
"""

import os
from dataclasses import dataclass, field

import numpy as np

from .bounds import gassmann, materials_of
from .matnum import _layer_pattern, _mirror_symmetric, _nl_sum

__all__ = ["layered_reference", "limits_of_map", "MapLimits", "reference_columns", "boundary_of",
           "Assessment", "assess", "reference_withheld"]

SAME = 1e-12  # relative difference below which two deck values are the same material property


def boundary_of(options):
    """anisocell's --boundary among a run's options ('traction' without it)."""
    options = list(options or ())
    for k, o in enumerate(options):
        if o == "--boundary" and k + 1 < len(options):
            return options[k + 1]
        if o.startswith("--boundary="):
            return o.split("=", 1)[1]
    return "traction"


def _is_palindrome(rows):
    return np.array_equal(rows, rows[::-1])


def layered_reference(deck, grid, program, boundary="traction"):
    """Whether the layered reference is the limit of a run of this map.

    Parameters
    ----------
    deck : Deck
    grid : array_like of int, shape (ny, nx)
        The material map, bottom row first.
    program : str
    boundary : str
        anisocell's --boundary (traction, periodic or kinematic).

    Returns
    -------
    (str or None, list of str)
        The reason it is not (None: it is), and notes on a map it is taken for.
    """
    mat = np.asarray(grid)
    ny = mat.shape[0]
    shear = program in ("shearcell", "satcell")
    if deck.nmat == 1:
        return (None if (mat == 1).all() else "the map holds materials the deck does not have"), []
    nls = [deck.nl(k) for k in range(1, deck.nmat + 1)]
    period = sum(nls)
    listed = ", ".join(f"nl({k}) = {v}" for k, v in enumerate(nls, start=1))
    if min(nls) < 0 or period == 0:
        return f"{listed} describe no stack", []
    rows = mat[:, 0]
    if not (mat == rows[:, None]).all():
        return "its element rows are not each of one material (not horizontal layers)", []
    if shear:
        for k, n in enumerate(nls, start=1):
            count = int((rows == k).sum())
            if count * period != n * ny:
                return (f"material {k} fills {count} of its {ny} rows, the reference's stack "
                        f"{n}/{period} of its height ({listed})"), []
        return None, []
    if ny % period:
        return f"ny = {ny} is not a whole number of periods {_nl_sum(nls)} = {period}", []
    if not _mirror_symmetric(nls):
        halves = {nls[0] // 2, nls[0] - nls[0] // 2}
        one = [np.roll(np.repeat(np.arange(1, len(nls) + 1), nls), a - nls[0]) for a in halves]
        if ny == period and any(np.array_equal(rows, p) or np.array_equal(rows[::-1], p) for p in one):
            return None, ([] if nls[0] % 2 == 0 else [f"nl(1) = {nls[0]} is odd: the end layers differ by a row"])
        if ny != period:
            return (f"ny = {ny} holds {ny // period} periods; the reference describes one sealed period of "
                    f"{period} rows, and stacked periods of these layers (2 .. {deck.nmat} not mirror-symmetric) "
                    "exchange fluid across their boundaries"), []
        return (f"its rows are not half of layer 1, layers 2 .. {deck.nmat} and the other half of layer 1 "
                f"({listed}), the sealed stack the reference describes"), []
    whole = _layer_pattern(ny, nls, "whole")
    if not any(np.array_equal(np.roll(whole, s), r) for s in range(period) for r in (rows, rows[::-1])):
        if deck.nmat == 2:
            return (f"its layers are not nl(1) = {nls[0]} rows of material 1 and nl(2) = {nls[1]} of material 2, "
                    "repeated"), []
        return f"its layers are not {listed} rows of materials 1 .. {deck.nmat} in turn, repeated", []
    if program == "anisocell" and boundary == "periodic":
        return None, []  # the periodic cell is the infinite stack in any phase
    if _is_palindrome(rows):
        return None, []
    a = int(np.argmax(rows != rows[0])) if (rows != rows[0]).any() else ny   # the bottom end layer's rows
    b = int(np.argmax(rows[::-1] != rows[-1])) if (rows != rows[-1]).any() else ny
    if rows[0] == rows[-1] and abs(a - b) == 1 and _is_palindrome(rows[a:ny - b]):
        return None, [f"the end layers of material {int(rows[0])} differ by one row: the sealed ends lie half an "
                      "element off the planes of symmetry of the stack (an error that vanishes with h)"]
    return (f"its sealed ends (bottom row material {int(rows[0])}, top row material {int(rows[-1])}) are not on "
            "planes of symmetry of the stack, where no fluid crosses: the reference's sample has half a layer at "
            "each end (matnum layers without --whole), so that the rows read the same from the top"), []


@dataclass
class MapLimits:
    """The relaxed and unrelaxed modulus (Pa) of a map where they hold for any arrangement, NaN
    where they do not, each with the reason it is withheld (None when it holds)."""
    relaxed: float
    unrelaxed: float
    density: float
    relaxed_reason: str = None
    unrelaxed_reason: str = None
    lower: float = float("nan")  # bounds of the unrelaxed (undrained, elastic) modulus for any arrangement
    upper: float = float("nan")

    def velocity(self, modulus):
        return float(np.sqrt(modulus / self.density))


def _same(values):
    v = np.asarray(values, dtype=float)
    return bool(np.all(np.abs(v - v[0]) <= SAME * np.abs(v[0])))


def limits_of_map(deck, grid, compression):
    """The relaxed and unrelaxed moduli of a map, where they hold whatever the arrangement.

    Parameters
    ----------
    deck : Deck
    grid : array_like of int, shape (ny, nx)
    compression : bool
        p33 (compcell, anisocell) when true, p55 (shearcell, satcell) otherwise.

    Returns
    -------
    MapLimits
    """
    g = np.asarray(grid)
    mats = materials_of(deck)
    present = [k for k in range(1, deck.nmat + 1) if (g == k).any()]
    f = np.array([float((g == k).mean()) for k in present])
    m = [mats[k - 1] for k in present]
    density = float(sum(fk * mk.density for fk, mk in zip(f, m)))
    names = ", ".join(str(k) for k in present)
    frame_same = all(_same([getattr(x, a) for x in m]) for a in ("ks", "km", "mum", "phi"))
    mu_same = _same([x.mum for x in m])
    relaxed = unrelaxed = float("nan")
    r_why = u_why = None
    if mu_same:
        mu = m[0].mum
        if compression:
            undrained = np.array([gassmann(x.km, x.ks, x.phi, x.kf) + 4.0 * x.mum / 3.0 for x in m])
            unrelaxed = float(1.0 / np.sum(f / undrained))
        else:
            unrelaxed = mu
    else:
        u_why = (f"the materials of the map ({names}) differ in shear modulus: the undrained modulus of the whole "
                 "depends on their arrangement")
    if not compression and mu_same:
        relaxed = m[0].mum  # one shear modulus: no volume changes, the fluid takes no part
    elif frame_same:
        x = m[0]
        kf = 1.0 / float(np.sum(f / np.array([y.kf for y in m])))  # one porosity: pore and volume fractions agree
        relaxed = gassmann(x.km, x.ks, x.phi, kf) + 4.0 * x.mum / 3.0 if compression else x.mum
    else:
        grains = "" if _same([x.ks for x in m]) else " (and with grains of different moduli Gassmann's relation " \
                                                       "does not hold for the whole)"
        r_why = (f"the materials of the map ({names}) have different frames: the drained modulus of the whole "
                 f"depends on their arrangement{grains}")
    # Hill's bounds of the undrained composite, whatever the arrangement: the uniform strain of
    # the loaded direction (admissible under rollers) gives <C>, the uniform stress 1/<S>, with
    # C and S the plane-strain stiffness and compliance entries of the loaded direction.
    lam_mu = [(gassmann(x.km, x.ks, x.phi, x.kf) - 2.0 * x.mum / 3.0, x.mum) for x in m]
    if compression:
        stiff = np.array([lam + 2.0 * mu for lam, mu in lam_mu])
        comp = np.array([(lam + 2.0 * mu) / (4.0 * mu * (lam + mu)) for lam, mu in lam_mu])
    else:
        stiff = np.array([mu for _, mu in lam_mu])
        comp = 1.0 / stiff
    return MapLimits(relaxed, unrelaxed, density, r_why, u_why,
                     lower=float(1.0 / np.sum(f * comp)), upper=float(np.sum(f * stiff)))


def reference_columns(columns):
    """The layered reference's columns among a frame's (`*_an`, `*_an_*`)."""
    return [c for c in columns if "_an_" in c or c.endswith("_an")]


@dataclass
class Assessment:
    """What a run's deck and map say of its references and its resolution."""
    deck: object = None
    grid: object = None
    withheld: str = None      # why the layered reference is not the limit (None: it is)
    notes: list = field(default_factory=list)
    limits: MapLimits = None  # the map's relaxed and unrelaxed moduli (None without deck and map)


def assess(run):
    """The Assessment of a results.Run: its deck and map read, the layered reference and the
    limits decided."""
    from .deck import DeckError, read_deck
    from .matnum import read_map
    from .provenance import read_record
    from .results import find_deck
    out = Assessment()
    deck_path = run.deck_path or (find_deck(run.directory) if os.path.isdir(run.directory) else None)
    if deck_path:
        try:
            out.deck = read_deck(deck_path, run.program)
        except DeckError:
            out.deck = None
    if out.deck is not None:
        try:
            out.grid = read_map(run.path(run.record.map_file), out.deck.nx, out.deck.ny)
        except (OSError, DeckError, ValueError):
            out.grid = None
    if out.deck is None:
        out.withheld = "without the run's deck it is unknown which stack the reference describes"
        return out
    if out.grid is None:
        out.withheld = f"the map ({run.record.map_file}) is not in the run directory"
        return out
    boundary = boundary_of((read_record(run.directory) or {}).get("options"))
    why, out.notes = layered_reference(out.deck, out.grid, run.program, boundary)
    if why is not None:
        nls = [f"nl({k}) = {out.deck.nl(k)}" for k in range(1, out.deck.nmat + 1)]
        out.withheld = (f"the layered reference describes a sealed stack of {', '.join(nls[:-1])} and {nls[-1]} "
                        f"element rows, half of layer 1 at each end; this map is not that stack: {why}"
                        if out.deck.nmat >= 2 else why)
    out.limits = limits_of_map(out.deck, out.grid, run.record.modulus == "p33")
    return out


def reference_withheld(directory, program=None):
    """Why the layered reference is no limit of the run in directory (None when it is): the one
    question a figure that reads the programs' tables directly asks before drawing it.

    Parameters
    ----------
    directory : str or os.PathLike
    program : str, optional

    Returns
    -------
    str or None
    """
    from .results import open_run
    return open_run(os.fspath(directory), program).assessment().withheld
