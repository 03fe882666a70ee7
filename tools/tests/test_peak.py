"""cellkit peak and cellkit viscoelastic: the 1/Q peak found with few solves, relaxation mechanisms fitted."""

import csv
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import decks
import cellkit
from cellkit.deck import DeckError, parse_deck
from cellkit.matnum import write_map
from cellkit.peak_search import _slope_profile, _vertex, peak
from cellkit.response import read_response
from cellkit.sweeps import Layout
from cellkit.viscoelastic_fit import evaluate, fit, viscoelastic
from conftest import TOOLS, require_program

CELLKIT = os.path.join(TOOLS, "cellkit")
LAYERS = Layout("layers", {"start": "half"})
PATCHES = Layout("random", {"fraction": 0.4, "patch": 2, "seed": 3})


def _sample(d, layout, nx=8, ny=8, fmin="0.1", fmax="1.0d3", nfreq=400):
    """A brine/gas deck and its map (layers or random patches of the gas sandstone) in d."""
    d.mkdir(exist_ok=True)
    gas = dict(decks.ROCK, km="4.0d9", mum="3.0d9", phi="0.25", cappa="1.0d-12", **decks.GAS)
    text = decks.single_fluid(nx=nx, ny=ny, nl=(ny // 2, ny // 2), nfreq=nfreq, fmin=fmin, fmax=fmax, lado="0.2",
                              materials=(dict(decks.ROCK, **decks.BRINE), gas))
    (d / "deck").write_text(text)
    grid, _ = layout.make(parse_deck(text, "compcell"), {})
    write_map(str(d / "matnum"), grid)
    return d / "deck"


def _dense_peak(deck, d, source, exe):
    """The peak of the 400-frequency grid of the deck, refined by 41 frequencies between the grid's
    neighbours of its largest point and a parabola through the largest of those; and the grid's
    steepest dispersion (a parabola through its largest slopes)."""
    col = f"inv_q_{source}"
    grid = cellkit.run(str(deck), program="compcell", dir=str(d / "dense"), exe=exe, progress=False)
    q, f = grid[col].to_numpy(), grid.index.to_numpy()
    k = int(np.argmax(q))
    fine_deck = parse_deck(deck.read_text(), "compcell").with_values({"fmin": f[k - 1], "fmax": f[k + 1], "nfreq": 41})
    fine = cellkit.run(fine_deck.text(), str(deck.parent / "matnum"), program="compcell", dir=str(d / "fine"),
                       exe=exe, progress=False)
    j = int(np.argmax(fine[col].to_numpy()))
    xv, qv = _vertex(np.log10(fine.index.to_numpy()), fine[col].to_numpy(), j)
    xs, slope = _slope_profile(dict(zip(f, zip(q, grid[f"velocity_{source}_m_s"].to_numpy()))))
    return 10 ** xv, qv, 10 ** _vertex(xs, slope, int(np.argmax(slope)))[0]


def _rows(path):
    with open(path, "rb") as f:
        lines = [ln for ln in f.read().split(b"\n") if ln.strip()]
    return lines[1:] if lines and lines[0].lstrip().startswith(b"Frequency") else lines


@pytest.mark.parametrize("layout, source", [
    (LAYERS, "fe"),
    (LAYERS, "an"),
    (Layout("random", {"fraction": 0.4, "patch": 3, "seed": 7}), "fe"),
], ids=["layered-fe", "layered-closed-form", "random-patches"])
def test_peak_matches_the_refined_dense_grid_with_a_tenth_of_the_solves(tmp_path, layout, source):
    exe = require_program("compcell")
    deck = _sample(tmp_path / "sample", layout, nx=10, ny=10)
    f_ref, q_ref, f_dispersion = _dense_peak(deck, tmp_path, source, exe)
    r = peak(str(deck), str(tmp_path / "peak"), program="compcell", source=source, exe=exe)
    assert r.converged and r.edge is None
    assert r.peak_solves <= r.solves <= 40
    assert abs(r.frequency_hz / f_ref - 1) < 1e-3 and abs(r.inv_q / q_ref - 1) < 1e-3
    assert abs(r.dispersion_frequency_hz / f_dispersion - 1) < 3e-3  # the grid's own spacing is 2.3 %

    # the directory: every table holds every solved frequency, ascending, each row a row the program wrote
    out = tmp_path / "peak"
    runs = [out / "solves" / n for n in sorted(os.listdir(out / "solves"))]
    for table in cellkit.program("compcell").tables:
        merged = _rows(out / table.file)
        own = set().union(*(_rows(run / table.file) for run in runs))
        assert set(merged) <= own
        freqs = [float(ln.split()[0]) for ln in merged]
        assert freqs == sorted(freqs) and len(freqs) == r.solves
    assert list(cellkit.read_run(str(out)).index) == r.frequencies
    assert json.loads((out / "peak.json").read_text())["solves"] == r.solves


def test_peak_stops_at_an_end_of_the_band_or_the_budget(tmp_path):
    exe = require_program("compcell")
    deck = _sample(tmp_path / "s", LAYERS, fmin="0.1", fmax="5.0", nfreq=9)
    r = peak(str(deck), str(tmp_path / "peak"), program="compcell", exe=exe)
    assert r.edge == "high" and not r.converged and r.solves == 9
    assert r.frequency_hz == pytest.approx(5.0) and "high end of the band" in r.reason
    out = subprocess.run([sys.executable, CELLKIT, "peak", str(deck), "--program", "compcell", "--exe", exe,
                          "--dir", str(tmp_path / "cli")], capture_output=True, text=True)
    assert out.returncode == 0 and "at the high end of the band" in out.stdout
    whole = _sample(tmp_path / "w", LAYERS, fmin="0.1", fmax="1.0d3", nfreq=9)
    out = subprocess.run([sys.executable, CELLKIT, "peak", str(whole), "--program", "compcell", "--exe", exe,
                          "--dir", str(tmp_path / "budget"), "--max-solves", "12"], capture_output=True, text=True)
    assert out.returncode == 1 and "budget of 12 solves is spent" in out.stdout
    assert len(cellkit.read_run(str(tmp_path / "budget"))) == 11


@pytest.mark.parametrize("program, quantity, angle, source, layout", [
    ("shearcell", None, None, "fe", PATCHES), ("satcell", None, None, "fe", PATCHES),
    ("anisocell", "p11", None, "fe", LAYERS), ("anisocell", "p13", None, "an", LAYERS),
    ("anisocell", "qp", 30.0, "fe", LAYERS), ("anisocell", "qsv", 45.0, "an", LAYERS)])
def test_peak_for_every_program_and_modulus(tmp_path, program, quantity, angle, source, layout):
    exe = require_program(program)
    rec = cellkit.program(program)
    if program == "satcell":
        text = decks.oil_water(nx=6, ny=6, nl=(3, 3), nfreq=9, mum=("6.0d9", "1.0d9")).replace("1.0   fmin", "0.1   fmin")
    else:
        text = decks.single_fluid(nx=6, ny=6, nl=(3, 3), nfreq=9, fmin="0.1", fmax="1.0d4", materials=(
            dict(decks.ROCK, **decks.BRINE), dict(decks.ROCK, km="4.0d9", mum="3.0d9", cappa="1.0d-12", **decks.GAS)))
    (tmp_path / "deck").write_text(text)
    grid, _ = layout.make(parse_deck(text, program), {})
    write_map(str(tmp_path / rec.map_file), grid)
    r = peak(str(tmp_path / "deck"), str(tmp_path / "peak"), program=program, quantity=quantity, angle=angle,
             source=source, exe=exe, coarse=7, tolerance=1e-2)
    assert r.converged or r.edge, r.reason
    got = read_response(str(tmp_path / "peak"), program, quantity, angle, source)
    assert list(got.frequency) == r.frequencies and r.solves <= 40
    assert r.inv_q >= got.inv_q.max() * (1 - 1e-2)   # the estimate is the top of the solved points, or above


def test_no_peak_without_attenuation(tmp_path):
    """Layers in shear: no flow, 1/Q is round-off; the search says so after the coarse grid."""
    exe = require_program("shearcell")
    deck = _sample(tmp_path / "s", LAYERS, nx=6, ny=6, nfreq=9)
    r = peak(str(deck), str(tmp_path / "peak"), program="shearcell", exe=exe, coarse=7)
    assert r.solves == 7 and not r.converged and r.edge is None
    assert "round-off" in r.reason and np.isnan(r.frequency_hz)


@pytest.fixture(scope="module")
def four_decades(tmp_path_factory):
    """compcell on the layered sample over four decades around its peak (near 120 Hz), 41 frequencies."""
    exe = require_program("compcell")
    d = tmp_path_factory.mktemp("four_decades")
    deck = _sample(d / "s", LAYERS, fmin="1.2", fmax="1.2d4", nfreq=41)
    cellkit.run(str(deck), program="compcell", dir=str(d / "run"), exe=exe, progress=False)
    return d / "run"


def test_closed_form_layered_response_needs_at_most_four_mechanisms(four_decades):
    run = four_decades
    errors = {n: fit_n.inv_q_error_of_peak for n in (2, 3, 4)
              for fit_n in viscoelastic(str(run), mechanisms=n, source="an", output=str(run / f"m{n}"), plot=False)}
    assert errors[4] < errors[2] and errors[4] < 0.01
    (ft,) = viscoelastic(str(run), tolerance=0.01, source="an")
    assert ft.mechanisms <= 4 and ft.inv_q_error_of_peak <= 0.01
    assert (ft.weights > 0).all() and ft.unrelaxed > ft.relaxed > 0

    # the model written to JSON, evaluated at the table's frequencies, reproduces the table within its error
    data = cellkit.read_run(str(run))
    f = data.index.to_numpy()
    m = data["re_p33_an_pa"].to_numpy() + 1j * data["im_p33_an_pa"].to_numpy()
    saved = json.loads((run / "viscoelastic.json").read_text())[0]
    fl = [mech["relaxation_frequency_hz"] for mech in saved["mechanisms"]]
    w = [mech["weight"] for mech in saved["mechanisms"]]
    model = evaluate(f, fl, w, saved["relaxed_modulus"])
    assert np.max(np.abs(model - m) / np.abs(m)) <= saved["max_relative_modulus_error"] * (1 + 1e-9)
    q_err = np.max(np.abs(model.imag / model.real - data["inv_q_an"].to_numpy()))
    assert q_err <= saved["max_inv_q_error"] * 1.01 + 1e-6   # the tables' 1/Q carries their own rounding
    assert saved["unrelaxed_modulus"] == pytest.approx(saved["relaxed_modulus"] + sum(w), rel=1e-12)
    with open(run / "viscoelastic.csv", newline="") as fh:
        rows = list(csv.DictReader(fh))
    assert [float(r["relaxation_frequency_hz"]) for r in rows] == fl
    assert (run / "viscoelastic.png").stat().st_size > 0


def test_fit_is_refused_for_data_not_passive_or_too_few(four_decades, tmp_path):
    r = read_response(str(four_decades), source="an")
    active = r.modulus.copy()
    active[20] = active[20].conjugate()
    with pytest.raises(DeckError, match="not passive"):
        fit(r.frequency, active, mechanisms=2)
    with pytest.raises(DeckError, match="too few frequencies"):
        fit(r.frequency[:6], r.modulus[:6], mechanisms=3)
    out = subprocess.run([sys.executable, CELLKIT, "viscoelastic", str(four_decades), "--mechanisms", "30"],
                         capture_output=True, text=True)
    assert out.returncode == 2 and "too few frequencies" in out.stderr


def test_exact_relaxation_mechanisms_are_recovered():
    f = np.logspace(0, 4, 30)
    true_f, true_w = np.array([30.0, 900.0]), np.array([2e9, 5e8])
    m = evaluate(f, true_f, true_w, 1.5e10)
    ft = fit(f, m, mechanisms=2)
    np.testing.assert_allclose(ft.relaxation_hz, true_f, rtol=1e-6)
    np.testing.assert_allclose(ft.weights, true_w, rtol=1e-6)
    assert ft.relaxed == pytest.approx(1.5e10, rel=1e-9) and ft.max_modulus_error < 1e-9


def test_wave_modulus_is_the_stiffness_over_the_density(tmp_path):
    """qP along the vertical, as M/ρ from its velocity and 1/Q, is p33 over the mean bulk density."""
    exe = require_program("anisocell")
    deck = _sample(tmp_path / "s", LAYERS, nx=6, ny=6, nfreq=5)
    cellkit.run(str(deck), program="anisocell", dir=str(tmp_path / "run"), exe=exe, progress=False)
    rho = float(cellkit.read_maps(str(tmp_path / "run"))["bulk_density"].mean())
    wave = read_response(str(tmp_path / "run"), quantity="qp", angle=0.0, source="an")
    p33 = read_response(str(tmp_path / "run"), quantity="p33", source="an")
    np.testing.assert_allclose(wave.modulus * rho, p33.modulus, rtol=1e-6)
    with pytest.raises(DeckError, match="no angle 7"):
        read_response(str(tmp_path / "run"), quantity="qsv", angle=7.0)


def test_log_weights_count_a_cluster_as_the_band_it_covers():
    from cellkit.viscoelastic_fit import log_weights
    np.testing.assert_allclose(log_weights(np.logspace(0, 3, 13)), 1.0)
    f = np.sort(np.concatenate([np.logspace(0, 3, 13), np.logspace(1.55, 1.70, 11)]))  # a peak search's cluster
    w2 = log_weights(f) ** 2
    x = np.log10(f)
    middle = np.flatnonzero(np.isclose(x, 1.625))[0]
    assert w2[middle] / w2[0] == pytest.approx(0.015 / 0.25, rel=1e-9)
