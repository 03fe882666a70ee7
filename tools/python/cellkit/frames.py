"""Runs, maps and sweeps as pandas and xarray objects, for notebooks.

read_run: one row per frequency (the index, ``frequency_hz``), the columns of
curve_columns (the unit in each name, finite elements beside the layered
reference, both inverse quality factors as 1/Q; for anisocell also the fitted
stiffness and the fit's checks), and the run's record in ``attrs``.
read_angles: anisocell's velocities and 1/Q over (frequency, angle).
read_maps: every element map of a run in one Dataset over (y, x), bottom row
first, with the pressure maps over (frequency, y, x).
read_sweep: the finished cases of a sweep as one Dataset whose dimensions are
the varied values and the frequency.

Every variable and coordinate of a Dataset carries CF ``units`` and
``long_name``.
"""

import csv
import json
import os
import re

import numpy as np

from .deck import DeckError
from .program_table import program as program_record
from .provenance import read_record
from .results import (column_long_names, column_units, curve_arrays, curve_columns, open_run, read_table,
                      to_grid)

__all__ = ["read_run", "read_angles", "read_maps", "read_map_files", "read_sweep", "to_netcdf",
           "safe_name"]

ANISOCELL_EXTRA = ("stiffness.freq", "fit.freq")  # per-frequency tables read_run adds for anisocell


def _run_columns(run):
    """(columns {name: array}, units, long names) of a run's rows, one per frequency."""
    program = run.program
    cols = dict(zip(curve_columns(program), curve_arrays(run.curves())))
    units, names = column_units(program), column_long_names(program)
    if program == "anisocell":
        n = len(cols["frequency_hz"])
        rec = program_record(program)
        extra = {file: run.table(file) for file in ANISOCELL_EXTRA}
        run.same_frequencies(dict(extra, **{"p33.freq": run.table("p33.freq")}))
        for file, rows in extra.items():
            for k, c in enumerate(rec.table(file).columns[1:], start=1):
                name = f"{c.name}_pa" if c.units == "Pa" else c.name
                cols[name] = rows[:n, k] if rows.size else np.zeros(0)
                units[name], names[name] = c.units, c.long_name
    return cols, units, names


def _trust(run, frequency, inv_q):
    """(attrs, extra columns, units, long names): where the references hold and how well the mesh
    resolves the pressure diffusion, for read_run."""
    from .resolution import MIN_ELEMENTS, diffusion_elements, resolution_record
    a = run.assessment()
    attrs = {"reference_withheld": a.withheld, "reference_notes": list(a.notes)}
    cols, units, names = {}, {}, {}
    lim = a.limits
    if lim is not None:
        attrs["limits"] = {
            "relaxed_pa": lim.relaxed, "unrelaxed_pa": lim.unrelaxed, "density_kg_m3": lim.density,
            "relaxed_velocity_m_s": lim.velocity(lim.relaxed), "unrelaxed_velocity_m_s": lim.velocity(lim.unrelaxed),
            "relaxed_withheld": lim.relaxed_reason, "unrelaxed_withheld": lim.unrelaxed_reason,
            "unrelaxed_lower_pa": lim.lower, "unrelaxed_upper_pa": lim.upper}
    else:
        attrs["limits"] = None
    if a.deck is not None and a.grid is not None and run.h:
        present = sorted(int(k) for k in np.unique(a.grid))
        attrs["resolution"] = resolution_record(a.deck, run.h, present, frequency, inv_q)
        per = diffusion_elements(a.deck, run.h, frequency, present)
        cols["diffusion_elements"] = np.minimum.reduce(list(per.values()))
        units["diffusion_elements"] = "1"
        names["diffusion_elements"] = ("fluid-pressure diffusion length over the element size, the smallest of the "
                                       f"map's materials (below {MIN_ELEMENTS:g}: not resolved)")
    else:
        attrs["resolution"] = None
    return attrs, cols, units, names


