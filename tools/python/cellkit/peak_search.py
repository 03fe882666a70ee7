"""The attenuation peak of a deck's band, found with few frequencies solved.

The search: a coarse grid, log-spaced over the deck's band (fmin .. fmax),
solved in one run; then rounds of refinement around the largest 1/Q solved
so far. Each round fits a parabola in log10 f through that point and its two
neighbours, takes its vertex as the estimate of the peak, and solves two
frequencies at the vertex ± a third of the smaller neighbouring spacing (one
run of a deck with fmin, fmax at those two and nfreq = 2), so the spacing
around the peak shrinks about threefold a round. It stops when two
successive estimates agree to the tolerance in frequency and in 1/Q
(converged), when the largest 1/Q of the coarse grid is round-off (at most
1e-10, cellkit.roundoff's rule: no attenuation), when the largest 1/Q solved is at an end of the band (the peak
lies there or beyond: nothing to refine), or when the budget of solves is
spent. The steepest dispersion is then refined alike, on the slope
|dv/d log10 f| between neighbouring solved frequencies (v the velocity, or
Re M without one), from the frequencies already solved.

Every run is a run of cellkit's runner, in DIR/solves/NN; DIR itself holds
every table of the program with the rows of every solved frequency in
ascending order, each row as the program wrote it (byte for byte), with the
deck, the map, the parameter maps of the first run, peak.json (the result,
every solved frequency, the estimate after each round) and peak.png.
"""

import json
import math
import os
import shutil
from dataclasses import asdict, dataclass, field

import numpy as np

from . import roundoff
from .deck import DeckError, parse_deck
from .files import write_atomic
from .program_table import program as program_record
from .response import check_quantity, quantity_label, read_response
from .runner import RunFailed, _text_of, choose_program, execute

__all__ = ["peak", "PeakResult", "merge_tables", "grid_peak", "GridPeak"]

ROUND_OFF = roundoff.RELATIVE   # a largest 1/Q up to this is round-off (as cellkit plot draws it): there is no peak


@dataclass
class PeakResult:
    """The outcome of a peak search.

    frequency_hz, inv_q: the peak's estimate; dispersion_frequency_hz: where the velocity (or,
    without one, Re M) changes fastest in log f; solves: the frequencies solved in all,
    peak_solves those when the 1/Q search stopped; reason, dispersion_reason: why each search
    stopped; edge: 'low' or 'high' when the largest 1/Q lies at that end of the band, else None;
    frequencies: every solved frequency, ascending.
    """
    frequency_hz: float
    inv_q: float
    dispersion_frequency_hz: float
    solves: int
    reason: str
    edge: object
    converged: bool
    quantity: str
    program: str
    directory: str
    tolerance: float
    band_hz: tuple
    frequencies: list = field(default_factory=list)
    estimates: list = field(default_factory=list)   # (frequency, 1/Q) after each round
    coarse_frequencies: list = field(default_factory=list)
    query: tuple = (None, None, "fe")                 # (quantity, angle, source) as read_response takes them
    peak_solves: int = 0                             # the frequencies solved when the 1/Q search stopped
    dispersion_reason: str = ""

    def to_dict(self):
        return asdict(self)


def _vertex(x, y, k):
    """The vertex (x, y) of the parabola through points k - 1, k, k + 1."""
    x0, x1, x2 = x[k - 1:k + 2]
    y0, y1, y2 = y[k - 1:k + 2]
    d0, d2 = (y1 - y0) / (x1 - x0), (y2 - y1) / (x2 - x1)
    a = (d2 - d0) / (x2 - x0)
    if a >= 0:  # no maximum between them: keep the point itself
        return x1, y1
    b = d0 - a * (x0 + x1)
    xv = min(max(-b / (2 * a), x0), x2)
    return xv, y1 + (xv - x1) * (d0 + a * (xv - x0))  # the parabola's value at xv


@dataclass(frozen=True)
class GridPeak:
    """The 1/Q peak of a curve on the frequencies run.

    grid_inv_q, grid_frequency_hz: the largest value and its frequency; inv_q, frequency_hz: the
    vertex of the parabola in log10 f through it and its two neighbours (the three largest points
    of a curve with one peak), the grid's values where there is no such vertex; at_end: the largest
    value lies at the first or last frequency, so the peak may lie beyond and both are bounds;
    zero: 1/Q is zero within round-off everywhere (all four NaN: there is no peak).
    """
    grid_inv_q: float
    grid_frequency_hz: float
    inv_q: float
    frequency_hz: float
    at_end: bool
    zero: bool


