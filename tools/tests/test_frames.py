"""cellkit as a library and `cellkit run`: tables as DataFrames, maps as arrays, sweeps as Datasets,
run.json, and interrupts that keep what finished."""

import fcntl
import hashlib
import json
import os
import signal
import subprocess
import time

import numpy as np
import pytest
import xarray as xr

import cellkit
import decks
from conftest import TOOLS, require_program
from tables import read_csv, table
from cellkit.sweeps import Layout, sweep

CELLKIT = os.path.join(TOOLS, "cellkit")


def corner_map(nx, ny):
    """Material 1 everywhere but the top-left element (1, ny), which is material 2."""
    grid = np.ones((ny, nx), dtype=int)
    grid[ny - 1, 0] = 2
    return grid


@pytest.fixture(scope="module")
def corner_run(tmp_path_factory):
    """shearcell on 5 x 4 elements through `cellkit run`, material 2 in the top-left corner only."""
    exe = require_program("shearcell")
    src = tmp_path_factory.mktemp("corner_src")
    (src / "case.deck").write_text(decks.single_fluid(nx=5, ny=4, nfreq=3, materials=(
        dict(decks.ROCK, **decks.BRINE), dict(decks.ROCK, mum="3.0d9", **decks.GAS))))
    (src / "program").write_text("shearcell\n")  # as beside a shipped example
    (src / "matnum").write_text("".join(f"{v}\n" for v in corner_map(5, 4).ravel()))
    out = tmp_path_factory.mktemp("corner") / "run"
    r = subprocess.run([CELLKIT, "run", str(src / "case.deck"), "--dir", str(out), "--exe", exe],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "frequency 3/3" in r.stderr  # the bar counted every frequency
    return src, out


def test_read_run_holds_the_tables_on_one_scale(corner_run):
    _, out = corner_run
    df = cellkit.read_run(out)
    v, q, p = (table(out / n) for n in ("Vs55.freq", "inv_Qs55.freq", "p55.freq"))
    assert df.index.name == "frequency_hz"
    assert list(df.columns) == ["velocity_fe_m_s", "velocity_an_m_s", "inv_q_fe", "inv_q_an",
                                "re_p55_fe_pa", "re_p55_an_pa", "im_p55_fe_pa", "im_p55_an_pa", "diffusion_elements"]
    expect = np.column_stack([v, q[:, 1], q[:, 2] / 1000.0, p[:, 1:]])
    got = df.reset_index().to_numpy()[:, :-1]
    # a corner of material 2 is no stack of layers: the reference printed beside the finite elements is
    # withheld, every other value is the table's
    an = [1 + list(df.columns).index(c) for c in df.columns if "_an" in c]
    assert np.isnan(got[:, an]).all() and np.isfinite(expect[:, an]).all()
    assert "not horizontal layers" in df.attrs["reference_withheld"]
    fe = [k for k in range(got.shape[1]) if k not in an]
    np.testing.assert_array_equal(got[:, fe], expect[:, fe])
    assert df.attrs["program"] == "shearcell" and df.attrs["h_m"] == 0.025
    assert df.attrs["units"]["re_p55_fe_pa"] == "Pa" and df.attrs["record"]["exit_code"] == 55


def test_run_json_records_what_made_the_run(corner_run):
    src, out = corner_run
    rec = json.loads((out / "run.json").read_text())
    assert rec["program"] == "shearcell" and rec["cellkit_version"] == cellkit.__version__
    assert rec["program_version"].startswith("shearcell")
    assert rec["commit"] is None or len(rec["commit"]) == 40
    assert (rec["exit_code"], rec["meaning"], rec["complete"]) == (55, "normal completion", True)
    assert rec["started_utc"] < rec["ended_utc"] and rec["wall_seconds"] > 0 and rec["cpu_seconds"] > 0
    assert rec["host"] == os.uname().nodename and rec["frequencies_done"] == 3
    assert rec["deck"]["cappa(1)"] == {"value": 1e-13, "unit": "m^2"}
    assert rec["deck"]["mum(2)"] == {"value": 3e9, "unit": "Pa"} and rec["deck"]["nx"]["value"] == 5
    assert rec["h_m"] == 0.025
    assert rec["map"]["sha256"] == hashlib.sha256((src / "matnum").read_bytes()).hexdigest()
    assert rec["map"]["fractions"] == {"1": 19 / 20, "2": 1 / 20}
    assert (out / "deck").read_text() == (src / "case.deck").read_text()


def test_maps_are_arrays_bottom_row_first_on_metres(corner_run):
    _, out = corner_run
    maps = cellkit.read_maps(out)
    mat = maps["material"]
    assert mat.dims == ("y", "x") and mat.shape == (4, 5) and mat.dtype.kind == "i"
    np.testing.assert_array_equal(mat.values, corner_map(5, 4))  # top-left element is the last row's first
    np.testing.assert_allclose(mat.x, [0.0125, 0.0375, 0.0625, 0.0875, 0.1125])
    np.testing.assert_allclose(mat.y, [0.0125, 0.0375, 0.0625, 0.0875])
    mu = maps["shear_modulus"]
    assert mu.attrs["units"] == "GPa" and mu.attrs["file"] == "mu_global_gnu"
    assert mu.values[3, 0] == 3.0 and (np.delete(mu.values.ravel(), 15) == 6.0).all()
    old = cellkit.read_map_files(out)  # the maps one file each, as before
    np.testing.assert_array_equal(old["mu_global_gnu"].values, mu.values)
    np.testing.assert_array_equal(old["matnum"].values, mat.values)


def test_netcdf_of_a_run_keeps_values_units_and_record(corner_run, tmp_path):
    _, out = corner_run
    df = cellkit.read_run(out)
    path = cellkit.to_netcdf(df, tmp_path / "run.nc")
    with xr.open_dataset(path) as ds:
        np.testing.assert_array_equal(ds["frequency_hz"].values, df.index.to_numpy())
        np.testing.assert_array_equal(ds["inv_q_an"].values, df["inv_q_an"].to_numpy())
        assert ds["velocity_fe_m_s"].attrs["units"] == "m/s"
        assert json.loads(ds.attrs["record"])["exit_code"] == 55


def test_run_from_python_with_an_array_map_and_its_errors(tmp_path, program):
    exe = program("compcell")
    deck = decks.single_fluid(nx=4, ny=4, nfreq=2)
    grid = np.repeat(np.array([1, 2, 2, 1])[:, None], 4, axis=1)
    df = cellkit.run(deck, grid, program="compcell", dir=tmp_path / "a", exe=exe, progress=False)
    assert len(df) == 2 and df.attrs["record"]["map"]["fractions"] == {"1": 0.5, "2": 0.5}
    assert (tmp_path / "a" / "matnum").read_text().split() == [str(v) for v in grid.ravel()]
    with pytest.raises(cellkit.RunFailed, match="exit code 2") as failed:
        cellkit.run(deck, grid[:2], program="compcell", dir=tmp_path / "b", exe=exe, progress=False)
    assert not (tmp_path / "b" / "run.json").exists()  # the program refused the map: nothing written
    assert failed.value.record["complete"] is False and failed.value.record["exit_code"] == 2
    with pytest.raises(cellkit.deck.DeckError, match="name the program"):
        cellkit.run(deck, grid, dir=tmp_path / "c", exe=exe)
    again = cellkit.run(tmp_path / "a" / "deck", dir=tmp_path / "d", exe=exe, progress=False)  # run.json names it
    assert again.attrs["program"] == "compcell" and again.equals(df)


def _wait_for(predicate, limit=60.0):
    end = time.monotonic() + limit
    while not predicate():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.02)


