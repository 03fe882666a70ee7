"""A generalised standard linear solid fitted to a run's complex modulus.

The model, N relaxation mechanisms l = 1 .. N:

    M(f) = M_U - sum_l dM_l / (1 + i f / f_l)
         = M_R + sum_l dM_l (i f / f_l) / (1 + i f / f_l),      M_R = M_U - sum_l dM_l,

with relaxation frequencies f_l > 0 (Hz) and weights dM_l >= 0: every
mechanism then adds a non-negative Im M (the model is passive) and the
modulus rises from the relaxed M_R at f = 0 to the unrelaxed M_U as
f -> infinity.

The fit is least squares in log frequency: the residuals are
(M_fit - M)/|M| (real and imaginary parts) at the run's frequencies, each
weighted by the square root of the width in log10 f it stands for (equal
weights for log-spaced frequencies; a cluster, as cellkit peak leaves,
counts as the band it covers). For given f_l the weights and M_R are a
non-negative least-squares problem (scipy.optimize.nnls); the log f_l are
optimised around it (scipy.optimize.least_squares, within a decade beyond the
data's band), from several starting placements, the best kept.
"""

import csv
import io
import json
import math
import os
from dataclasses import dataclass

import numpy as np

from .deck import DeckError
from .files import write_atomic
from .response import WAVES, read_response

__all__ = ["viscoelastic", "fit", "fit_run", "Fit", "evaluate", "FORM"]

FORM = "M(f) = M_U - sum_l dM_l / (1 + i f / f_l), dM_l >= 0, M_R = M_U - sum_l dM_l"
NEGATIVE_Q = 1e-9   # 1/Q below -this is not round-off: the data are not passive


@dataclass
class Fit:
    """A fitted generalised standard linear solid and its errors over the data."""
    relaxation_hz: np.ndarray
    weights: np.ndarray
    relaxed: float
    units: str
    reference_hz: float
    label: str
    band_hz: tuple
    max_modulus_error: float     # max |M_fit - M| / |M| over the data
    max_inv_q_error: float       # max |1/Q_fit - 1/Q| over the data
    peak_inv_q: float            # max 1/Q of the data
    points: int

    @property
    def unrelaxed(self):
        return float(self.relaxed + self.weights.sum())

    @property
    def mechanisms(self):
        return len(self.weights)

    @property
    def inv_q_error_of_peak(self):
        """max |1/Q_fit - 1/Q| as a fraction of the data's peak 1/Q."""
        return self.max_inv_q_error / self.peak_inv_q if self.peak_inv_q > 0 else math.inf

    def modulus(self, f):
        return evaluate(f, self.relaxation_hz, self.weights, self.relaxed)

    def to_dict(self):
        m_ref = self.modulus(np.array([self.reference_hz]))[0]
        return {"form": FORM, "quantity": self.label, "units": self.units, "mechanisms": [
            {"relaxation_frequency_hz": float(fl), "weight": float(w)}
            for fl, w in zip(self.relaxation_hz, self.weights)],
            "relaxed_modulus": self.relaxed, "unrelaxed_modulus": self.unrelaxed,
            "reference_frequency_hz": self.reference_hz,
            "modulus_at_reference": {"re": float(m_ref.real), "im": float(m_ref.imag)},
            "band_hz": list(self.band_hz), "points": self.points,
            "max_relative_modulus_error": self.max_modulus_error, "max_inv_q_error": self.max_inv_q_error,
            "max_inv_q_error_over_peak": self.inv_q_error_of_peak, "peak_inv_q": self.peak_inv_q}


def evaluate(f, relaxation_hz, weights, relaxed):
    """The model's complex modulus at the frequencies f."""
    f = np.asarray(f, dtype=float)[:, None]
    s = 1j * f / np.asarray(relaxation_hz, dtype=float)[None, :]
    return relaxed + (np.asarray(weights)[None, :] * s / (1 + s)).sum(axis=1)


def log_weights(f):
    """The weight of each frequency in a least-squares fit in log frequency: the square root of the
    width in log10 f it stands for (half the distance between its neighbours; at an end, the distance
    to its neighbour), so that log-spaced frequencies weigh alike and a cluster of them counts as the
    band it covers."""
    x = np.log10(f)
    if len(x) < 2:
        return np.ones(len(x))
    width = np.empty(len(x))
    width[1:-1] = 0.5 * (x[2:] - x[:-2])
    width[0], width[-1] = x[1] - x[0], x[-1] - x[-2]
    return np.sqrt(width / width.mean())


