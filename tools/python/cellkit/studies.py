"""Sweeps and studies from Python: cellkit.sweep, cellkit.realizations, cellkit.refine and cellkit.rev.

Each runs its cases as the command of the same name does (one directory a
case, Dask's distributed scheduler, restartable) and returns an xarray
Dataset. A failed case does not raise: its values are NaN, and the Dataset's
``cases_json`` attribute gives every case's state and message.
"""

import json
import os

import numpy as np

from .deck import DeckError

__all__ = ["sweep", "realizations", "refine", "rev", "layout"]


def _pairs(values):
    """[(name, list of values)] from a dict or a sequence of pairs; a scalar is one value."""
    if values is None:
        return []
    items = values.items() if isinstance(values, dict) else values
    return [(name, list(np.atleast_1d(v).tolist())) for name, v in items]


def layout(kind, **options):
    """How a sweep or study makes each case's map, as `cellkit matnum` makes it.

    Parameters
    ----------
    kind : {'layers', 'vertical', 'inclusion', 'random', 'field'}
        The layout.
    **options
        start ('half' or 'whole') for layers; radius, grid, centres for inclusion;
        fraction, patch, seed for random; fraction, lengths (metres, one or two),
        covariance, nu, seed for field.

    Returns
    -------
    cellkit.sweeps.Layout
    """
    from .sweeps import Layout
    if kind == "field" and "lengths" in options:
        lengths = np.atleast_1d(options["lengths"]).tolist()
        options["lengths"] = (lengths[0], lengths[-1])
    return Layout(kind, dict(options))


def _run_options(run):
    run.setdefault("progress", False)
    run.setdefault("report", lambda text: None)
    return run


def sweep(program, decks, out, vary=None, zip=None, map=None, layout=None, exe=None, **run):
    """Run one program over decks and a grid of deck values; the finished cases as a Dataset.

    Parameters
    ----------
    program : str
        The program.
    decks : str, os.PathLike or sequence of them
        The deck(s).
    out : str or os.PathLike
        The sweep's directory (results.csv, cases.csv and one directory a case).
    vary : dict or sequence of (name, values), optional
        Deck values (``'cappa(2)'``) or layout options (seed, fraction, ...), each over its
        values; every combination is a case.
    zip : dict or sequence of (name, values), optional
        Values varied together, as one more axis of the grid.
    map : str, optional
        One material map for every case (default: the map beside each deck).
    layout : cellkit.sweeps.Layout or str, optional
        Make each case's map from its own deck (see cellkit.studies.layout).
    exe : str, optional
        The program's executable.
    **run
        workers, scheduler, timeout, shared_dir, threads, max_side, memory, solver, progress
        (default False).

    Returns
    -------
    xarray.Dataset
        read_sweep of out.

    Raises
    ------
    FileNotFoundError
        For a deck or map that does not exist.
    cellkit.deck.DeckError
        For a sweep that cannot be set up.
    """
    from .frames import read_sweep
    from .sweeps import Layout, sweep as run_sweep
    if isinstance(decks, (str, os.PathLike)):
        decks = [decks]
    decks = [os.fspath(d) for d in decks]
    for d in decks:
        if not os.path.isfile(d):
            raise FileNotFoundError(2, "no such deck", d)
    if isinstance(layout, str):
        layout = Layout(layout, {})
    run_sweep(program, decks, os.fspath(out), vary=_pairs(vary), map_file=map, layout=layout, exe=exe,
              zipped=_pairs(zip), **_run_options(run))
    return read_sweep(out)


def _coords(ds, name, values, units, long_name):
    ds.coords[name] = (name, np.asarray(values), {"units": units, "long_name": long_name})


