"""Whether the mesh resolves the fluid-pressure diffusion of a run, frequency by frequency.

Wave-induced flow relaxes the pore pressure by diffusion. In material k the
pressure obeys, at low frequency, a diffusion equation whose coefficient is
the diffusivity of Biot's slow wave,

    D = (κ / η) · M · P_d / H,

with κ the permeability, η the viscosity of the pore fluid, M the Biot
modulus (1/M = (α − φ)/Ks + φ/Kf, α = 1 − Km/Ks), P_d = Km + 4μ/3 the drained
and H = P_d + α²M the undrained plane-wave modulus. At angular frequency
ω = 2πf a pressure disturbance decays over the diffusion length

    L_d = sqrt(D / ω),

and the finite elements (bilinear displacement, lowest-order Raviart-Thomas
flux, one constant pressure an element) must hold several elements across
that length to follow it. The figures shade, and ``cellkit run`` warns
about, the frequencies where some material of the map has fewer than
MIN_ELEMENTS elements per diffusion length.

The threshold was measured, not guessed: the layered example under
compression (brine and gas sandstone, one period, 0.1 Hz .. 100 kHz, 21
frequencies) run on 8, 16, 32 and 64 elements a side. Against the closed-form
layered reference the error of 1/Q at a frequency follows the smallest L_d/h
of the materials, whatever the mesh: below 0.5 % where it is 3 or more, up
to 1.1 % between 2 and 3, 2 to 4 % between 1 and 2, and 8 to 80 % below 1
(docs/cellkit.md gives the table).
"""

import math

import numpy as np

from . import roundoff

__all__ = ["MIN_ELEMENTS", "diffusivity", "frequencies_of", "diffusion_elements", "under_resolved",
           "resolution_record"]

MIN_ELEMENTS = 3.0  # elements per diffusion length below which the pressure diffusion is not resolved
INV_Q_ROUND_OFF = roundoff.RELATIVE  # a 1/Q below this at every frequency is round-off: it has no peak (cellkit.roundoff)


def _fluid(deck, k):
    """(Kf, η) of material k: its pore fluid, or satcell's oil/water mixture (Wood modulus,
    saturation-weighted viscosity, as the program takes them)."""
    g = lambda name: deck[f"{name}({k})"]  # noqa: E731
    if deck.program == "satcell":
        s = g("sato")
        return 1.0 / ((1.0 - s) / g("kw") + s / g("ko")), s * g("etao") + (1.0 - s) * g("etaw")
    return g("kf"), g("eta")


def diffusivity(deck, k):
    """The slow-wave diffusivity D = (κ/η) M P_d / H of material k, m²/s.

    Parameters
    ----------
    deck : Deck
    k : int
        The material, 1 .. nmat.

    Returns
    -------
    float
    """
    g = lambda name: deck[f"{name}({k})"]  # noqa: E731
    ks, km, mu, phi, kappa = g("ks"), g("km"), g("mum"), g("phi"), g("cappa")
    kf, eta = _fluid(deck, k)
    alpha = 1.0 - km / ks
    m = 1.0 / ((alpha - phi) / ks + phi / kf)
    drained = km + 4.0 * mu / 3.0
    undrained = drained + alpha * alpha * m
    return kappa / eta * m * drained / undrained


def frequencies_of(deck):
    """The sweep's frequencies as the programs compute them: nfreq values evenly spaced in log10
    from fmin to fmax (fmin alone for one)."""
    n, fmin, fmax = deck["nfreq"], deck["fmin"], deck["fmax"]
    if n < 1:
        return np.zeros(0)
    if n == 1:
        return np.array([fmin])
    lo, hi = math.log10(fmin), math.log10(fmax)
    steps = np.arange(n, dtype=np.float32).astype(float)
    return 10.0 ** (steps * (hi - lo) / float(np.float32(n - 1)) + lo)


def diffusion_elements(deck, h, frequency, materials=None):
    """L_d / h of each material at each frequency.

    Parameters
    ----------
    deck : Deck
    h : float
        The element size, m.
    frequency : array_like
        Hz.
    materials : iterable of int, optional
        The materials to give (default: 1 .. nmat).

    Returns
    -------
    dict
        {material: ndarray of L_d / h, one per frequency}.
    """
    f = np.asarray(frequency, dtype=float)
    ks = range(1, deck.nmat + 1) if materials is None else sorted(materials)
    return {k: np.sqrt(diffusivity(deck, k) / (2.0 * math.pi * f)) / h for k in ks}


def under_resolved(per_material, threshold=MIN_ELEMENTS):
    """True at the frequencies where some material has fewer than threshold elements per
    diffusion length."""
    arrays = list(per_material.values())
    if not arrays:
        return np.zeros(0, dtype=bool)
    return np.minimum.reduce(arrays) < threshold


def resolution_record(deck, h, present, frequency=None, inv_q=None):
    """The resolution entry of run.json.

    Parameters
    ----------
    deck : Deck
    h : float
        Element size, m.
    present : iterable of int
        The materials of the map (a material the map does not hold needs no resolving).
    frequency : array_like, optional
        The run's frequencies (default: the deck's sweep).
    inv_q : array_like, optional
        The run's 1/Q, for the peak check.

    Returns
    -------
    dict
        threshold, the formula, per material its diffusivity and L_d/h at each frequency,
        the frequencies below the threshold, and, with inv_q, the peak's frequency and
        whether it lies in the band below the threshold (``peak_under_resolved``).
    """
    f = frequencies_of(deck) if frequency is None else np.asarray(frequency, dtype=float)
    present = sorted(int(k) for k in present)
    per = diffusion_elements(deck, h, f, present)
    low = under_resolved(per)
    out = {
        "threshold_elements": MIN_ELEMENTS,
        "formula": "L_d = sqrt(D / (2 pi f)), D = (cappa / eta) M P_d / H (Biot slow-wave diffusivity)",
        "h_m": h,
        "frequency_hz": [float(x) for x in f],
        "materials": {str(k): {"diffusivity_m2_s": diffusivity(deck, k),
                               "diffusion_elements": [float(x) for x in per[k]]} for k in present},
        "under_resolved_hz": [float(x) for x, bad in zip(f, low) if bad],
    }
    if inv_q is not None and len(inv_q) and len(inv_q) == len(f):
        q = np.asarray(inv_q, dtype=float)
        if np.isfinite(q).any() and np.nanmax(np.abs(q)) >= INV_Q_ROUND_OFF:
            k = int(np.nanargmax(q))
            out["peak_hz"] = float(f[k])
            out["peak_under_resolved"] = bool(low[k])
    return out