def read_run(directory, program=None, deck=None):
    """The result tables of a run as a pandas DataFrame, one row per frequency.

    Parameters
    ----------
    directory : str or os.PathLike
        The run directory.
    program : str, optional
        The program whose tables to read (default: recognised from the tables).
    deck : str, optional
        The run's deck, for the element size (default: ``DIR/deck`` or the only ``DIR/*.deck``).

    Returns
    -------
    pandas.DataFrame
        Index ``frequency_hz``; columns velocity_fe_m_s, velocity_an_m_s, inv_q_fe,
        inv_q_an, re_p33_fe_pa (p55 for shearcell and satcell), ... For anisocell the
        curves are the qP wave along the vertical and p33, followed by the fitted
        stiffness (re_p11_fit_pa, im_p11_fit_pa, ..., im_p55_fit_pa), fit_residual,
        reciprocity_gap and passivity. Then ``diffusion_elements``: the fluid-pressure
        diffusion length over the element size, the smallest of the map's materials
        (cellkit.resolution; absent without deck and map). The layered reference's
        columns (``*_an*``) are NaN where the map is not the stack it describes
        (cellkit.applicability). ``attrs``: program, directory, h_m (None without a
        deck), units and long_names ({column: text}, the index included), record
        (run.json, None for a run cellkit did not start), reference_withheld (why the
        reference columns are NaN; None when they hold), reference_notes, limits (the
        map's relaxed and unrelaxed moduli and velocities, NaN where they do not hold
        for every arrangement, with the reasons) and resolution (per material the
        diffusivity and L_d/h at each frequency, the frequencies below the threshold).

    Raises
    ------
    FileNotFoundError
        For a directory that does not exist.
    cellkit.deck.DeckError
        For a directory that holds no run (a sweep's directory: use read_sweep), and as
        cellkit.results.DamagedTable for a table not as the program writes it (a row cut short
        or of another width, a value that is no finite number, frequencies out of order or
        differing between the tables), naming the file and the line.

    See Also
    --------
    read_angles : anisocell's velocities over (frequency, angle).
    to_netcdf : the frame as a netCDF file.

    Examples
    --------
    >>> df = cellkit.read_run("runs/compression")               # doctest: +SKIP
    >>> df["inv_q_fe"].idxmax()                                 # doctest: +SKIP
    100.0
    """
    import pandas as pd
    run = open_run(directory, program, deck)
    cols, units, names = _run_columns(run)
    trust, extra, more_units, more_names = _trust(run, cols["frequency_hz"], cols["inv_q_fe"])
    cols.update(extra)
    units.update(more_units)
    names.update(more_names)
    df = pd.DataFrame(cols).set_index("frequency_hz")
    df.attrs.update(program=run.program, directory=os.path.abspath(directory), h_m=run.h, units=units,
                    long_names=names, record=read_record(directory), **trust)
    return df


def read_angles(directory):
    """anisocell's qP and qSV phase velocity and 1/Q over (frequency, angle).

    Parameters
    ----------
    directory : str or os.PathLike
        An anisocell run directory.

    Returns
    -------
    xarray.Dataset
        Dimensions ``frequency_hz`` and ``angle_deg`` (from the vertical); variables
        qp_velocity_fe_m_s, qp_inv_q_fe, qsv_velocity_fe_m_s, qsv_inv_q_fe (finite
        elements) and the same with ``an`` (the layered C(omega)).

    Raises
    ------
    FileNotFoundError
        For a directory that does not exist.
    cellkit.deck.DeckError
        For a directory without an anisocell run.
    """
    import xarray as xr
    run = open_run(directory, "anisocell")
    table = program_record("anisocell").table("velocity_angles.freq")
    rows = run.table(table.file)
    freqs = np.unique(rows[:, 0]) if rows.size else np.zeros(0)
    angles = np.unique(rows[:, 1]) if rows.size else np.zeros(0)
    shape = (len(freqs), len(angles))
    fi = np.searchsorted(freqs, rows[:, 0]) if rows.size else []
    ai = np.searchsorted(angles, rows[:, 1]) if rows.size else []
    data = {}
    for k, c in enumerate(table.columns[2:], start=2):
        grid = np.full(shape, np.nan)
        if rows.size:
            grid[fi, ai] = rows[:, k]
        name = f"{c.name}_m_s" if c.units == "m/s" else c.name
        data[name] = (("frequency_hz", "angle_deg"), grid, {"units": c.units, "long_name": c.long_name})
    ds = xr.Dataset(data, coords={
        "frequency_hz": ("frequency_hz", freqs, {"units": "Hz", "long_name": "frequency"}),
        "angle_deg": ("angle_deg", angles, {"units": "degree", "long_name": "angle from the vertical"})})
    withheld = run.assessment().withheld
    if withheld is not None:  # the layered C(omega) is no limit of this map
        for name in list(ds.data_vars):
            if name.endswith("_an") or "_an_" in name:
                ds[name][:] = np.nan
    ds.attrs.update(program="anisocell", directory=os.path.abspath(os.fspath(directory)),
                    reference_withheld=withheld or "")
    return ds


