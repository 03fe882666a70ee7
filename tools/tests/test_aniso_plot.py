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
    assert "outside the figure" not in r.stdout + r.stderr   # every title and tick label inside its image
    figures = set(os.listdir(out))
    assert {"stiffness.png", "polar.png", "map_matnum.png", "map_mu_global_gnu.png"} <= figures
    assert not {"curves.png", "map_fort.50.png"} & figures  # anisocell writes neither table nor pressure map
    for name in os.listdir(out):
        assert (out / name).read_bytes()[:8] == PNG


def _panel(fig, title):
    return next(ax for ax in fig.axes if ax.get_title().split("\n")[0] == title)


def test_figures_draw_the_tables_unclipped(anisocell_run):
    fit, lay = table(anisocell_run / "stiffness.freq"), table(anisocell_run / "stiffness_layered.freq")
    fig = stiffness_figure(str(anisocell_run))
    re_p33 = _panel(fig, "Re p33").lines
    np.testing.assert_allclose(re_p33[0].get_ydata(), fit[:, 5] * 1e-9)
    np.testing.assert_allclose(re_p33[1].get_ydata(), lay[:, 5] * 1e-9)
    assert re_p33[2].get_ydata()[0] == lay[0, 11] * 1e-9  # relaxed limit of p33
    # p15 and p35 of layers: the fit's values are round-off of the largest entry, drawn as zero and said to be
    for name, re in (("p15", 7), ("p35", 9)):
        ax = _panel(fig, f"{name}: 0 in layers")
        assert 0 < np.abs(fit[:, re:re + 2]).max() < 1e-10 * np.abs(fit[:, 1:]).max()
        assert all((line.get_ydata() == 0).all() for line in ax.lines)
        assert any("= 0 within round-off" in t.get_text() for t in ax.texts)
    # the error panel: each complex entry against the layered C(ω), as the tables give it
    err = _panel(fig, "fit against the layered C(ω)")
    lines = {line.get_label(): line.get_ydata() for line in err.lines}
    want = np.abs((fit[:, 5] - lay[:, 5]) + 1j * (fit[:, 6] - lay[:, 6])) / np.abs(lay[:, 5] + 1j * lay[:, 6])
    np.testing.assert_allclose(lines["p33"], want)

    ang = table(anisocell_run / "velocity_angles.freq")
    fig = polar_figure(str(anisocell_run), count=4)
    panels = [ax for ax in fig.axes if ax.get_title().startswith("qSV 1/Q at")]
    assert len(panels) == 4  # four of the five frequencies, one panel each, FE and layered in it
    peak = ang[np.argmax(ang[:, 3]), 0]  # the frequency of the largest qP 1/Q is one of them
    assert any(ax.get_title().split("\n")[0] == f"qSV 1/Q at {peak:.3g} Hz" for ax in panels)
    negative = False
    for ax in panels:
        fr = float(ax.get_title().split(" at ")[1].split(" Hz")[0])
        rows = ang[np.array([f"{f:.3g}" == f"{fr:.3g}" for f in ang[:, 0]])]
        fe_line, an_line = ax.lines
        np.testing.assert_allclose(fe_line.get_ydata(), rows[:, 5])
        np.testing.assert_allclose(an_line.get_ydata(), rows[:, 9])
        np.testing.assert_allclose(np.degrees(fe_line.get_xdata()), np.arange(0, 91, 5))
        # each frequency on its own radial scale: its largest 1/Q fills the panel, whatever the others
        drawn = np.concatenate([fe_line.get_ydata(), an_line.get_ydata()])
        span = drawn.max() - min(drawn.min(), 0.0)
        assert drawn.max() <= ax.get_rmax() <= drawn.max() + 0.06 * span
        # A negative 1/Q (this thin sample's fit is not passive at some frequencies)
        # stays inside the radial range of its panel.
        assert ax.get_rmin() <= min(drawn.min(), 0.0)
        negative |= drawn.min() < 0
    assert negative
    # the velocities on a radial axis around the data, not from 0
    qp = _panel(fig, "qP phase velocity (m/s)")
    v = np.concatenate([line.get_ydata() for line in qp.lines])
    assert 0.9 * v.min() < qp.get_rmin() < v.min() and v.max() < qp.get_rmax() < 1.1 * v.max()


def test_the_layered_c_is_not_drawn_for_a_map_that_is_not_its_stack_and_unresolved_frequencies_are_marked(
        anisocell_run, tmp_path):
    """The same run with its map's layers in one piece each (not the sealed stack the layered C(ω)
    describes): the figures draw the fit alone and say why; the frequencies below the resolution
    threshold are shaded in the stiffness figure and named in the polar figure's 1/Q panels."""
    from cellkit.plot import run_context
    from cellkit.resolution import MIN_ELEMENTS
    from cellkit.results import open_run
    import shutil
    d = tmp_path / "halves"
    shutil.copytree(anisocell_run, d)
    (d / "matnum").write_text("1\n" * 32 + "2\n" * 32)   # the tables stay: only what is drawn is asked
    fig = stiffness_figure(str(d))
    assert [line.get_label() for line in _panel(fig, "Re p33").lines] == ["finite elements (fit)"]
    err = _panel(fig, "fit against the layered C(ω)")
    assert not err.lines and "not this map's limit" in " ".join(" ".join(t.get_text() for t in err.texts).split())
    fig = polar_figure(str(d), count=4)
    assert all(len(ax.lines) == 1 for ax in fig.axes if ax.get_title().startswith("qSV 1/Q at"))
    assert "not drawn" in fig._suptitle.get_text()
    # the resolution band of the original run, drawn where its rule puts it
    f, elements = run_context(open_run(str(anisocell_run), "anisocell")).resolution
    low = set(f[elements < MIN_ELEMENTS])
    assert low and low != set(f)   # this deck has both kinds of frequency
    fig = stiffness_figure(str(anisocell_run))
    assert len(_panel(fig, "Re p33").patches) == len(low)
    for ax in (a for a in polar_figure(str(anisocell_run), count=4).axes if a.get_title().startswith("qP 1/Q at")):
        fr = float(ax.get_title().split(" at ")[1].split(" Hz")[0])
        assert ("not resolved" in ax.get_title()) == any(f"{g:.3g}" == f"{fr:.3g}" for g in low)