def _solve_weights(f, m, logs, w):
    """(M_R, weights, residuals) of the non-negative least squares for relaxation frequencies 10**logs;
    w weighs each frequency's residual."""
    from scipy.optimize import nnls
    s = 1j * f[:, None] / (10.0 ** np.asarray(logs))[None, :]
    scale = (w / np.abs(m))[:, None]
    basis = np.hstack([np.ones((len(f), 1)), s / (1 + s)]) * scale
    a = np.vstack([basis.real, basis.imag])
    target = np.concatenate([(m * scale[:, 0]).real, (m * scale[:, 0]).imag])
    x, _ = nnls(a, target)
    return x[0], x[1:], a @ x - target


def _fit_n(f, m, n):
    from scipy.optimize import least_squares
    lo, hi = math.log10(f[0]), math.log10(f[-1])
    bounds = (lo - 1, hi + 1)
    q = m.imag / m.real
    top = math.log10(f[int(np.argmax(q))])
    starts = [lo + (hi - lo) * (np.arange(n) + 0.5) / n,
              top + np.linspace(-1, 1, n) * min(1.0, 0.25 * n) if n > 1 else np.array([top])]
    w = log_weights(f)
    best = None
    for x0 in starts:
        x0 = np.clip(x0, bounds[0] + 1e-6, bounds[1] - 1e-6)
        r = least_squares(lambda th: _solve_weights(f, m, th, w)[2], x0, bounds=bounds, x_scale=0.5,
                          xtol=1e-12, ftol=1e-12, gtol=1e-12, max_nfev=400 * n)
        cost = float(np.sum(r.fun ** 2))
        if best is None or cost < best[0]:
            best = (cost, r.x)
    logs = np.sort(best[1])
    relaxed, weights, _ = _solve_weights(f, m, logs, w)
    keep = weights > 0
    return 10.0 ** logs[keep], weights[keep], float(relaxed)


def _check(f, m, mechanisms_max):
    if len(f) == 0:
        raise DeckError("no data to fit")
    if not (np.isfinite(f).all() and np.isfinite(m).all()):
        raise DeckError("the data hold NaN or infinite values: refused")
    if len(np.unique(f)) < len(f):
        raise DeckError("a frequency is repeated in the data: refused")
    q = m.imag / m.real
    bad = np.flatnonzero((q < -NEGATIVE_Q) | (m.real <= 0))
    if bad.size:
        k = bad[0]
        raise DeckError(f"the data are not passive: 1/Q = {q[k]:.3g} (Re M = {m.real[k]:.4g}) at {f[k]:.4g} Hz "
                        f"({bad.size} of {len(f)} frequencies): a model of non-negative weights cannot fit them")
    need = 2 * mechanisms_max + 1
    if len(f) < need:
        raise DeckError(f"too few frequencies: {len(f)} give {2 * len(f)} equations for the {need} unknowns of "
                        f"{mechanisms_max} mechanism(s) (at least {need} frequencies); solve more frequencies")