def _element_maps(directory, program, deck):
    """(run, nx, ny, [ElementMap]) of every map of a run: material, parameters, pressure."""
    run = open_run(directory, program, deck)
    parameter = run.parameter_maps()
    if not parameter:
        raise DeckError(f"{directory}: no parameter map from which to read the mesh")
    nx, ny = run.mesh()
    material = run.material_map(nx, ny, strict=True)
    requested = [e for e, _ in run.requested_pressure_maps()]
    return run, nx, ny, ([material] if material else []) + parameter + run.pressure_maps() + requested


def _xy(run, nx, ny):
    h = run.h or 1.0
    unit = "m" if run.h else "1"
    what = "element centre" + ("" if run.h else ", in element sizes")
    return {"x": ("x", (np.arange(nx) + 0.5) * h, {"units": unit, "long_name": f"x of the {what}"}),
            "y": ("y", (np.arange(ny) + 0.5) * h, {"units": unit, "long_name": f"y of the {what} (bottom row first)"})}


def read_maps(directory, program=None, deck=None):
    """Every element map of a run as one xarray Dataset.

    Parameters
    ----------
    directory : str or os.PathLike
        The run directory.
    program : str, optional
        The program (default: recognised from the tables).
    deck : str, optional
        The run's deck, for the element size (default: ``DIR/deck`` or the only ``DIR/*.deck``).

    Returns
    -------
    xarray.Dataset
        Over ``(y, x)``, arrays of shape (ny, nx), bottom row first (row j - 1 holds the
        elements of row j, so the top-left element is ``[-1, 0]``); coordinates the
        element centres in metres (in element sizes without a deck: units ``1``).
        Variables: ``material`` (integers), the nine parameter maps (biot_modulus,
        undrained_lambda, shear_modulus, biot_coefficient, alpha_m, bulk_density,
        fluid_density, inertial_density, viscosity_over_permeability), and, where the
        program writes them, ``pressure`` (compcell's fort.50 .. fort.59, satcell's
        first-frequency map) and ``pressure_gradient`` (satcell) over
        ``(frequency_hz, y, x)``; with ``--pressure-maps`` (or ``cellkit run
        --pressure-at-peak``), ``pressure_re`` and ``pressure_im`` (the files
        fluid_pressure_K) over ``(map_frequency_hz, y, x)``, Pa under the test's unit
        load (attrs ``load``). Each variable's attrs: units, long_name, file (the file
        read; for the pressure, the files in frequency order).

    Raises
    ------
    FileNotFoundError
        For a directory that does not exist.
    cellkit.deck.DeckError
        For a directory that holds no run or no parameter map, and as
        cellkit.results.DamagedTable for a map without every element once, an element outside
        the mesh, a line cut short or a material outside 1 .. nmat, naming the file and the line.

    See Also
    --------
    read_map_files : the maps one DataArray a file, keyed by file name.
    """
    import xarray as xr
    run, nx, ny, emaps = _element_maps(directory, program, deck)
    coords = _xy(run, nx, ny)
    data, pressure = {}, {}
    per_frequency = {kind.name for kind, _ in run.record.pressure_maps}
    for emap in emaps:
        grid = to_grid(emap.values, nx, ny)
        attrs = {"units": emap.unit or "1", "long_name": emap.title, "file": emap.file}
        if emap.name == "pressure_at":
            continue  # the --pressure-maps maps: complex, below
        if emap.name in per_frequency:
            pressure.setdefault(emap.name, []).append((emap, grid))
            continue
        if emap.discrete and np.isfinite(grid).all():
            grid = grid.astype(int)
        data[emap.name] = (("y", "x"), grid, attrs)
    for name, items in pressure.items():
        items = [(e, g) for e, g in items if e.frequency is not None]
        if not items:
            continue
        freqs = np.array([float(e.frequency) for e, _ in items])
        first = items[0][0]
        data[name] = (("frequency_hz", "y", "x"), np.stack([g for _, g in items]),
                      {"units": first.unit, "long_name": first.title, "file": ", ".join(e.file for e, _ in items)})
        coords.setdefault("frequency_hz", ("frequency_hz", freqs, {"units": "Hz", "long_name": "frequency"}))
    requested = [(e, v) for e, v in run.requested_pressure_maps() if e.frequency is not None]
    if requested:
        grids = [_complex_grid(v, nx, ny) for _, v in requested]
        where = f"under the {run.record.load}" if run.record.load else ""
        files = ", ".join(e.file for e, _ in requested)
        for part, fn in (("re", np.real), ("im", np.imag)):
            data[f"pressure_{part}"] = (("map_frequency_hz", "y", "x"), np.stack([fn(g) for g in grids]),
                                        {"units": "Pa", "long_name": f"{part.capitalize()} fluid pressure {where}",
                                         "file": files})
        coords["map_frequency_hz"] = ("map_frequency_hz", np.array([float(e.frequency) for e, _ in requested]),
                                      {"units": "Hz", "long_name": "frequency of the --pressure-maps map"})
    ds = xr.Dataset(data, coords=coords)
    ds.attrs.update(program=run.program, directory=os.path.abspath(os.fspath(directory)),
                    h_m=run.h if run.h else float("nan"), load=run.record.load)
    return ds