def test_ctrl_c_in_a_run_keeps_its_finished_frequencies(tmp_path, program):
    exe = program("compcell")
    (tmp_path / "deck").write_text(decks.single_fluid(nx=75, ny=75, nl=(15, 10), nfreq=40))
    (tmp_path / "matnum").write_text("1\n" * (75 * 75))
    out = tmp_path / "run"
    p = subprocess.Popen([CELLKIT, "run", str(tmp_path / "deck"), "--program", "compcell", "--exe", exe,
                          "--dir", str(out)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    def rows_so_far():  # the program runs beside the run directory until it ends
        staged = list(tmp_path.glob(".run.cellkit-*/vp33.freq"))
        return staged and len(staged[0].read_text().splitlines()) >= 3
    _wait_for(rows_so_far)
    p.send_signal(signal.SIGINT)  # to cellkit alone, as a scheduler would: cellkit stops the program
    stdout, stderr = p.communicate(timeout=60)
    assert p.returncode == 130, stdout + stderr
    assert "Traceback" not in stderr and "interrupted" in stderr
    rec = json.loads((out / "run.json").read_text())
    assert rec["interrupted"] is True and rec["complete"] is False and rec["exit_code"] == -signal.SIGINT
    rows = len(cellkit.read_run(out))
    assert 2 <= rec["frequencies_done"] == rows < 40


def test_run_into_a_directory_in_use_touches_nothing(tmp_path, program):
    exe = program("compcell")
    (tmp_path / "deck").write_text(decks.single_fluid(nx=4, ny=4, nl=(2, 2), nfreq=2))
    (tmp_path / "matnum").write_text("1\n" * 16)
    busy = tmp_path / "busy"
    busy.mkdir()
    (busy / "vp33.freq").write_text("the rows of the run under way\n")
    cmd = [CELLKIT, "run", str(tmp_path / "deck"), "--program", "compcell", "--exe", exe, "--dir", str(busy), "-q"]
    fd = os.open(busy, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)  # as a program running there holds it
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    finally:
        os.close(fd)
    assert r.returncode == 2 and "another run is under way" in r.stderr, r.stdout + r.stderr
    assert os.listdir(busy) == ["vp33.freq"] and (busy / "vp33.freq").read_text() == "the rows of the run under way\n"
    r = subprocess.run(cmd + ["--overwrite"], capture_output=True, text=True, timeout=60)  # free again
    assert r.returncode == 0 and len(cellkit.read_run(busy)) == 2, r.stdout + r.stderr


def test_ctrl_c_in_a_sweep_gathers_the_finished_cases(tmp_path, program):
    exe = program("shearcell")
    deck = tmp_path / "base.deck"
    deck.write_text(decks.single_fluid(nx=60, ny=60, nl=(30, 30), nfreq=4))
    out = tmp_path / "sweep"
    cmd = [CELLKIT, "sweep", "--program", "shearcell", str(deck), "--layout", "layers", "--exe", exe,
           "--workers", "1", "-o", str(out), "--vary", "mum(2)=1e9,2e9,3e9,4e9,5e9,6e9"]
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    _wait_for(lambda: (out / "mum2=1e+09" / "case.json").exists())
    p.send_signal(signal.SIGINT)
    stdout, stderr = p.communicate(timeout=60)
    assert p.returncode == 130, stdout + stderr
    assert "Traceback" not in stderr and "interrupted" in stdout
    cases = read_csv(out / "cases.csv")
    assert len(cases) == 6
    done = [c["case"] for c in cases if c["state"] == "done"]
    assert done and done == [c["case"] for c in cases[:len(done)]]
    assert {c["state"] for c in cases[len(done):]} <= {"stopped", "not run"} and len(done) < 6
    results = read_csv(out / "results.csv")
    assert sorted({r["case"] for r in results}) == sorted(done) and len(results) == 4 * len(done)
    for name in done:
        assert json.loads((out / name / "run.json").read_text())["complete"] is True


def test_read_sweep_has_the_varied_values_and_frequency_as_dimensions(tmp_path, program):
    exe = program("shearcell")
    deck = tmp_path / "base.deck"
    deck.write_text(decks.single_fluid(nfreq=2))
    out = tmp_path / "sweep"
    sweep("shearcell", [str(deck)], str(out), vary=[("mum(2)", [2e9, 4e9, 8e9]), ("nl(1)", [1, 3])],
          layout=Layout("layers"), exe=exe, workers=2, report=lambda s: None, progress=False)
    ds = cellkit.read_sweep(out)
    assert dict(ds.sizes) == {"mum_2": 3, "nl_1": 2, "frequency_hz": 2}
    assert ds["mum_2"].attrs == {"units": "Pa", "long_name": "dry-frame shear modulus of material 2",
                                 "deck_name": "mum(2)"}
    # the mesh and map columns follow from the varied values: coordinates, not dimensions
    assert {"nx", "ny", "h", "fraction_2"} <= set(ds.coords) and ds["fraction_2"].dims == ("mum_2", "nl_1")
    assert ds["fraction_2"].sel(mum_2=2e9).diff("nl_1").item() < 0  # thicker layers of material 1
    assert list(ds["mum_2"].values) == [2e9, 4e9, 8e9] and list(ds["nl_1"].values) == [1, 3]
    assert ds["velocity_fe_m_s"].attrs["units"] == "m/s"
    t = table(out / "mum2=4e+09,nl1=3" / "Vs55.freq")
    np.testing.assert_array_equal(ds["frequency_hz"].values, t[:, 0])
    np.testing.assert_array_equal(ds["velocity_fe_m_s"].sel(mum_2=4e9, nl_1=3).values, t[:, 1])
    assert (ds["velocity_fe_m_s"].sel(nl_1=1).diff("mum_2") > 0).all()  # stiffer, faster
    path = cellkit.to_netcdf(ds, tmp_path / "sweep.nc")
    with xr.open_dataset(path) as back:
        xr.testing.assert_identical(back[["velocity_fe_m_s"]], ds[["velocity_fe_m_s"]])
