"""Figures and frames that cannot mislead, on real small runs: the layered reference only for the
stack it describes, the band where the mesh does not resolve the pressure diffusion, and the
pressure maps of the attenuation peak."""

import json
import os
import subprocess

import numpy as np
import pytest

import cellkit
import decks
from cellkit import matnum
from cellkit.deck import parse_deck
from cellkit.plot import curves_figure, plot_run, run_context
from cellkit.resolution import MIN_ELEMENTS, diffusivity
from cellkit.results import open_run
from cellkit.runner import execute
from conftest import TOOLS, require_program

CELLKIT = os.path.join(TOOLS, "cellkit")

# brine in a stiff frame beside gas in a soft one: two frames, the compression example's rocks
TWO_ROCKS = (dict(decks.ROCK, **decks.BRINE),
             dict(decks.ROCK, km="4.0d9", mum="3.0d9", phi="0.25", cappa="1.0d-12", **decks.GAS))


def _deck(n, nl, nfreq=7, fmax="1.0d4"):
    return decks.single_fluid(nx=n, ny=n, nl=nl, nfreq=nfreq, fmin="1.0", fmax=fmax, lado="0.2",
                              materials=TWO_ROCKS)


LAYOUTS = {
    "symmetric stack": (lambda d: matnum.layers(d)[0], None),
    "whole end layers": (lambda d: matnum.layers(d, start="whole")[0], "not on planes of symmetry"),
    "inclusion": (lambda d: matnum.inclusions(d, 2.5)[0], "not horizontal layers"),
    "random field": (lambda d: matnum.random_patches(d, 0.4, 3, 7)[0], "not horizontal layers"),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_the_reference_is_drawn_for_the_symmetric_stack_and_withheld_elsewhere(tmp_path, layout):
    text = _deck(8, (4, 4))
    make, why = LAYOUTS[layout]
    record, d = execute(text, make(parse_deck(text, "compcell")), "compcell", tmp_path / "run",
                        exe=require_program("compcell"), progress=False)
    assert record["complete"]
    df = cellkit.read_run(d)
    an = df[["velocity_an_m_s", "inv_q_an", "re_p33_an_pa", "im_p33_an_pa"]].to_numpy()
    printed = np.loadtxt(os.path.join(d, "inv_qp33.freq"), skiprows=1)[:, 2]
    assert np.isfinite(printed).all()  # the program's own table keeps its column
    fig = curves_figure(open_run(d), open_run(d).curves())
    labels = {ln.get_label() for ax in fig.axes[:4] for ln in ax.get_lines()}
    if why is None:
        assert np.isfinite(an).all() and df.attrs["reference_withheld"] is None
        np.testing.assert_array_equal(df["inv_q_an"].to_numpy(), printed / 1000.0)
        assert "layered reference" in labels
    else:
        assert np.isnan(an).all() and why in df.attrs["reference_withheld"]
        assert "layered reference" not in labels
        ds = cellkit.frames.as_dataset(df)
        assert np.isnan(ds["inv_q_an"]).all()


def test_shear_takes_any_order_of_layers_with_the_reference_fractions():
    deck = parse_deck(decks.single_fluid(nx=2, ny=6, nl=(2, 1)), "shearcell")
    rows = lambda r: np.repeat(np.array(r)[:, None], 2, axis=1)  # noqa: E731
    from cellkit.applicability import layered_reference
    # simple shear of horizontal layers moves no fluid: only the rows' fractions matter
    assert layered_reference(deck, rows([1, 1, 1, 1, 2, 2]), "shearcell")[0] is None
    assert "fills 3 of its 6 rows" in layered_reference(deck, rows([1, 2, 1, 2, 1, 2]), "shearcell")[0]
    # the same rows under compression: ends on interfaces, withheld
    assert layered_reference(deck, rows([1, 1, 1, 1, 2, 2]), "compcell")[0] is not None


def _cli_run(deck_dir, out, *extra):
    return subprocess.run([CELLKIT, "run", str(deck_dir / "deck"), "--program", "compcell", "--dir", str(out), "-q",
                           "--exe", require_program("compcell"), *extra],
                          capture_output=True, text=True, timeout=300)


def _layered_case(tmp_path, n, nfreq=11, fmax="1.0d5"):
    d = tmp_path / f"deck{n}"
    d.mkdir()
    (d / "deck").write_text(_deck(n, (n // 2, n // 2), nfreq=nfreq, fmax=fmax))
    matnum.write_map(d / "matnum", matnum.layers(parse_deck((d / "deck").read_text(), "compcell"))[0])
    return d


def test_the_resolution_band_moves_with_the_mesh_and_the_coarse_run_departs_in_it(tmp_path):
    runs = {}
    for n in (8, 32):
        r = _cli_run(_layered_case(tmp_path, n), tmp_path / f"n{n}")
        assert r.returncode == 0, r.stderr
        runs[n] = (r, json.loads((tmp_path / f"n{n}" / "run.json").read_text())["resolution"],
                   cellkit.read_run(tmp_path / f"n{n}"))
    for n, (r, res, df) in runs.items():
        deck = parse_deck((tmp_path / f"deck{n}" / "deck").read_text(), "compcell")
        h = 0.2 / n
        # L_d / h from the slow-wave diffusivity, the gas sandstone's the smaller here
        expect = np.sqrt(diffusivity(deck, 1) / (2 * np.pi * df.index.to_numpy())) / h
        np.testing.assert_allclose(res["materials"]["1"]["diffusion_elements"], expect, rtol=1e-12)
        np.testing.assert_allclose(df["diffusion_elements"], np.minimum(expect, res["materials"]["2"][
            "diffusion_elements"]), rtol=1e-12)
        assert res["under_resolved_hz"] == [f for f, e in zip(df.index, df["diffusion_elements"]) if e < MIN_ELEMENTS]
        assert df.attrs["resolution"]["under_resolved_hz"] == res["under_resolved_hz"]
    coarse, fine = runs[8], runs[32]
    # a quarter of the element size: the band starts sixteen times higher in frequency (a decade is 2 steps)
    assert min(coarse[1]["under_resolved_hz"]) * 10 ** 1.0 < min(fine[1]["under_resolved_hz"])
    # the coarse run's peak lies in its band: it is said; the fine run's does not
    assert coarse[1]["peak_under_resolved"] and "the peak is not resolved" in coarse[0].stderr
    assert not fine[1]["peak_under_resolved"] and "warning" not in fine[0].stderr
    # and the band is where the coarse run leaves the reference
    df = coarse[2]
    err = np.abs(df["inv_q_fe"] - df["inv_q_an"]) / df["inv_q_an"]
    band = df["diffusion_elements"] < MIN_ELEMENTS
    assert err[~band].max() < 0.01 < err[band].max()
    fig = curves_figure(open_run(tmp_path / "n8"), open_run(tmp_path / "n8").curves())
    shaded = [p for p in fig.axes[1].patches if "diffusion length" in str(p.get_label())]
    assert shaded  # the 1/Q panel shades the band


def test_pressure_at_peak_keeps_the_peak_map_and_changes_no_other_byte(tmp_path):
    d = _layered_case(tmp_path, 8, nfreq=7, fmax="1.0d4")
    plain, peak = tmp_path / "plain", tmp_path / "peak"
    assert _cli_run(d, plain).returncode == 0
    r = _cli_run(d, peak, "--pressure-at-peak")
    assert r.returncode == 0, r.stderr
    rec = json.loads((peak / "run.json").read_text())
    df = cellkit.read_run(peak)
    k = int(np.argmax(df["inv_q_fe"].to_numpy())) + 1
    assert rec["pressure_at_peak"]["index"] == k and rec["pressure_at_peak"]["file"] == f"fluid_pressure_{k}"
    extra = sorted(set(os.listdir(peak)) - set(os.listdir(plain)))
    assert extra == [f"fluid_pressure_{k}"] and f"fluid_pressure_{k}" in rec["files"]
    for name in os.listdir(plain):  # every file of the plain run, byte for byte, but the records of the run
        if name not in ("run.json", "stdout.txt", "stderr.txt"):
            assert (plain / name).read_bytes() == (peak / name).read_bytes(), name
    # the map is the one the program writes when asked for that frequency alone
    direct = tmp_path / "direct"
    direct.mkdir()
    for name in ("deck", "matnum"):
        (direct / name).write_bytes((d / name).read_bytes())
    with open(direct / "deck") as f:
        subprocess.run([require_program("compcell"), "--pressure-maps", str(k)], cwd=direct, stdin=f,
                       capture_output=True, timeout=120, check=False)
    assert (direct / f"fluid_pressure_{k}").read_bytes() == (peak / f"fluid_pressure_{k}").read_bytes()
    ds = cellkit.read_maps(peak)
    assert ds["pressure_re"].dims == ("map_frequency_hz", "y", "x")
    assert float(ds["map_frequency_hz"][0]) == pytest.approx(df.index[k - 1], rel=1e-12)
    rows = np.loadtxt(peak / f"fluid_pressure_{k}")
    assert float(ds["pressure_im"][0, 0, 0]) == rows[0, 3]  # element (1, 1), the bottom left
    # drawn: every pressure map of the run on one colour scale, labelled per unit load
    written, notes = plot_run(peak, str(tmp_path / "figs"))
    assert not [n for n in notes if "outside the figure" in n]
    assert os.path.join(str(tmp_path / "figs"), f"map_fluid_pressure_{k}.png") in written


def test_pressure_maps_share_one_scale_and_eta_over_kappa_is_logarithmic(tmp_path):
    d = _layered_case(tmp_path, 8, nfreq=3)
    assert _cli_run(d, tmp_path / "run", "--pressure-at-peak").returncode == 0
    from cellkit.plot import _find_map, _pressure_scale, map_figure
    run = open_run(tmp_path / "run")
    ctx = run_context(run)
    scale = _pressure_scale(run)
    limits = set()
    for name in ["fort.50", "fort.51", "fort.52"] + [f for _, f in run.requested_pressure_files()]:
        fig = map_figure(run, _find_map(run, name, 8, 8), 8, 8, ctx, scale=scale)
        limits.add(fig.axes[0].get_images()[0].get_clim())
        assert "per unit load" in fig.axes[1].get_ylabel() and "1 Pa compression on top" in fig.axes[1].get_ylabel()
    assert len(limits) == 1
    fig = map_figure(run, _find_map(run, "viscosity_over_perm_global_gnu", 8, 8), 8, 8, ctx)
    assert type(fig.axes[0].get_images()[0].norm).__name__ == "LogNorm"
    fig = map_figure(run, run.material_map(8, 8), 8, 8, ctx)
    ticks = [t.get_text() for t in fig.axes[1].get_yticklabels()]
    assert ticks[0].startswith("1: κ 1e-13 m²") and ticks[1].startswith("2: κ 1e-12 m²")


def test_no_attenuation_has_no_peak_to_map_and_no_band_to_shade(tmp_path):
    # shear of horizontal layers of one frame moves no fluid: 1/Q is round-off
    d = tmp_path / "deck"
    d.mkdir()
    (d / "deck").write_text(decks.single_fluid(nx=4, ny=4, nl=(2, 2), nfreq=5, fmin="1.0", fmax="1.0d5"))
    matnum.write_map(d / "matnum", matnum.layers(parse_deck((d / "deck").read_text(), "shearcell"))[0])
    r = subprocess.run([CELLKIT, "run", str(d / "deck"), "--program", "shearcell", "--dir", str(tmp_path / "run"),
                        "-q", "--pressure-at-peak", "--exe", require_program("shearcell")],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and "warning" not in r.stderr, r.stderr
    rec = json.loads((tmp_path / "run" / "run.json").read_text())
    assert "no peak" in rec["pressure_at_peak"]["error"] and "peak_hz" not in rec["resolution"]
    assert not [n for n in os.listdir(tmp_path / "run") if n.startswith("fluid_pressure_")]
    assert rec["resolution"]["under_resolved_hz"]  # the diffusion length is short, but nothing diffuses
    assert run_context(open_run(tmp_path / "run")).resolution is None