def _complex_grid(values, nx, ny):
    grid = np.full((ny, nx), np.nan + 0j)
    for (i, j), v in values.items():
        grid[j - 1, i - 1] = v
    return grid


def read_map_files(directory, program=None, deck=None):
    """{file name: xarray.DataArray (y, x)} of every element map of a run, as read_maps gave them
    before it returned one Dataset.

    Parameters
    ----------
    directory : str or os.PathLike
        The run directory.
    program, deck : str, optional
        As for read_maps.

    Returns
    -------
    dict
        File name -> DataArray over (y, x); attrs title, units, long_name, file, coords_unit
        ('m', or 'h' without a deck) and, for a pressure map, frequency_hz.
    """
    import xarray as xr
    run, nx, ny, emaps = _element_maps(directory, program, deck)
    coords = _xy(run, nx, ny)
    out = {}
    for emap in emaps:
        grid = to_grid(emap.values, nx, ny)
        if emap.discrete and np.isfinite(grid).all():
            grid = grid.astype(int)
        attrs = dict(title=emap.title, long_name=emap.title, units=emap.unit, file=emap.file,
                     coords_unit="m" if run.h else "h")
        if emap.frequency is not None:
            attrs["frequency_hz"] = float(emap.frequency)
        out[emap.file] = xr.DataArray(grid, dims=("y", "x"), coords={k: coords[k] for k in ("x", "y")},
                                      name=emap.file, attrs=attrs)
    return out


def safe_name(name):
    """An identifier for a deck name: 'cappa(2)' -> 'cappa_2', 'sato(1)' -> 'sato_1'.

    Parameters
    ----------
    name : str

    Returns
    -------
    str
    """
    out = re.sub(r"[^0-9A-Za-z_]+", "_", name).strip("_")
    return out if out and not out[0].isdigit() else f"v_{out}"


