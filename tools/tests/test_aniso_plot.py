import os
import subprocess

import numpy as np
import pytest

import decks
from cellkit.aniso_plot import polar_figure, stiffness_figure
from conftest import TOOLS, require_program, run_in
from tables import table

PNG = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def anisocell_run(tmp_path_factory):
    """A real anisocell run on an 8 x 8 sample of brine and gas layers with a frame contrast."""
    exe = require_program("anisocell")
    d = tmp_path_factory.mktemp("anisocell_run")
    soft = dict(decks.ROCK, km="4.0d9", mum="3.0d9", phi="0.25", cappa="1.0d-12", **decks.GAS)
    (d / "deck").write_text(decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=5, fmin="1.0", fmax="1.0d5",
                                               lado="0.08", materials=(dict(decks.ROCK, **decks.BRINE), soft)))
    (d / "matnum").write_text(("1\n" * 16 + "2\n" * 32 + "1\n" * 16))
    return run_in(d, exe, 13)


def test_plot_command_draws_stiffness_and_polar_figures(anisocell_run, tmp_path):
    out = tmp_path / "figs"
    r = subprocess.run([os.path.join(TOOLS, "cellkit"), "plot", str(anisocell_run), "-o", str(out)],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    figures = set(os.listdir(out))
    assert {"stiffness.png", "polar.png", "map_matnum.png", "map_mu_global_gnu.png"} <= figures
    assert not {"curves.png", "map_fort.50.png"} & figures  # anisocell writes neither table nor pressure map
    for name in os.listdir(out):
        assert (out / name).read_bytes()[:8] == PNG


def test_figures_draw_the_tables_unclipped(anisocell_run):
    fit, lay = table(anisocell_run / "stiffness.freq"), table(anisocell_run / "stiffness_layered.freq")
    fig = stiffness_figure(str(anisocell_run))
    re_p33 = fig.axes[2].lines
    np.testing.assert_allclose(re_p33[0].get_ydata(), fit[:, 5] * 1e-9)
    np.testing.assert_allclose(re_p33[1].get_ydata(), lay[:, 5] * 1e-9)
    assert re_p33[2].get_ydata()[0] == lay[0, 11] * 1e-9  # relaxed limit of p33

    ang = table(anisocell_run / "velocity_angles.freq")
    fig = polar_figure(str(anisocell_run), count=4)
    qsv_q = fig.axes[3]
    assert len(qsv_q.lines) == 2 * 4  # four of the five frequencies, FE and layered each
    peak = ang[np.argmax(ang[:, 3]), 0]  # the frequency of the largest qP 1/Q is one of them
    assert any(line.get_label() == f"{peak:.3g} Hz FE" for line in qsv_q.lines)
    for fe_line, an_line in zip(qsv_q.lines[0::2], qsv_q.lines[1::2]):
        rows = ang[np.array([f"{f:.3g} Hz FE" == fe_line.get_label() for f in ang[:, 0]])]
        np.testing.assert_allclose(fe_line.get_ydata(), rows[:, 5])
        np.testing.assert_allclose(an_line.get_ydata(), rows[:, 9])
    np.testing.assert_allclose(np.degrees(qsv_q.lines[0].get_xdata()), np.arange(0, 91, 5))
    # A negative 1/Q (this thin sample's fit is not passive at some frequencies)
    # stays inside the radial range of its panel.
    drawn = np.concatenate([line.get_ydata() for line in qsv_q.lines])
    assert drawn.min() < 0
    assert qsv_q.get_rmin() <= drawn.min()