def realizations(program, deck, out, n, fraction, length, covariance="exponential", nu=0.5, seed=1,
                 percentiles=(5, 95), exe=None, plots=True, **run):
    """Run one deck on n random-field maps; the realizations and their statistics as a Dataset.

    Parameters
    ----------
    program : str
        The program.
    deck : str or os.PathLike
        The deck (its nx, ny and lado fix the mesh).
    out : str or os.PathLike
        The study's directory (summary.csv, convergence.csv, plots/, one directory a seed).
    n : int
        The number of realizations, seeds seed .. seed + n - 1.
    fraction : float
        The fraction of the elements made of material 2.
    length : float or (float, float)
        The correlation length in metres, or the lengths along x and y.
    covariance : {'exponential', 'gaussian', 'vonkarman'}
    nu : float
        The von Kármán exponent.
    seed : int
        The first seed.
    percentiles : sequence of float
        Percentiles of the velocity and 1/Q over the realizations.
    exe : str, optional
        The program's executable.
    plots : bool
        Draw plots/realizations.png and plots/convergence.png.
    **run
        As for sweep.

    Returns
    -------
    xarray.Dataset
        Over ``realization`` (the seeds of the finished ones) and ``frequency_hz``:
        velocity_fe_m_s and inv_q_fe of each; over ``frequency_hz``: velocity_mean,
        velocity_std, velocity_p5, ... and the same for inv_q. attrs: program, cases_json.

    Raises
    ------
    cellkit.deck.DeckError
        When no realization finished.
    """
    import xarray as xr
    from .realization_study import realizations as run_study
    lengths = np.atleast_1d(length).tolist()
    field = dict(fraction=fraction, lengths=(lengths[0], lengths[-1]), covariance=covariance, nu=nu,
                 seed=seed, program=program)
    r = run_study(program, os.fspath(deck), os.fspath(out), n, field, seed, tuple(percentiles), exe=exe,
                  plots=plots, **_run_options(run))
    if "error" in r:
        raise DeckError(f"{out}: {r['error']}")
    ds = xr.Dataset()
    _coords(ds, "frequency_hz", r["frequency"], "Hz", "frequency")
    _coords(ds, "realization", [int(name.split("=")[1]) for name in r["names"]], "1", "seed of the map")
    units = {"velocity": ("m/s", "phase velocity"), "inv_q": ("1", "1/Q")}
    for q, values in r["data"].items():
        u, ln = units[q]
        var = "velocity_fe_m_s" if q == "velocity" else "inv_q_fe"
        ds[var] = (("realization", "frequency_hz"), values, {"units": u, "long_name": f"{ln}, finite elements"})
        for stat, arr in r["stats"][q].items():
            what = {"mean": "mean", "std": "sample standard deviation"}.get(stat, f"percentile {stat[1:]}")
            ds[f"{q}_{stat}"] = ("frequency_hz", arr, {"units": u, "long_name": f"{ln}: {what} over the realizations"})
    ds.attrs.update(program=program, cases_json=_cases_json(r["outcomes"]))
    return ds


