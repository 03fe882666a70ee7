import os
import subprocess

import numpy as np
import pytest

import decks
from cellkit.deck import DeckError
from cellkit.plot import curves_figure, map_figure, plot_run
from cellkit.results import open_run, read_table, recognise
from conftest import TOOLS, require_program, run_in
from tables import table

PNG = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def compcell_run(tmp_path_factory):
    """A real compcell run on a 4 x 4 layered brine/gas sample, with its deck beside the results."""
    exe = require_program("compcell")
    d = tmp_path_factory.mktemp("compcell_run")
    (d / "deck").write_text(decks.single_fluid(nx=4, ny=4, nl=(2, 2), nfreq=2, fmin="10.0", fmax="1.0d3",
                                               lado="0.08"))
    (d / "matnum").write_text("1\n" * 4 + "2\n" * 8 + "1\n" * 4)
    return run_in(d, exe, 33)


def test_plot_command_draws_curves_and_every_map(compcell_run, tmp_path):
    out = tmp_path / "figs"
    r = subprocess.run([os.path.join(TOOLS, "cellkit"), "plot", str(compcell_run), "-o", str(out)],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    expected = {"curves.png", "map_matnum.png", "map_fort.50.png", "map_fort.51.png"} | {
        f"map_{m}_global_gnu.png" for m in ("kav", "lambda", "mu", "alpha", "alpha_kav", "rho_bulk", "rho_f", "g",
                                            "viscosity_over_perm")}
    assert set(os.listdir(out)) == expected
    for name in expected:
        assert (out / name).read_bytes()[:8] == PNG
    assert str(out / "curves.png") in r.stdout.split()


def test_curves_are_the_tables_with_both_inverse_q_as_one_over_q(compcell_run):
    run = open_run(str(compcell_run))
    assert run.program == "compcell" and run.h == 0.02  # compcell: h = lado / nx
    fig = curves_figure(run, run.curves())
    v, q, p = (table(compcell_run / n) for n in ("vp33.freq", "inv_qp33.freq", "p33.freq"))
    expect = [(v[:, 1], v[:, 2]), (q[:, 1], q[:, 2] / 1000.0),
              (p[:, 1] / 1e9, p[:, 2] / 1e9), (p[:, 3] / 1e9, p[:, 4] / 1e9)]
    axes = fig.axes[:4]  # the fifth: the relative error against the reference
    for ax, (fe, an) in zip(axes, expect):
        fe_line, an_line = ax.get_lines()
        assert ax.get_xscale() == "log"
        np.testing.assert_array_equal(fe_line.get_xdata(), v[:, 0])
        np.testing.assert_allclose(fe_line.get_ydata(), fe, rtol=1e-15)
        np.testing.assert_allclose(an_line.get_ydata(), an, rtol=1e-15)
    assert q[:, 2].max() > 1.0 > q[:, 1].max()  # the tables do hold the two scales


def test_pressure_map_image_sits_on_the_sample_in_metres(compcell_run):
    run = open_run(str(compcell_run))
    pressure = run.pressure_maps()
    assert [m.file for m in pressure] == ["fort.50", "fort.51"]
    assert pressure[1].frequency == run.curves().frequency[1]
    fig = map_figure(run, pressure[0], 4, 4)
    image = fig.axes[0].get_images()[0]
    assert tuple(image.get_extent()) == (0.0, 0.08, 0.0, 0.08)
    grid = np.full((4, 4), np.nan)
    for line in (compcell_run / "fort.50").read_text().splitlines():
        i, j, value = line.split()
        grid[int(j) - 1, int(i) - 1] = float(value)
    np.testing.assert_array_equal(np.asarray(image.get_array()), grid)
    assert "Hz" in fig.axes[0].get_title()


def test_pdf_on_request(compcell_run, tmp_path):
    written, _ = plot_run(str(compcell_run), str(tmp_path), pdf=True, maps=False)
    assert sorted(os.path.basename(w) for w in written) == ["curves.pdf", "curves.png"]
    assert (tmp_path / "curves.pdf").read_bytes()[:5] == b"%PDF-"


def test_which_program_wrote_a_directory(tmp_path):
    with pytest.raises(DeckError, match="no run of shearcell, compcell, satcell, anisocell"):
        recognise(str(tmp_path))
    (tmp_path / "vp55.freq").write_text("")
    assert recognise(str(tmp_path)) == ("satcell", [])
    (tmp_path / "Vs55.freq").write_text("")
    os.utime(tmp_path / "vp55.freq", (1, 1))
    program, notes = recognise(str(tmp_path))
    assert program == "shearcell" and "newest" in notes[0]
    assert recognise(str(tmp_path), "satcell")[0] == "satcell"


def test_table_fields_that_overflow_or_are_not_finite(tmp_path):
    row = "".join(s.rjust(32) for s in ("10.00000000000000000", "*" * 32, "NaN", "-Infinity"))
    (tmp_path / "t").write_text("Frequency(Hz)  a b\n" + row + "\n")
    header, data = read_table(tmp_path / "t")
    assert header.startswith("Frequency")
    assert data.shape == (1, 4) and data[0, 0] == 10.0
    assert np.isnan(data[0, 1]) and np.isnan(data[0, 2]) and data[0, 3] == -np.inf
