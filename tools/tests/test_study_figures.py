"""Study figures and tables on real small runs: round-off drawn as zero, the interpolated peak, the
asymptotic range of a refinement, axes named with their units."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import decks
from cellkit.peak_search import grid_peak
from cellkit.results import Run
from cellkit.sweep_plot import curves_figure, peaks_figure, peaks_table, plot_sweep, read_cases, sweep_curves
from conftest import TOOLS, require_program, run_in
from tables import read_csv, table

SOFT_GAS = dict(decks.ROCK, km="4.0d9", mum="3.0d9", phi="0.25", cappa="1.0d-12", **decks.GAS)


def cellkit(*args):
    r = subprocess.run([os.path.join(TOOLS, "cellkit"), *args], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


def test_a_sweep_whose_1_q_is_round_off_is_drawn_and_tabled_as_zero(tmp_path):
    # satcell on layers of one frame: shear moves no fluid, the tables hold round-off in 1/Q
    exe = require_program("satcell")
    (tmp_path / "deck").write_text(decks.oil_water(nfreq=4))
    out = tmp_path / "out"
    cellkit("sweep", "--program", "satcell", "--exe", exe, str(tmp_path / "deck"), "--layout", "layers",
            "--vary", "sato(2)=0.2,0.5,0.8", "--workers", "3", "-q", "-o", str(out))
    raw = np.concatenate([table(out / r["case"] / "q55.freq")[:, 1] for r in read_csv(out / "cases.csv")])
    assert np.any(raw != 0) and np.abs(raw).max() < 1e-10   # noise on disk, not an exact zero
    written, notes = plot_sweep(str(out))
    assert any("1/Q = 0 within round-off" in n and "every case" in n for n in notes), notes
    assert not [n for n in notes if "outside the figure" in n], notes
    rows = read_csv(out / "plots" / "peaks.csv")
    assert len(rows) == 3
    for row in rows:   # no peak found in round-off: 0, and no frequency
        assert row["inv_q_zero"] == "1" and float(row["peak_inv_q"]) == 0.0
        assert float(row["peak_inv_q_interpolated"]) == 0.0
        assert np.isnan(float(row["peak_frequency_hz"])) and np.isnan(float(row["peak_frequency_hz_interpolated"]))
    items, program = sweep_curves(str(out))
    fig = curves_figure(str(out), items, program, "sato(2)")
    q_axes = fig.axes[1]
    assert all((line.get_ydata() == 0).all() for line in q_axes.lines)
    assert any("1/Q = 0 within round-off" in t.get_text() for t in q_axes.texts)
    columns, _ = read_cases(str(out))
    fig = peaks_figure(str(out), peaks_table(items, columns, "sato(2)"), program, "sato(2)")
    freq_axes = fig.axes[1]
    assert not any(np.isfinite(line.get_ydata()).any() for line in freq_axes.lines)   # no frequency of a peak
    assert fig.axes[0].get_xlabel() == "oil saturation of material 2, sato(2)"


@pytest.fixture(scope="module")
def permeability_sweep(tmp_path_factory):
    """compcell on layers of brine and gas sandstone, 25 frequencies over four decades (six a decade)."""
    exe = require_program("compcell")
    d = tmp_path_factory.mktemp("peaks")
    (d / "deck").write_text(decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=25, fmin="1.0", fmax="1.0d4",
                                               lado="0.2", materials=(dict(decks.ROCK, **decks.BRINE), SOFT_GAS)))
    cellkit("sweep", "--program", "compcell", "--exe", exe, str(d / "deck"), "--layout", "layers",
            "--vary", "cappa(1)=3e-14,1e-13", "--workers", "2", "-q", "-o", str(d / "out"))
    return d, exe


def test_the_interpolated_peak_lies_within_half_a_percent_of_a_fine_grid(permeability_sweep, tmp_path):
    d, exe = permeability_sweep
    out = d / "out"
    plot_sweep(str(out), str(tmp_path))
    rows = {r["case"]: r for r in read_csv(tmp_path / "peaks.csv")}
    assert len(rows) == 2
    for case, row in rows.items():
        coarse = Run(str(out / case), "compcell").curves()
        pk = grid_peak(coarse.frequency, coarse.inv_q_fe)
        assert float(row["peak_inv_q_interpolated"]) == pk.inv_q
        assert float(row["peak_frequency_hz_interpolated"]) == pk.frequency_hz
        j = int(np.argmax(coarse.inv_q_fe))   # the old columns keep the largest value run
        assert float(row["peak_inv_q"]) == coarse.inv_q_fe[j] and float(row["peak_frequency_hz"]) == coarse.frequency[j]
        assert row["at_range_end"] == "0" and row["inv_q_zero"] == "0"
        # the same sample on 81 frequencies within ±20 % of the estimate: spacing 0.46 %
        fine_dir = tmp_path / f"fine-{case}"
        fine_dir.mkdir()
        shutil.copyfile(out / case / "matnum", fine_dir / "matnum")
        text = (out / case / "deck").read_text().splitlines()
        text[0:3] = [f"{pk.frequency_hz / 1.2!r}", f"{pk.frequency_hz * 1.2!r}", "81"]
        (fine_dir / "deck").write_text("\n".join(text) + "\n")
        fine = table(run_in(fine_dir, exe, 33) / "inv_qp33.freq")
        k = int(np.argmax(fine[:, 1]))
        assert 0 < k < len(fine) - 1   # the fine grid brackets its peak
        f_fine, q_fine = fine[k, 0], fine[k, 1]
        assert abs(pk.inv_q / q_fine - 1) < 0.005 and abs(pk.frequency_hz / f_fine - 1) < 0.005
        # and closer than the largest value of the grid run
        assert abs(pk.inv_q - q_fine) <= abs(coarse.inv_q_fe[j] - q_fine)
        assert abs(np.log(pk.frequency_hz / f_fine)) <= abs(np.log(coarse.frequency[j] / f_fine))


def test_sweep_axes_carry_the_values_meaning_and_unit(permeability_sweep, tmp_path):
    d, _ = permeability_sweep
    items, program = sweep_curves(str(d / "out"))
    columns, _ = read_cases(str(d / "out"))
    fig = peaks_figure(str(d / "out"), peaks_table(items, columns, "cappa(1)"), program, "cappa(1)")
    assert [ax.get_xlabel() for ax in fig.axes] == ["permeability of material 1, cappa(1) (m²)"] * 2
    assert fig.axes[0].get_legend() is None and fig.axes[1].get_legend() is None   # one line: no legend
    fig = curves_figure(str(d / "out"), items, program, "cappa(1)")
    assert fig.axes[-1].get_ylabel() == "permeability of material 1, cappa(1) (m²)"   # the colour bar


@pytest.mark.parametrize("sizes, asymptotic", [
    ("8,16,32", True),    # even layers on every mesh: orders 1.9 to 2.0
    ("6,12,24", False),   # nl = 3 on the coarsest: its end layers of 1 and 2 rows are another sample
])
def test_refine_flags_a_sequence_outside_its_asymptotic_range(tmp_path, sizes, asymptotic):
    exe = require_program("compcell")
    deck = tmp_path / "deck"
    deck.write_text(decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=3, fmin="1.0", fmax="1.0d2", lado="0.2",
                                       materials=(dict(decks.ROCK, **decks.BRINE), SOFT_GAS)))
    out = tmp_path / "out"
    printed = cellkit("refine", str(deck), "--program", "compcell", "--sizes", sizes, "-o", str(out),
                      "--workers", "3", "--exe", exe)
    rows = read_csv(out / "refine.csv")
    assert rows[0]["asymptotic"] == "nan" and rows[-1]["asymptotic"] == ("1.0" if asymptotic else "0.0")
    assert ("caveat: not yet in the asymptotic range" in printed) is not asymptotic
    if not asymptotic:
        assert "velocity Richardson order 6.25 is far from 2" in printed   # the order, named with its caveat
        assert "10.27*" in printed   # a per-frequency order outside the range is marked
    # cellkit plot on the refinement: its cases are the sizes, h named in mm with three digits
    written, notes = plot_sweep(str(out), str(tmp_path / "plots"))
    assert not [n for n in notes if "outside the figure" in n], notes
    items, program = sweep_curves(str(out))
    columns, _ = read_cases(str(out))
    table_ = peaks_table(items, columns, "n", ["n"])
    assert {label for *_, label in table_} == {""}   # h and the fractions are no group of a legend
    from cellkit.labels import value_text
    assert value_text("h", repr(0.2 / 60)) == "h = 3.33 mm"
