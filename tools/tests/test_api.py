"""cellkit's Python conventions on real runs: public names, errors, frequency as the index, CF
attributes, netCDF round trips, and sweeps and studies from Python returning Datasets."""

import inspect
import json
import os
import subprocess

import numpy as np
import pytest
import xarray as xr

import cellkit
import decks
from cellkit.frames import as_dataset
from conftest import TOOLS, require_program

CELLKIT = os.path.join(TOOLS, "cellkit")
SOFT = dict(decks.ROCK, km="4.0d9", mum="3.0d9", phi="0.25", cappa="1.0d-12", **decks.GAS)
LAYERS = (dict(decks.ROCK, **decks.BRINE), SOFT)


@pytest.fixture(scope="module")
def aniso(tmp_path_factory):
    """anisocell on 8 x 8 elements through cellkit.run: deck text, an array map, the default solver."""
    exe = require_program("anisocell")
    d = tmp_path_factory.mktemp("aniso")
    deck = decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=3, fmin="10.0", fmax="1.0d4", lado="0.08",
                              materials=LAYERS)
    grid = np.repeat(np.array([1, 1, 2, 2, 2, 2, 1, 1])[:, None], 8, axis=1)
    df = cellkit.run(deck, grid, program="anisocell", dir=d / "run", exe=exe, progress=False)
    return df, d / "run", exe


def test_public_names_are_listed_and_documented():
    assert set(cellkit.__all__) <= set(dir(cellkit))
    assert {"read_run", "read_maps", "read_sweep", "read_angles", "to_netcdf", "run", "sweep",
            "realizations", "refine", "PROGRAM_TABLE"} <= set(cellkit.__all__)
    for name in cellkit.__all__:
        obj = getattr(cellkit, name)
        if inspect.isfunction(obj):
            doc = inspect.getdoc(obj) or ""
            assert "Parameters\n----------" in doc and "Returns\n-------" in doc, name


def test_anisocell_run_reads_as_frames_by_frequency(aniso):
    df, out, _ = aniso
    assert df.attrs["program"] == "anisocell" and df.attrs["record"]["solver"] == "exact"
    assert "--solver" not in df.attrs["record"]["options"]
    fit = np.loadtxt(out / "fit.freq", skiprows=1)
    np.testing.assert_array_equal(df.index.values, fit[:, 0])
    np.testing.assert_array_equal(df["reciprocity_gap"].values, fit[:, 2])
    stiff = np.loadtxt(out / "stiffness.freq", skiprows=1)
    np.testing.assert_array_equal(df["im_p35_fit_pa"].values, stiff[:, 10])
    ang = cellkit.read_angles(out)
    assert dict(ang.sizes) == {"frequency_hz": 3, "angle_deg": 19}
    rows = np.loadtxt(out / "velocity_angles.freq", skiprows=1)
    assert ang["qsv_inv_q_an"].sel(frequency_hz=rows[25, 0], angle_deg=rows[25, 1]).item() == rows[25, 9]
    # the curves are the vertical qP wave: its velocity at 0 degrees
    np.testing.assert_array_equal(df["velocity_fe_m_s"].values, ang["qp_velocity_fe_m_s"].sel(angle_deg=0).values)


def _cf_complete(ds):
    for name in ds.variables:
        assert ds[name].attrs.get("units") and ds[name].attrs.get("long_name"), name


def test_run_maps_and_angles_round_trip_through_netcdf(aniso, tmp_path):
    df, out, _ = aniso
    maps, ang = cellkit.read_maps(out), cellkit.read_angles(out)
    for ds in (maps, ang, as_dataset(df)):
        _cf_complete(ds)
    with xr.open_dataset(cellkit.to_netcdf(df, tmp_path / "run.nc")) as back:
        np.testing.assert_array_equal(back["passivity"].values, df["passivity"].values)
        assert back["frequency_hz"].attrs == {"units": "Hz", "long_name": "frequency"}
        assert json.loads(back.attrs["record"])["program"] == "anisocell"
    for ds, name in ((maps, "maps.nc"), (ang, "angles.nc"), (maps["shear_modulus"], "mu.nc")):
        with xr.open_dataset(cellkit.to_netcdf(ds, tmp_path / name)) as back:
            expect = ds.to_dataset() if isinstance(ds, xr.DataArray) else ds
            xr.testing.assert_identical(back.load(), expect)


def test_compcell_pressure_maps_and_the_solver_passed_on(tmp_path, program):
    exe = program("compcell")
    deck = decks.single_fluid(nx=4, ny=4, nfreq=3)
    grid = np.repeat([[1], [2], [2], [1]], 4, axis=1)
    df = cellkit.run(deck, grid, program="compcell", dir=tmp_path, exe=exe, progress=False)
    r = subprocess.run([CELLKIT, "run", str(tmp_path / "deck"), "--dir", str(tmp_path / "sym"), "--exe", exe,
                        "--solver", "symmetric", "-q"], capture_output=True, text=True, timeout=120)
    rec = json.loads((tmp_path / "sym" / "run.json").read_text())
    assert rec["solver"] == "symmetric" and rec["options"] == ["--solver", "symmetric"]
    assert df.attrs["record"]["solver"] == "exact" and df.attrs["record"]["options"] == []
    if rec["exit_code"] == 5 and "--solver" in rec["message"]:  # a build from before the option
        assert r.returncode == 1
    else:
        assert r.returncode == 0, r.stdout + r.stderr
        np.testing.assert_allclose(cellkit.read_run(tmp_path / "sym").values, df.values, rtol=1e-8)
    maps = cellkit.read_maps(tmp_path)
    assert maps["pressure"].dims == ("frequency_hz", "y", "x") and maps.sizes["frequency_hz"] == 3
    np.testing.assert_array_equal(maps["frequency_hz"].values, df.index.values)
    old = cellkit.read_map_files(tmp_path)["fort.51"]
    np.testing.assert_array_equal(maps["pressure"].isel(frequency_hz=1).values, old.values)
    _cf_complete(maps)