def fit(f, m, mechanisms=None, tolerance=None, max_mechanisms=8, reference_hz=None, units="Pa", label="modulus"):
    """Fit the model to a complex modulus.

    Parameters
    ----------
    f : array_like
        Frequencies, Hz (ascending or not).
    m : array_like of complex
        The complex modulus at f.
    mechanisms : int, optional
        The number of mechanisms N.
    tolerance : float, optional
        Instead of N: the smallest N (1 .. max_mechanisms) whose larger error, the relative modulus
        error or the 1/Q error over the peak 1/Q, is at most this.
    reference_hz : float, optional
        The reference frequency whose modulus is reported (default: the band's geometric centre).

    Returns
    -------
    Fit

    Raises
    ------
    cellkit.deck.DeckError
        For data that are not passive (negative 1/Q), too few, or not finite, and for a tolerance
        no N up to max_mechanisms reaches.
    """
    f = np.asarray(f, dtype=float)
    m = np.asarray(m, dtype=complex)
    order = np.argsort(f)
    f, m = f[order], m[order]
    if (mechanisms is None) == (tolerance is None):
        raise DeckError("give the number of mechanisms or a tolerance, one of them")
    if mechanisms is not None and mechanisms < 1:
        raise DeckError(f"mechanisms {mechanisms}: give 1 or more")
    _check(f, m, mechanisms or 1)
    reference_hz = float(reference_hz or math.sqrt(f[0] * f[-1]))
    counts = [mechanisms] if mechanisms else [n for n in range(1, max_mechanisms + 1) if 2 * n + 1 <= len(f)]
    result = None
    for n in counts:
        fl, w, relaxed = _fit_n(f, m, n)
        fitted = evaluate(f, fl, w, relaxed)
        q, qf = m.imag / m.real, fitted.imag / fitted.real
        result = Fit(relaxation_hz=fl, weights=w, relaxed=relaxed, units=units, reference_hz=reference_hz,
                     label=label, band_hz=(float(f[0]), float(f[-1])),
                     max_modulus_error=float(np.max(np.abs(fitted - m) / np.abs(m))),
                     max_inv_q_error=float(np.max(np.abs(qf - q))), peak_inv_q=float(q.max()), points=len(f))
        if tolerance is not None and max(result.max_modulus_error, result.inv_q_error_of_peak) <= tolerance:
            return result
    if tolerance is not None:
        raise DeckError(f"no fit of up to {counts[-1]} mechanisms reaches {tolerance:g}: with {counts[-1]}, "
                        f"modulus error {result.max_modulus_error:.3g}, 1/Q error {result.inv_q_error_of_peak:.3g} "
                        f"of the peak")
    return result


def fit_run(directory, mechanisms=None, tolerance=None, quantity=None, angle=None, source="fe", band=None,
            program=None, reference_hz=None, max_mechanisms=8):
    """Fit the model to one quantity of a run (see cellkit.response.read_response), over the run's
    frequencies within band (fmin, fmax) when given. Returns (Fit, the Response fitted)."""
    r = read_response(directory, program, quantity, angle, source)
    keep = np.ones(len(r.frequency), bool)
    if band is not None:
        keep = (r.frequency >= band[0] * (1 - 1e-12)) & (r.frequency <= band[1] * (1 + 1e-12))
    f, m = r.frequency[keep], r.modulus[keep]
    result = fit(f, m, mechanisms, tolerance, max_mechanisms, reference_hz, r.units, r.label)
    return result, (f, m)


def csv_text(fits):
    """One row per mechanism of each fit."""
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator="\n")
    w.writerow(["quantity", "units", "mechanism", "relaxation_frequency_hz", "weight", "relaxed_modulus",
                "unrelaxed_modulus", "reference_frequency_hz", "re_modulus_at_reference", "im_modulus_at_reference"])
    for ft in fits:
        d = ft.to_dict()
        for k, mech in enumerate(d["mechanisms"], start=1):
            w.writerow([ft.label, ft.units, k, repr(mech["relaxation_frequency_hz"]), repr(mech["weight"]),
                        repr(d["relaxed_modulus"]), repr(d["unrelaxed_modulus"]), repr(d["reference_frequency_hz"]),
                        repr(d["modulus_at_reference"]["re"]), repr(d["modulus_at_reference"]["im"])])
    return buf.getvalue()


def write_fits(fits, out_stem):
    """Write OUT.json (the fits as a list) and OUT.csv (a row per mechanism), atomically."""
    write_atomic(f"{out_stem}.json", json.dumps([ft.to_dict() for ft in fits], indent=2) + "\n")
    write_atomic(f"{out_stem}.csv", csv_text(fits))
    return f"{out_stem}.json", f"{out_stem}.csv"