def grid_peak(frequency, inv_q):
    """The peak 1/Q of a curve, interpolated between the frequencies run.

    Parameters
    ----------
    frequency : array_like
        The frequencies (Hz), ascending.
    inv_q : array_like
        1/Q at them (NaN left out).

    Returns
    -------
    GridPeak
    """
    f = np.asarray(frequency, dtype=float)
    q = np.asarray(inv_q, dtype=float)
    keep = np.isfinite(q) & (f > 0)
    f, q = f[keep], q[keep]
    nan = math.nan
    if not q.size:
        return GridPeak(nan, nan, nan, nan, False, False)
    if roundoff.is_zero(q):
        return GridPeak(nan, nan, nan, nan, False, True)
    k = int(np.argmax(q))
    at_end = q.size > 1 and k in (0, q.size - 1)
    qk, fk = float(q[k]), float(f[k])
    if at_end or q.size < 3:
        return GridPeak(qk, fk, qk, fk, at_end, False)
    xv, yv = _vertex(np.log10(f), q, k)
    return GridPeak(qk, fk, float(yv), float(10 ** xv), False, False)


def merge_tables(program, sources, out):
    """Write into out every table of the program that the source directories hold, the rows of all
    of them in ascending frequency (a stable sort: the rows of one frequency stay in their order),
    each row's bytes as the program wrote them; a frequency repeated in a later source is left out.
    Returns the files written."""
    written = []
    for table in program_record(program).tables:
        header, rows, seen = None, [], set()
        for src in sources:
            path = os.path.join(src, table.file)
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                lines = [ln for ln in f.read().split(b"\n") if ln.strip()]
            if lines and lines[0].lstrip().startswith(b"Frequency"):
                header = header or lines[0]
                lines = lines[1:]
            fresh = {}
            for ln in lines:
                freq = float(ln.split()[0])
                if freq not in seen:
                    fresh.setdefault(freq, []).append(ln)
            seen.update(fresh)
            rows += [(freq, ln) for freq, group in fresh.items() for ln in group]
        if header is None and not rows:
            continue
        rows.sort(key=lambda r: r[0])
        body = ([header] if header is not None else []) + [ln for _, ln in rows]
        write_atomic(os.path.join(out, table.file), (b"\n".join(body) + b"\n").decode("ascii"), encoding="ascii")
        written.append(table.file)
    return written