def test_missing_paths_and_wrong_folders_say_so(tmp_path, aniso):
    _, out, exe = aniso
    with pytest.raises(FileNotFoundError):
        cellkit.read_run(tmp_path / "nothing")
    with pytest.raises(FileNotFoundError):
        cellkit.read_maps(tmp_path / "nothing")
    with pytest.raises(FileNotFoundError):
        cellkit.run(tmp_path / "no.deck", program="compcell", exe=exe)
    with pytest.raises(FileNotFoundError, match="read_run"):
        cellkit.read_sweep(out)
    (tmp_path / "cases.csv").write_text("case,state\n")
    with pytest.raises(cellkit.DeckError, match="read_sweep"):
        cellkit.read_run(tmp_path)
    with pytest.raises(cellkit.DeckError, match="anisocell"):  # a single-fluid deck with no program named
        cellkit.run(decks.single_fluid(), np.ones((4, 4), int), dir=tmp_path / "x", exe=exe)


def test_anisocell_sweep_from_python(tmp_path, aniso):
    _, _, exe = aniso
    deck = tmp_path / "base.deck"
    deck.write_text(decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=2, lado="0.08", materials=LAYERS))
    ds = cellkit.sweep("anisocell", deck, tmp_path / "sw", vary={"cappa(2)": [1e-13, 1e-12]},
                       layout="layers", exe=exe, workers=2)
    assert dict(ds.sizes) == {"cappa_2": 2, "frequency_hz": 2}
    assert ds["cappa_2"].attrs["deck_name"] == "cappa(2)" and ds["cappa_2"].attrs["units"] == "m^2"
    _cf_complete(ds)
    rec = json.loads((tmp_path / "sw" / "cappa2=1e-12" / "run.json").read_text())
    assert rec["program"] == "anisocell" and rec["complete"] and rec["h_m"] == 0.01
    with xr.open_dataset(cellkit.to_netcdf(ds, tmp_path / "sweep.nc")) as back:
        xr.testing.assert_identical(back.load()[["inv_q_fe"]], ds[["inv_q_fe"]])
    # the permeability moves the attenuation: the two cases differ
    assert not np.allclose(ds["inv_q_fe"].isel(cappa_2=0), ds["inv_q_fe"].isel(cappa_2=1))


def test_studies_from_python_return_datasets(tmp_path, program):
    exe = program("compcell")
    deck = tmp_path / "base.deck"
    deck.write_text(decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=2, materials=LAYERS))
    ref = cellkit.refine("compcell", deck, tmp_path / "ref", [4, 8, 16], exe=exe, plots=False, workers=3,
                         max_side=16)
    assert list(ref["n"].values) == [4, 8, 16] and ref["h"].values[0] == pytest.approx(0.025)
    assert ref["inv_q_minus_finest"].dims == ("n", "frequency_hz") and (ref["inv_q_minus_finest"][-1] == 0).all()
    _cf_complete(ref)
    rea = cellkit.realizations("compcell", deck, tmp_path / "rea", 3, fraction=0.5, length=0.02, exe=exe,
                               plots=False, workers=3)
    assert list(rea["realization"].values) == [1, 2, 3]
    np.testing.assert_allclose(rea["velocity_mean"], rea["velocity_fe_m_s"].mean("realization"), rtol=1e-12)
    _cf_complete(rea)
    cellkit.to_netcdf(rea, tmp_path / "rea.nc")


def test_plot_overlays_several_runs(aniso, tmp_path, program):
    _, out, _ = aniso
    exe = program("compcell")
    other = tmp_path / "comp"
    cellkit.run(decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=3, fmin="10.0", fmax="1.0d4", lado="0.08",
                                   materials=LAYERS),
                np.repeat(np.array([1, 1, 2, 2, 2, 2, 1, 1])[:, None], 8, axis=1), program="compcell",
                dir=other, exe=exe, progress=False)
    r = subprocess.run([CELLKIT, "plot", str(out), str(other), "-o", str(tmp_path / "o")], capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0 and "outside the figure" not in r.stderr, r.stderr
    assert os.listdir(tmp_path / "o") == ["overlay.png"]
    from cellkit.plot import overlay_figure
    from cellkit.results import open_run
    fig = overlay_figure([open_run(str(out)), open_run(str(other))])
    drawn = fig.axes[0].lines  # per run: finite elements, then the reference
    np.testing.assert_array_equal(drawn[2].get_ydata(), cellkit.read_run(other)["velocity_fe_m_s"].values)
    # a vertical qP wave through horizontal layers is compcell's P wave on the same sample
    np.testing.assert_allclose(drawn[0].get_ydata(), drawn[2].get_ydata(), rtol=1e-2)