def refine(program, deck, out, sizes, layout=None, exe=None, plots=True, **run):
    """Run one sample on meshes of several sizes; the differences and orders of convergence.

    Parameters
    ----------
    program : str
        The program.
    deck : str or os.PathLike
        The deck of the sample.
    out : str or os.PathLike
        The study's directory (refine.csv, refine_frequencies.csv, plots/refine.png).
    sizes : sequence of int
        Elements along the side that fixes h (ny; compcell and anisocell: nx).
    layout : cellkit.sweeps.Layout, optional
        The map of every size (default: layers).
    exe : str, optional
        The program's executable.
    plots : bool
        Draw plots/refine.png.
    **run
        As for sweep.

    Returns
    -------
    xarray.Dataset
        Over ``n`` (the sizes, coarsest first, with ``h`` in metres along it): the largest
        differences to the finest mesh and to the layered reference (fractions of the
        peak), their observed orders and ``asymptotic`` (1 where the orders are near 2 and
        near the previous mesh's); over (``n``, ``frequency_hz``): inv_q_minus_finest
        and velocity_minus_finest_m_s; over ``frequency_hz``: the Richardson orders of the
        three finest meshes (with three sizes or more). The attribute ``caveats`` (JSON)
        names why the sequence is not yet in its asymptotic range (empty: it is).

    Raises
    ------
    cellkit.deck.DeckError
        When a mesh failed or the sizes do not fit the deck.
    """
    import xarray as xr
    from .refine_study import refine as run_study
    r = run_study(program, os.fspath(deck), os.fspath(out), list(sizes), layout, exe=exe, plots=plots,
                  **_run_options(run))
    if "error" in r:
        raise DeckError(f"{out}: {r['error']}")
    ds = xr.Dataset()
    _coords(ds, "n", r["sizes"], "1", "elements along the side that fixes h")
    ds.coords["h"] = ("n", np.asarray(r["hs"]), {"units": "m", "long_name": "element size"})
    names = {"to_finest": "largest difference to the finest mesh, over the frequencies, relative to its peak",
             "to_reference": "largest difference to the layered reference, relative to its peak",
             "richardson_order": "observed order of convergence (Richardson, three meshes)",
             "reference_order": "observed order of the error against the reference (two meshes)"}
    for key in r["rows"][0]:
        if key in ("n", "h"):
            continue
        if key == "asymptotic":
            ds[key] = ("n", np.array([row[key] for row in r["rows"]], dtype=float),
                       {"units": "1", "long_name": "observed orders near 2 and near the previous mesh's: 1 yes, "
                                                   "0 no, NaN without orders"})
            continue
        what = "1/Q" if key.startswith("inv_q") else "velocity"
        suffix = key.split("_", 2)[-1] if what == "1/Q" else key.split("_", 1)[1]
        ds[key] = ("n", np.array([row[key] for row in r["rows"]], dtype=float),
                   {"units": "1", "long_name": f"{what}: {names.get(suffix, suffix)}"})
    freq = np.array([pf["frequency_hz"] for pf in r["per_freq"]])
    _coords(ds, "frequency_hz", freq, "Hz", "frequency")
    for q, unit, var in (("inv_q", "1", "inv_q_minus_finest"), ("velocity", "m/s", "velocity_minus_finest_m_s")):
        grid = np.zeros((len(r["sizes"]), len(freq)))  # the finest mesh differs from itself by 0
        for i, s in enumerate(r["sizes"][:-1]):
            grid[i] = [pf[f"{q}_n{s}_minus_finest"] for pf in r["per_freq"]]
        ds[var] = (("n", "frequency_hz"), grid,
                   {"units": unit, "long_name": f"{'1/Q' if q == 'inv_q' else 'velocity'} minus the finest mesh's"})
        if len(r["sizes"]) >= 3:
            ds[f"{q}_order"] = ("frequency_hz", np.array([pf[f"{q}_order"] for pf in r["per_freq"]]),
                                {"units": "1", "long_name": "Richardson order of the three finest meshes"})
    ds.attrs.update(program=program, cases_json=_cases_json(r["outcomes"]), notes=json.dumps(r["notes"]),
                    caveats=json.dumps(r["caveats"]))
    return ds