def peak(deck, out, program=None, map=None, quantity=None, angle=None, source="fe", tolerance=1e-3,
         coarse=9, max_solves=40, exe=None, timeout=None, progress=False, options=(), plot=True):
    """Find the frequency and value of the largest 1/Q in the deck's band.

    Parameters
    ----------
    deck : str or os.PathLike
        The deck (a path, or its text with ``map`` given); its fmin and fmax are the band.
    out : str or os.PathLike
        The directory written: the merged tables, peak.json, and the runs in ``solves/``.
    program : str, optional
        As cellkit run chooses it.
    map : str, os.PathLike or numpy.ndarray, optional
        The material map (default: the one beside the deck).
    quantity, angle, source :
        The response searched (see cellkit.response.read_response): the program's modulus, an
        anisocell stiffness entry, or qp / qsv at an angle; fe or an.
    tolerance : float
        Relative tolerance in frequency and in 1/Q (default 1e-3).
    coarse : int
        Frequencies of the coarse grid (at least 3).
    max_solves : int
        The most frequencies solved in all.
    exe, timeout, progress, options :
        As for cellkit.runner.execute.
    plot : bool
        Write DIR/peak.png: 1/Q at every solved frequency, the coarse grid and the refinement
        apart, and the estimate.

    Returns
    -------
    PeakResult

    Raises
    ------
    cellkit.deck.DeckError
        For a deck, quantity or option that cannot be used.
    cellkit.RunFailed
        When a run ends without the program's completion code.
    """
    if coarse < 3:
        raise DeckError("the coarse grid needs at least 3 frequencies")
    if not 0 < tolerance < 1:
        raise DeckError(f"tolerance {tolerance!r}: give a number between 0 and 1")
    if max_solves < coarse:
        raise DeckError(f"max_solves {max_solves} is below the coarse grid's {coarse} frequencies")
    text, path = _text_of(deck, "deck")
    parsed = parse_deck(text, program, source=path or "deck")
    program = choose_program(parsed, path, program)
    rec = program_record(program)
    check_quantity(program, quantity, angle, source)
    if map is None:
        if path is None:
            raise DeckError("give the map: the deck is text")
        map = os.path.join(os.path.dirname(os.path.abspath(path)), rec.map_file)
    lo, hi = float(parsed["fmin"]), float(parsed["fmax"])
    if not 0 < lo < hi:
        raise DeckError(f"the band fmin {lo:g} .. fmax {hi:g} Hz: give 0 < fmin < fmax")
    out = os.path.abspath(os.fspath(out))
    solves_dir = os.path.join(out, "solves")
    shutil.rmtree(solves_dir, ignore_errors=True)  # an earlier search's runs are not this one's
    os.makedirs(solves_dir)
    runs = []
    points = {}   # frequency -> (1/Q, velocity or Re M)

    def solve(fmin, fmax, n):
        d = os.path.join(solves_dir, f"{len(runs):02d}")
        record, _ = execute(parsed.with_values({"fmin": fmin, "fmax": fmax, "nfreq": n}).text(), map, program,
                            d, exe, timeout, progress, options)
        if not record["complete"]:
            raise RunFailed(f"{program} ended with exit code {record['exit_code']} ({record['meaning']}) in {d}: "
                            f"{record['message']}", record)
        runs.append(d)
        r = read_response(d, program, quantity, angle, source)
        v = r.velocity if r.velocity is not None else r.modulus.real
        for f, q, vv in zip(r.frequency, r.inv_q, v):
            points.setdefault(float(f), (float(q), float(vv)))

    solve(lo, hi, coarse)
    coarse_frequencies = sorted(points)
    q_top = max(q for q, _ in points.values())
    if not roundoff.significant(q_top):
        estimates, edge, converged = [(math.nan, float(q_top))], None, False
        reason = (f"1/Q is at most {q_top:.3g} at every frequency of the coarse grid: no attenuation above "
                  f"round-off ({ROUND_OFF:g}), no peak to refine")
    else:
        estimates, reason, edge = _refine(points, _inv_q_profile, solve, tolerance, max_solves, "1/Q")
        converged = edge is None and reason.startswith("two successive")
    peak_solves = len(points)
    spread = np.ptp([v for _, v in points.values()])
    if math.isfinite(estimates[-1][0]) and roundoff.significant(spread, max(abs(v) for _, v in points.values())):
        dispersion, dispersion_reason, _ = _refine(points, _slope_profile, solve, tolerance, max_solves,
                                                   "steepest dispersion")
        dispersion_hz = dispersion[-1][0]
    else:
        dispersion_hz, dispersion_reason = math.nan, "no dispersion above round-off, or no peak"

    f = np.array(sorted(points))
    fpk, qpk = estimates[-1]
    result = PeakResult(frequency_hz=fpk, inv_q=qpk, dispersion_frequency_hz=float(dispersion_hz),
                        solves=len(points), reason=reason, edge=edge, converged=converged,
                        quantity=quantity_label(program, quantity, angle, source), program=program,
                        directory=out, tolerance=tolerance, band_hz=(lo, hi), frequencies=[float(t) for t in f],
                        estimates=estimates, coarse_frequencies=coarse_frequencies,
                        query=(quantity, angle, source), peak_solves=peak_solves,
                        dispersion_reason=dispersion_reason)
    _write_directory(result, parsed, runs, rec, plot)
    return result


def _inv_q_profile(points):
    """(log10 f, 1/Q) at the solved frequencies."""
    f = np.array(sorted(points))
    return np.log10(f), np.array([points[v][0] for v in f])


def _slope_profile(points):
    """(log10 f, |d v / d log10 f|) between neighbouring solved frequencies, v the velocity (or Re M)."""
    f = np.array(sorted(points))
    x, v = np.log10(f), np.array([points[t][1] for t in f])
    return 0.5 * (x[1:] + x[:-1]), np.abs(np.diff(v) / np.diff(x))


def _refine(points, profile, solve, tolerance, max_solves, what):
    """Refine the largest value of profile(points) by parabolas in log f, two solves a round.

    Returns (estimates [(frequency, value)], why it stopped, 'low' / 'high' for a largest value at an
    end of the band, else None).
    """
    estimates = []
    while True:
        x, y = profile(points)
        k = int(np.argmax(y))
        if k in (0, len(x) - 1):
            edge = "low" if k == 0 else "high"
            estimates.append((float(10 ** x[k]), float(y[k])))
            return estimates, (f"the largest {what} solved lies at the {edge} end of the band "
                               f"({10 ** x[k]:.6g} Hz): the peak is there or beyond it"), edge
        xv, yv = _vertex(x, y, k)
        estimates.append((float(10 ** xv), float(yv)))
        if len(estimates) > 1:
            (f0, y0), (f1, y1) = estimates[-2:]
            if abs(f1 / f0 - 1) <= tolerance and abs(y1 / y0 - 1) <= tolerance:
                return estimates, (f"two successive estimates agree within {tolerance:g} in frequency and in "
                                   f"{what}"), None
        if len(points) + 2 > max_solves:
            return estimates, (f"the budget of {max_solves} solves is spent before the estimates of the {what} "
                               f"agreed within {tolerance:g}"), None
        d = min(x[k] - x[k - 1], x[k + 1] - x[k]) / 3
        a, b = max(xv - d, x[k - 1] + d / 4), min(xv + d, x[k + 1] - d / 4)
        if not a < b or 10 ** a in points or 10 ** b in points:
            return estimates, (f"the solved frequencies around the {what} are as close as the deck's numbers can "
                               f"place them"), None
        solve(10 ** a, 10 ** b, 2)