def plot_fits(pairs, path):
    """The fit over the data: Re M, 1/Q, and their errors, one column a fit. pairs: [(Fit, (f, m))]."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(3, len(pairs), figsize=(5.2 * len(pairs), 9), squeeze=False, sharex="col")
    for col, (ft, (f, m)) in enumerate(pairs):
        dense = np.logspace(math.log10(f[0]), math.log10(f[-1]), 400)
        md = ft.modulus(dense)
        mf = ft.modulus(f)
        a, b, c = axes[:, col]
        scale = 1e9 if ft.units == "Pa" else 1.0
        unit = "GPa" if ft.units == "Pa" else ft.units
        a.semilogx(f, m.real / scale, "o", ms=3, label="data")
        a.semilogx(dense, md.real / scale, "-", label=f"fit, {ft.mechanisms} mechanism(s)")
        a.set_ylabel(f"Re {ft.label} ({unit})")
        a.legend(fontsize=8)
        b.semilogx(f, m.imag / m.real, "o", ms=3, label="data")
        b.semilogx(dense, md.imag / md.real, "-", label="fit")
        for fl in ft.relaxation_hz:
            b.axvline(fl, color="0.7", lw=0.8, ls=":")
        b.set_ylabel("1/Q")
        b.legend(fontsize=8, title="dotted: relaxation frequencies", title_fontsize=7)
        c.semilogx(f, 100 * np.abs(mf - m) / np.abs(m), "o-", ms=3, label="|M fit - M| / |M|")
        c.semilogx(f, 100 * np.abs(mf.imag / mf.real - m.imag / m.real) / ft.peak_inv_q, "s-", ms=3,
                   label="|1/Q fit - 1/Q| / peak 1/Q")
        c.set_ylabel("error (%)")
        c.set_xlabel("frequency (Hz)")
        c.legend(fontsize=8)
        a.set_title(f"{ft.label}: max errors {100 * ft.max_modulus_error:.2g} % (M), "
                    f"{100 * ft.inv_q_error_of_peak:.2g} % (1/Q)", fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return path


def describe(ft):
    """The lines cellkit viscoelastic prints for one fit."""
    lines = [f"{ft.label}: {ft.mechanisms} mechanism(s) over {ft.band_hz[0]:.4g} .. {ft.band_hz[1]:.4g} Hz "
             f"({ft.points} frequencies)",
             f"  relaxed {ft.relaxed:.6g} {ft.units}, unrelaxed {ft.unrelaxed:.6g} {ft.units}",
             f"  max relative modulus error {ft.max_modulus_error:.3g}; max 1/Q error {ft.max_inv_q_error:.3g} "
             f"({100 * ft.inv_q_error_of_peak:.3g} % of the peak 1/Q {ft.peak_inv_q:.4g})"]
    for k, (fl, w) in enumerate(zip(ft.relaxation_hz, ft.weights), start=1):
        lines.append(f"  mechanism {k}: relaxation frequency {fl:.6g} Hz, weight {w:.6g} {ft.units}")
    return lines


def default_stem(directory):
    return os.path.join(os.fspath(directory), "viscoelastic")


def viscoelastic(run, mechanisms=None, tolerance=None, quantities=(None,), angles=(), source="fe", band=None,
                 program=None, reference_hz=None, output=None, plot=True, max_mechanisms=8):
    """Fit relaxation mechanisms to each quantity of a run and write them.

    Parameters
    ----------
    run : str or os.PathLike
        The run directory.
    mechanisms : int, optional
        The number of mechanisms, or else
    tolerance : float, optional
        the smallest number whose modulus error and 1/Q error (over the peak 1/Q) reach it.
    quantities : sequence
        None for the program's modulus; for anisocell stiffness entries (p11 .. p55), qp, qsv.
    angles : sequence of float
        For qp and qsv: the angles from the vertical, each fitted.
    source : {'fe', 'an'}
        Finite elements or the layered closed form.
    band : (float, float), optional
        Fit the frequencies within it only.
    reference_hz : float, optional
        The reference frequency (default: the band's geometric centre).
    output : str, optional
        The files' stem: STEM.json, STEM.csv and STEM.png (default RUN/viscoelastic).
    plot : bool
        Write STEM.png.

    Returns
    -------
    list of Fit
        One per quantity (and angle), in order.

    Raises
    ------
    cellkit.deck.DeckError
        For data that are not passive or too few, a quantity the run does not hold, an
        unreached tolerance.
    """
    pairs = []
    for q in quantities:
        if q in WAVES and not angles:
            raise DeckError(f"{q}: give the angle from the vertical")
        for a in (angles if q in WAVES else [None]):
            pairs.append(fit_run(run, mechanisms, tolerance, q, a, source, band, program, reference_hz,
                                 max_mechanisms))
    stem = output or default_stem(run)
    write_fits([p[0] for p in pairs], stem)
    if plot:
        plot_fits(pairs, f"{stem}.png")
    return [p[0] for p in pairs]