def rev(deck, out, sizes, fraction, length, seeds=3, boundaries=None, covariance="exponential", nu=0.5, seed=1,
        frequency=None, angle=45.0, exe=None, plots=True, **run):
    """Run anisocell's boundary modes on random samples of growing size (the representative volume).

    Parameters
    ----------
    deck : str or os.PathLike
        The anisocell deck: its element size lado/nx and its aspect ratio stay, its two materials
        make the medium.
    out : str or os.PathLike
        The study's directory (rev.csv, rev_seeds.csv, rev_bounds.csv, plots/rev.png, one directory
        a case).
    sizes : sequence of int
        Elements along x of the samples (two or more; ny scales with them).
    fraction : float
        The fraction of the elements made of material 2.
    length : float or (float, float)
        The correlation length in metres, or the lengths along x and y.
    seeds : int or sequence of int
        Seeds a size (seed, seed + 1, ...): one count, or one a size.
    boundaries : sequence of str, optional
        The modes of anisocell's --boundary (default traction, periodic, kinematic).
    covariance : {'exponential', 'gaussian', 'vonkarman'}
    nu : float
        The von Kármán exponent.
    seed : int
        The first seed.
    frequency : float, optional
        The frequency of the figure: the solved one nearest in log f (default the middle one).
    angle : float
        The angle from the vertical (degrees) of the qP and qSV velocity and 1/Q.
    exe : str, optional
        anisocell's executable.
    plots : bool
        Draw plots/rev.png.
    **run
        As for sweep, and overwrite.

    Returns
    -------
    xarray.Dataset
        Over (``boundary``, ``n``, ``seed``, ``frequency_hz``), with ``side_m`` along ``n``: every
        sample's re_p11_pa, im_p11_pa, ... re_p55_pa, im_p55_pa, qp_velocity_m_s, qp_inv_q,
        qsv_velocity_m_s, qsv_inv_q (NaN where a size has fewer seeds or a case failed); over
        (``boundary``, ``n``, ``frequency_hz``) their ``_mean``, ``_std``, ``_min`` and ``_max``
        over the seeds; over (``n``, ``seed``, ``end``) kinematic_minus_periodic and
        periodic_minus_traction, the smallest eigenvalue of the difference of the real stiffness
        over the largest of the second, at the first and the last frequency. attrs: program,
        angle_deg, plotted_frequency_hz, cases_json, notes.

    Raises
    ------
    cellkit.deck.DeckError
        For sizes, seeds or modes that do not fit, or when no sample finished.
    """
    import xarray as xr
    from .rev_study import QUANTITIES, STATISTICS, rev as run_study
    lengths = np.atleast_1d(length).tolist()
    field = dict(fraction=fraction, lengths=(lengths[0], lengths[-1]), covariance=covariance, nu=nu)
    r = run_study(os.fspath(deck), os.fspath(out), list(sizes), field, seeds, boundaries, seed, frequency, angle,
                  exe=exe, plots=plots, **_run_options(run))
    if "error" in r:
        raise DeckError(f"{out}: {r['error']}")
    modes, ns = r["boundaries"], r["sizes"]
    seed_list = sorted({sm["seed"] for sm in r["samples"]})
    freq = r["frequency"]
    ds = xr.Dataset()
    _coords(ds, "boundary", modes, "1", "anisocell --boundary")
    _coords(ds, "n", ns, "1", "elements along x")
    _coords(ds, "seed", seed_list, "1", "seed of the map")
    _coords(ds, "frequency_hz", freq, "Hz", "frequency")
    side = {sm["n"]: sm["side_m"] for sm in r["samples"]}
    ds.coords["side_m"] = ("n", np.array([side.get(n, np.nan) for n in ns]), {"units": "m", "long_name": "sample side"})
    for key, _, _, unit, label in QUANTITIES:
        grid = np.full((len(modes), len(ns), len(seed_list), len(freq)), np.nan)
        for sm in r["samples"]:
            grid[modes.index(sm["boundary"]), ns.index(sm["n"]), seed_list.index(sm["seed"])] = sm["values"][key]
        ds[key] = (("boundary", "n", "seed", "frequency_hz"), grid, {"units": unit, "long_name": label})
        for st in STATISTICS:
            g = np.full((len(modes), len(ns), len(freq)), np.nan)
            for (b, n), s in r["stats"].items():
                g[modes.index(b), ns.index(n)] = s[key][st]
            ds[f"{key}_{st}"] = (("boundary", "n", "frequency_hz"), g,
                                 {"units": unit, "long_name": f"{label}: {st} over the seeds"})
    if r["bounds"]:
        ds.coords["end"] = ("end", ["first", "last"], {"long_name": "end of the band"})
        for upper, lower in r["pairs"]:
            key = f"{upper}_minus_{lower}"
            g = np.full((len(ns), len(seed_list), 2), np.nan)
            for row in r["bounds"]:
                g[ns.index(row["n"]), seed_list.index(row["seed"]), 0 if row["end"] == "first" else 1] = row[key]
            ds[key] = (("n", "seed", "end"), g,
                       {"units": "1", "long_name": f"smallest eigenvalue of Re C {upper} - Re C {lower} over the "
                                                   f"largest of Re C {lower}"})
    ds.attrs.update(program="anisocell", angle_deg=r["angle"], plotted_frequency_hz=float(freq[r["plotted"]]),
                    cases_json=_cases_json(r["outcomes"]), notes=json.dumps(r["notes"]))
    return ds


def _cases_json(outcomes):
    return json.dumps([dict(case=o.case.name, state=o.state, exit_code=o.code, message=o.message)
                       for o in outcomes])