def plot_peak(result, path):
    """1/Q at every solved frequency, the coarse grid apart from the refinement, the estimate and the
    steepest dispersion."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter
    r = read_response(result.directory, result.program, *result.query)
    coarse = np.isin(r.frequency, result.coarse_frequencies)
    inv_q, zero = roundoff.hidden(r.inv_q)   # no peak drawn in round-off
    fig, (a, b) = plt.subplots(1, 2, figsize=(12, 4), layout="constrained")
    for ax in (a, b):
        ax.semilogx(r.frequency, inv_q, "-", color="0.75", lw=0.8)
        ax.semilogx(r.frequency[coarse], inv_q[coarse], "o", ms=5, label="coarse grid")
        ax.semilogx(r.frequency[~coarse], inv_q[~coarse], "x", ms=6, label="refinement")
        if np.isfinite(result.frequency_hz):
            ax.semilogx([result.frequency_hz], [result.inv_q], "*", ms=11, color="C3",
                        label=f"peak: {result.inv_q:.5g} at {result.frequency_hz:.5g} Hz")
        if np.isfinite(result.dispersion_frequency_hz):
            ax.axvline(result.dispersion_frequency_hz, color="0.4", ls="--", lw=0.8,
                       label=f"steepest dispersion: {result.dispersion_frequency_hz:.5g} Hz")
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel("1/Q")
    a.set_title(f"{result.program} {result.quantity}: {result.solves} frequencies solved", fontsize=10)
    b.legend(*a.get_legend_handles_labels(), loc="upper left", bbox_to_anchor=(1.03, 1.0), fontsize=8,
             borderaxespad=0.0)   # beside the data, never over it
    if zero:
        for ax in (a, b):
            ax.set_ylim(-1, 1)
            roundoff.say_zero(ax, roundoff.zero_note("1/Q") + "\nno peak")
    near = ~coarse | np.isclose(r.frequency, result.frequency_hz, rtol=0.3)
    if near.sum() >= 2 and not zero:
        lo, hi = r.frequency[near].min(), r.frequency[near].max()
        b.set_xlim(lo / 1.02, hi * 1.02)
        top = r.inv_q[near]
        b.set_ylim(top.min() - 0.1 * np.ptp(top) - 1e-12, top.max() + 0.1 * np.ptp(top) + 1e-12)
        from matplotlib.ticker import FixedLocator, NullLocator
        b.xaxis.set_major_locator(FixedLocator(np.geomspace(lo, hi, 5)))   # labels within the zoom, not decades
        b.xaxis.set_minor_locator(NullLocator())
        b.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:.4g}"))
    b.set_title("around the peak" if not zero else "no peak to zoom on", fontsize=10)
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return path


def _write_directory(result, parsed, runs, rec, plot):
    out = result.directory
    merge_tables(result.program, runs, out)
    write_atomic(os.path.join(out, "deck"), parsed.text())
    first = runs[0]
    for name in [rec.map_file] + [m.file for m in rec.parameter_maps]:
        if os.path.exists(os.path.join(first, name)):
            shutil.copyfile(os.path.join(first, name), os.path.join(out, name))
    data = result.to_dict()
    data["runs"] = [os.path.relpath(r, out) for r in runs]
    write_atomic(os.path.join(out, "peak.json"), json.dumps(data, indent=2) + "\n")
    if plot:
        plot_peak(result, os.path.join(out, "peak.png"))


def describe(result):
    """The lines cellkit peak prints."""
    lines = [f"{result.program} {result.quantity}: 1/Q peak {result.inv_q:.6g} at {result.frequency_hz:.6g} Hz"
             + (f" (at the {result.edge} end of the band)" if result.edge else ""),
             f"{result.peak_solves} frequencies solved for it; stopped: {result.reason}",
             f"steepest velocity dispersion at {result.dispersion_frequency_hz:.6g} Hz; stopped: "
             f"{result.dispersion_reason}",
             f"{result.solves} frequencies solved in all",
             f"tables of every solved frequency, ascending, in {result.directory}"]
    return lines
