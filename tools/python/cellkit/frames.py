"""Runs and sweeps as pandas and xarray objects, for notebooks.

read_run: one row per frequency, the columns of curve_columns (the unit in
each name, finite elements beside the layered reference, both inverse quality
factors as 1/Q), and the run's record (run.json) in `attrs`.
read_maps: every element map of a run as a 2-D array (ny, nx), bottom row
first (row j - 1 holds the elements j), with the element centres in metres.
read_sweep: the finished cases of a sweep as one Dataset whose dimensions are
the varied values and the frequency.
"""

import csv
import json
import os

import numpy as np

from .deck import DeckError
from .provenance import read_record
from .results import column_units, curve_arrays, curve_columns, open_run, to_grid


def read_run(directory, program=None, deck=None):
    """The result tables of a run as a pandas DataFrame, one row per frequency.

    attrs: program, directory, h_m (element size, None without a deck),
    units ({column: unit}) and record (run.json, None for a run that cellkit
    did not start).
    """
    import pandas as pd
    run = open_run(directory, program, deck)
    curves = run.curves()
    df = pd.DataFrame(dict(zip(curve_columns(run.program), curve_arrays(curves))))
    df.attrs.update(program=run.program, directory=os.path.abspath(directory), h_m=run.h,
                    units=column_units(run.program), record=read_record(directory))
    return df


def read_maps(directory, program=None, deck=None):
    """{file name: xarray.DataArray (y, x)} of every element map of a run.

    The material map is an integer array; the others in the units of their
    attrs. Coordinates are the element centres in metres (in element sizes
    when the run has no deck, attrs['coords_unit'] says which).
    """
    import xarray as xr
    run = open_run(directory, program, deck)
    parameter = run.parameter_maps()
    if not parameter:
        raise DeckError(f"{directory}: no parameter map from which to read the mesh")
    nx, ny = run.mesh()
    h = run.h or 1.0
    x = (np.arange(nx) + 0.5) * h
    y = (np.arange(ny) + 0.5) * h
    material = run.material_map(nx, ny)
    out = {}
    for emap in ([material] if material else []) + parameter + run.pressure_maps():
        grid = to_grid(emap.values, nx, ny)
        if emap.discrete and np.isfinite(grid).all():
            grid = grid.astype(int)
        attrs = dict(title=emap.title, units=emap.unit, file=emap.file, coords_unit="m" if run.h else "h")
        if emap.frequency is not None:
            attrs["frequency_hz"] = float(emap.frequency)
        out[emap.file] = xr.DataArray(grid, dims=("y", "x"), coords={"x": x, "y": y}, name=emap.file,
                                      attrs=attrs)
    return out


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

    Dimensions: each varied value (and `deck` when the sweep ran several
    decks; a column the others determine is a coordinate along them, see
    _dimensions) and `frequency_hz`, when every case has the same frequencies;
    otherwise `step` (1 .. nfreq) with frequency_hz a variable. A combination
    that did not finish holds NaN. attrs: program, and the cases' outcomes as
    JSON text (cases_json).
    """
    import pandas as pd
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
    if program:
        units = column_units(program)
        for name in ds.data_vars:
            if name in units:
                ds[name].attrs["units"] = units[name]
        if freq_dim in ds.coords and freq_dim in units:
            ds[freq_dim].attrs["units"] = units[freq_dim]
    return ds


def _netcdf_attrs(attrs):
    """netCDF attributes are numbers or text: anything else goes in as JSON text."""
    out = {}
    for k, v in attrs.items():
        if v is None:
            continue
        out[k] = v if isinstance(v, (str, int, float, np.number)) and not isinstance(v, bool) else json.dumps(v)
    return out


def to_netcdf(obj, path):
    """Write a read_run DataFrame or a read_sweep Dataset to a netCDF file; returns the path.

    A run becomes a Dataset over frequency_hz; its record and units are kept
    as attributes (the record as JSON text).
    """
    import xarray as xr
    if isinstance(obj, xr.Dataset):
        ds = obj.copy()
    else:
        ds = obj.set_index("frequency_hz").to_xarray()
        for name, unit in obj.attrs.get("units", {}).items():
            if name in ds.variables:
                ds[name].attrs["units"] = unit
        ds.attrs.update({k: v for k, v in obj.attrs.items() if k != "units"})
    ds.attrs = _netcdf_attrs(ds.attrs)
    ds.to_netcdf(path)
    return path
