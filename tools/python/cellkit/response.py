"""One frequency response of a run: a complex modulus (or 1/Q and a velocity) against frequency.

A quantity is named as the program table describes the run: ``None`` (the
program's own modulus, p55 or p33), one of anisocell's stiffness entries
(``p11``, ``p13``, ``p33``, ``p15``, ``p35``, ``p55``), or anisocell's
``qp`` or ``qsv`` wave at an angle from the vertical (one of the angles of
``velocity_angles.freq``). The source is ``fe`` (finite elements) or ``an``
(the layered closed form).

For a wave at an angle the modulus is the plane-wave modulus over the
density, M/ρ = v² cos²(δ/2) e^{iδ} with tan δ = 1/Q (from the phase
velocity v = 1/Re(1/V) of V = sqrt(M/ρ)), in m²/s².
"""

from dataclasses import dataclass

import numpy as np

from .deck import DeckError
from .program_table import program as program_record
from .results import open_run

__all__ = ["Response", "read_response", "quantity_label", "WAVES", "SOURCES"]

WAVES = ("qp", "qsv")
SOURCES = ("fe", "an")
_ENTRIES = ("p11", "p13", "p33", "p15", "p35", "p55")
_LAYERED = ("p11", "p13", "p33", "p55")


@dataclass
class Response:
    """A response over frequency, ascending: modulus (complex, units), 1/Q and a velocity (or None)."""
    frequency: np.ndarray
    modulus: np.ndarray
    inv_q: np.ndarray
    velocity: np.ndarray
    units: str
    label: str


def quantity_label(program, quantity=None, angle=None, source="fe"):
    """Text naming the quantity: 'p33 (fe)', 'qp at 30 deg (an)'."""
    name = quantity or program_record(program).modulus
    where = f" at {angle:g} deg" if name in WAVES else ""
    return f"{name}{where} ({source})"


def _rows(run, file):
    rows = run.table(file)
    if rows.size == 0:
        raise DeckError(f"{run.directory}: {file} holds no rows")
    return rows


def _column(run, file, name):
    cols = [c.name for c in run.record.table(file).columns]
    return cols.index(name)


def check_quantity(program, quantity, angle, source):
    """Raise DeckError for a quantity, angle or source the program does not write."""
    if source not in SOURCES:
        raise DeckError(f"source {source!r}: fe or an")
    if quantity is None:
        return
    if program != "anisocell":
        own = program_record(program).modulus
        if quantity != own:
            raise DeckError(f"{program} writes {own} only; {quantity!r} is an anisocell quantity")
        return
    if quantity in WAVES:
        if angle is None:
            raise DeckError(f"{quantity}: give the angle from the vertical (--angle DEG)")
        return
    if quantity not in _ENTRIES:
        raise DeckError(f"unknown quantity {quantity!r}: one of {', '.join(_ENTRIES + WAVES)}")
    if source == "an" and quantity not in _LAYERED:
        raise DeckError(f"the layered C(ω) has no {quantity}: one of {', '.join(_LAYERED)}")


def read_response(directory, program=None, quantity=None, angle=None, source="fe"):
    """The response of one quantity of a run, ascending in frequency.

    Parameters
    ----------
    directory : str or os.PathLike
        The run directory.
    program : str, optional
        The program (default: recognised from the tables).
    quantity : str, optional
        None for the program's modulus; for anisocell a stiffness entry (p11 .. p55) or qp, qsv.
    angle : float, optional
        For qp and qsv: the angle from the vertical, in degrees, one the program wrote.
    source : {'fe', 'an'}
        Finite elements or the layered closed form.

    Returns
    -------
    Response

    Raises
    ------
    cellkit.deck.DeckError
        For a quantity or angle the run does not hold, and for the layered closed form of a
        map that is not the stack it describes (applicability.layered_reference).
    """
    run = open_run(directory, program)
    program = run.program
    check_quantity(program, quantity, angle, source)
    if source == "an" and run.assessment().withheld is not None:
        # the closed form the program prints is no limit of this map: nothing is fitted or searched in it
        raise DeckError(f"--source an: the layered reference does not hold for this run: {run.assessment().withheld}")
    label = quantity_label(program, quantity, angle, source)
    if program != "anisocell" or quantity is None:
        c = run.curves()
        if program == "anisocell":  # the curves' modulus is p33, their velocity the qP wave along the vertical
            quantity = "p33"
        else:
            fe = source == "fe"
            m = (c.re_fe + 1j * c.im_fe) if fe else (c.re_an + 1j * c.im_an)
            return _sorted(Response(c.frequency, m, c.inv_q_fe if fe else c.inv_q_an,
                                    c.velocity_fe if fe else c.velocity_an, "Pa", label))
    if quantity in WAVES:
        file = "velocity_angles.freq"
        rows = _rows(run, file)
        at = rows[np.isclose(rows[:, 1], angle, atol=1e-9)]
        if at.size == 0:
            angles = ", ".join(f"{a:g}" for a in np.unique(rows[:, 1]))
            raise DeckError(f"{file} holds no angle {angle:g}: one of {angles}")
        v = at[:, _column(run, file, f"{quantity}_velocity_{source}")]
        q = at[:, _column(run, file, f"{quantity}_inv_q_{source}")]
        delta = np.arctan(q)
        m = v ** 2 * np.cos(delta / 2) ** 2 * np.exp(1j * delta)
        return _sorted(Response(at[:, 0], m, q, v, "m^2/s^2", label))
    file, suffix = ("stiffness.freq", "fit") if source == "fe" else ("stiffness_layered.freq", "layered")
    rows = _rows(run, file)
    re = rows[:, _column(run, file, f"re_{quantity}_{suffix}")]
    im = rows[:, _column(run, file, f"im_{quantity}_{suffix}")]
    m = re + 1j * im
    return _sorted(Response(rows[:, 0], m, im / re, None, "Pa", label))


def _sorted(r):
    order = np.argsort(r.frequency, kind="stable")
    pick = (lambda a: None if a is None else np.asarray(a)[order])
    return Response(pick(r.frequency), pick(r.modulus), pick(r.inv_q), pick(r.velocity), r.units, r.label)