def _number(text):
    try:
        v = float(text)
    except ValueError:
        return text
    return int(v) if v.is_integer() and "." not in text and "e" not in text.lower() else v


def _dimensions(per_case, columns):
    """The columns that index the cases: each of them but those the others determine.

    A column whose value follows from the other dimensions (the mesh and map
    columns nx, ny, h, fraction_m of a sweep over other values, a value
    zipped with an earlier one) would only add a dimension holding NaN off
    its diagonal; it is carried as a coordinate instead. Columns are dropped
    from the last, so the varied values, which come first, stay; one
    dimension always stays.
    """
    dims = list(columns)
    for c in reversed(columns):
        others = [d for d in dims if d != c]
        if others and (per_case.groupby(others, sort=False)[c].nunique() <= 1).all():
            dims = others
    return dims


def read_sweep(directory):
    """The finished cases of a sweep (its results.csv and cases.csv) as an xarray Dataset.

    Parameters
    ----------
    directory : str or os.PathLike
        The directory of a sweep, of realizations or of a refinement.

    Returns
    -------
    xarray.Dataset
        Dimensions: each varied value (and ``deck`` when the sweep ran several decks; a
        column the others determine is a coordinate along them) and ``frequency_hz``, when
        every case has the same frequencies; otherwise ``step`` (1 .. nfreq) with
        frequency_hz a variable. Dimension and coordinate names are identifiers
        (``cappa(2)`` becomes ``cappa_2``, see safe_name), each with the deck's own name in
        its attrs (``deck_name``), its unit and a long name. A combination that did not
        finish holds NaN. attrs: program, and the cases' outcomes as JSON text
        (cases_json).

    Raises
    ------
    FileNotFoundError
        For a directory that does not exist or holds no cases.csv and results.csv.
    """
    import pandas as pd
    directory = os.fspath(directory)
    if not os.path.isdir(directory):
        raise FileNotFoundError(2, "no such sweep directory", directory)
    for name in ("cases.csv", "results.csv"):
        if not os.path.isfile(os.path.join(directory, name)):
            hint = " (a run's directory: read it with cellkit.read_run)" if _is_run(directory) else ""
            raise FileNotFoundError(2, f"no {name}: not a sweep's directory{hint}", directory)
    with open(os.path.join(directory, "cases.csv"), newline="", encoding="utf-8") as f:
        cases = list(csv.DictReader(f))
    with open(os.path.join(directory, "results.csv"), newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        header = next(reader)
        rows = list(reader)
    varied = header[1:header.index("frequency_hz")]
    quantities = header[header.index("frequency_hz"):]
    program = None
    for c in cases:
        rec = read_record(os.path.join(directory, c["case"]))
        if rec:
            program = rec["program"]
            break
    df = pd.DataFrame(rows, columns=header)
    for q in quantities:
        df[q] = df[q].astype(float)
    for v in varied:
        df[v] = [_number(t) for t in df[v]]
    df["step"] = df.groupby("case").cumcount() + 1
    same = df.groupby("case")["frequency_hz"].apply(tuple).nunique() <= 1
    freq_dim = "frequency_hz" if same else "step"
    per_case = df.drop_duplicates("case")
    dims = _dimensions(per_case, varied)
    carried = [v for v in varied if v not in dims]
    df = df.drop(columns=["case"] + carried + ([] if freq_dim == "step" else ["step"]))
    ds = df.set_index(dims + [freq_dim]).to_xarray()
    for v in carried:  # a coordinate along the dimensions that determine it
        ds = ds.assign_coords({v: per_case.set_index(dims)[v].to_xarray()})
    ds.attrs.update(program=program or "", cases_json=json.dumps(cases))
    units = column_units(program) if program else {}
    names = column_long_names(program) if program else {}
    units.update(frequency_hz="Hz", step="1", h="m", nx="1", ny="1", length_x_m="m", length_y_m="m")
    names.update(frequency_hz="frequency", step="frequency number, from 1", h="element size",
                 nx="elements along x", ny="elements along y", deck="deck", length_x_m="measured correlation "
                 "length along x", length_y_m="measured correlation length along y", seed="seed of the map",
                 n="elements along the side that fixes h")
    rename = {}
    for name in list(ds.variables):
        var = ds[name]
        base = name.split("(")[0]
        if name.startswith("fraction_"):
            var.attrs.update(units="1", long_name=f"fraction of material {name[9:]} in the map")
        else:
            var.attrs.setdefault("units", units.get(name, _deck_unit(base)))
            var.attrs.setdefault("long_name", names.get(name, _deck_long_name(name)))
        if safe_name(name) != name:
            var.attrs["deck_name"] = name
            rename[name] = safe_name(name)
    return ds.rename(rename) if rename else ds


def _is_run(directory):
    from .program_table import PROGRAM_TABLE
    return any(os.path.exists(os.path.join(directory, p.marker)) for p in PROGRAM_TABLE.values())


def _deck_unit(base):
    from .deck import DESCRIPTION
    unit = DESCRIPTION.get(base, ("",))[0]
    return {"": "1", "elements": "1"}.get(unit, unit)


def _deck_long_name(name):
    from .deck import DESCRIPTION
    base = name.split("(")[0]
    if base not in DESCRIPTION:
        return name
    meaning = DESCRIPTION[base][1]
    return f"{meaning} of material {name[len(base) + 1:-1]}" if "(" in name else meaning


def _netcdf_attrs(attrs):
    """netCDF attributes are numbers or text: anything else goes in as JSON text."""
    out = {}
    for k, v in attrs.items():
        if v is None:
            continue
        if isinstance(v, (str, int, float, np.number)) and not isinstance(v, bool):
            out[k] = v
        else:
            out[k] = json.dumps(v, default=str)
    return out


def as_dataset(obj):
    """A run's DataFrame, a Dataset or a DataArray as an xarray Dataset with CF attributes.

    Parameters
    ----------
    obj : pandas.DataFrame, xarray.Dataset or xarray.DataArray

    Returns
    -------
    xarray.Dataset
        A DataFrame of read_run becomes a Dataset over frequency_hz, each variable with its
        units and long_name; its other attrs become the Dataset's.
    """
    import xarray as xr
    if isinstance(obj, xr.DataArray):
        return obj.to_dataset(name=obj.name or "value")
    if isinstance(obj, xr.Dataset):
        return obj.copy()
    frame = obj if obj.index.name else obj.set_index("frequency_hz")  # an old-style frame, too
    ds = frame.to_xarray()
    units, names = obj.attrs.get("units", {}), obj.attrs.get("long_names", {})
    for name in ds.variables:
        if name in units:
            ds[name].attrs["units"] = units[name]
        if name in names:
            ds[name].attrs["long_name"] = names[name]
    ds.attrs.update({k: v for k, v in obj.attrs.items() if k not in ("units", "long_names")})
    return ds


def to_netcdf(obj, path):
    """Write a run, a sweep, maps or any xarray object to a netCDF file.

    Parameters
    ----------
    obj : pandas.DataFrame, xarray.Dataset or xarray.DataArray
        A read_run frame (it becomes a Dataset over frequency_hz), or any Dataset or
        DataArray (read_sweep, read_maps, read_angles, a study's result).
    path : str or os.PathLike
        The file to write.

    Returns
    -------
    str or os.PathLike
        The path.

    Notes
    -----
    netCDF attributes are numbers or text: any other attribute (the run's record, a
    list) is written as JSON text, on the Dataset and on each variable.
    """
    ds = as_dataset(obj)
    ds.attrs = _netcdf_attrs(ds.attrs)
    for name in ds.variables:
        ds[name].attrs = _netcdf_attrs(ds[name].attrs)
    ds.to_netcdf(path)
    return path
