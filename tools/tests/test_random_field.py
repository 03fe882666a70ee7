import os
import subprocess

import numpy as np
import pytest

import decks
from cellkit import random_field as rf
from cellkit.deck import DeckError, parse_deck
from conftest import TOOLS


def test_model_functions_against_closed_forms():
    x = np.array([0.3, 1.0, 2.5])
    np.testing.assert_allclose(rf.bessel_k(0.5, x), np.sqrt(np.pi / (2 * x)) * np.exp(-x), rtol=1e-9)
    np.testing.assert_allclose(rf.bessel_k(1.5, x), np.sqrt(np.pi / (2 * x)) * np.exp(-x) * (1 + 1 / x), rtol=1e-9)
    # von Karman with nu = 1/2 is the exponential
    np.testing.assert_allclose(rf.correlation("vonkarman", x, 0.5), np.exp(-x), rtol=1e-9)
    # a field cut at its median: the indicator's correlation is (2/pi) asin(rho)
    rho = np.array([-0.5, 0.1, 0.6, 0.95])
    np.testing.assert_allclose(rf.gaussian_correlation(2 / np.pi * np.arcsin(rho), 0.5), rho, atol=2e-3)


@pytest.mark.parametrize("nx, ny, fraction, covariance", [
    (30, 20, 0.3, "exponential"),
    (17, 23, 0.55, "gaussian"),
    (40, 40, 0.0, "vonkarman"),
    (12, 9, 1.0, "exponential"),
])
def test_fraction_to_one_element_and_the_seed_repeats_the_map(nx, ny, fraction, covariance):
    a = rf.field_map(nx, ny, 0.01, fraction, (0.05, 0.03), covariance, seed=3, nu=1.2)
    assert a.shape == (ny, nx) and set(np.unique(a)) <= {1, 2}
    assert abs((a == 2).sum() - fraction * nx * ny) <= 0.5
    assert np.array_equal(a, rf.field_map(nx, ny, 0.01, fraction, (0.05, 0.03), covariance, seed=3, nu=1.2))
    if 0 < fraction < 1:
        assert not np.array_equal(a, rf.field_map(nx, ny, 0.01, fraction, (0.05, 0.03), covariance, 4, 1.2))


def test_the_field_is_a_function_of_position_not_of_the_mesh():
    # the centres of a 10 x 10 mesh of 3 cm are the centres of every third element of a 30 x 30 mesh of 1 cm
    coarse = rf.gaussian_field(10, 10, 0.03, (0.04, 0.02), "exponential", seed=5)
    fine = rf.gaussian_field(30, 30, 0.01, (0.04, 0.02), "exponential", seed=5)
    np.testing.assert_allclose(fine[1::3, 1::3], coarse, rtol=0, atol=1e-9)


@pytest.mark.parametrize("covariance, nu", [("exponential", 0.5), ("gaussian", 0.5), ("vonkarman", 1.5)])
def test_measured_correlation_lengths_follow_the_requested_anisotropic_ones(covariance, nu):
    # 160 x 160 elements of 1 mm, lengths 8 mm along x and 4 mm along y, averaged over three maps
    lx, ly = np.mean([rf.measured_lengths(rf.field_map(160, 160, 1e-3, 0.35, (8e-3, 4e-3), covariance, s, nu),
                                          1e-3, covariance, nu) for s in (1, 2, 3)], axis=0)
    assert lx == pytest.approx(8e-3, rel=0.15) and ly == pytest.approx(4e-3, rel=0.15)


def test_lengths_the_mesh_cannot_show_are_noted():
    deck = parse_deck(decks.single_fluid(nx=20, ny=20, lado="0.2"))  # h = 1 cm, sample 20 cm
    _, notes = rf.random_field(deck, 0.5, (0.005, 0.08), program="shearcell")
    assert len(notes) == 2
    assert "along x, 0.005 m, is below the element size 0.01 m" in notes[0]
    assert "along y, 0.08 m, exceeds a quarter of the sample" in notes[1]
    assert rf.random_field(deck, 0.5, (0.02, 0.02))[1] == []


@pytest.mark.parametrize("kwargs, message", [
    (dict(fraction=1.5), "0 .. 1"),
    (dict(lengths=(0.01, 0.0)), "positive"),
    (dict(covariance="cauchy"), "unknown covariance"),
    (dict(covariance="vonkarman", nu=0.0), "nu must be positive"),
])
def test_refused_fields(kwargs, message):
    args = dict(nx=4, ny=4, h=0.01, fraction=0.5, lengths=(0.01, 0.01))
    args.update(kwargs)
    with pytest.raises(DeckError, match=message):
        rf.field_map(**args)


def test_matnum_field_writes_the_map_and_reports_what_it_measured(tmp_path):
    deck = tmp_path / "deck"
    deck.write_text(decks.single_fluid(nx=60, ny=60, lado="0.3"))
    cmd = [os.path.join(TOOLS, "cellkit"), "matnum", str(deck), "field", "--fraction", "0.25", "--length",
           "0.02,0.01", "--covariance", "gaussian", "--seed", "9"]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    values = [int(v) for v in (tmp_path / "matnum").read_text().split()]
    expect = rf.field_map(60, 60, 0.005, 0.25, (0.02, 0.01), "gaussian", 9)
    assert values == expect.ravel().tolist() and values.count(2) == 900
    assert "measured: fraction of material 2 0.2500 (asked 0.25)" in r.stdout
    lx, ly = rf.measured_lengths(expect, 0.005, "gaussian")
    assert f"along x {lx:.4g} m, along y {ly:.4g} m" in r.stdout

    r = subprocess.run(cmd[:4] + ["--fraction", "0.25"], capture_output=True, text=True, timeout=120)
    assert r.returncode == 2 and "field needs --length" in r.stderr
    rect = tmp_path / "rect.deck"
    rect.write_text(decks.single_fluid(nx=8, ny=4))
    r = subprocess.run(cmd[:3] + [str(rect), "field", "--fraction", "0.5", "--length", "0.01"],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 2 and "--program" in r.stderr
    assert parse_deck(rect.read_text()).nx == 8
