import os
import subprocess

import numpy as np
import pytest

import cellkit
import decks
from tables import read_csv, table
from cellkit.deck import DeckError, parse_deck
from cellkit.sweeps import combinations
from cellkit.sweep_plot import plot_sweep, sweep_curves
from conftest import TOOLS, require_program


def test_zipped_values_are_one_axis_of_the_grid():
    names, combos = combinations([("a", [1, 2])], [("nx", [4, 8, 16]), ("ny", [5, 9, 17])])
    assert names == ["a", "nx", "ny"]
    assert combos == [(1, 4, 5), (1, 8, 9), (1, 16, 17), (2, 4, 5), (2, 8, 9), (2, 16, 17)]
    assert combinations([], [("nx", [4, 8])]) == (["nx"], [(4,), (8,)])
    with pytest.raises(DeckError, match="nx has 2, ny has 3"):
        combinations([], [("nx", [4, 8]), ("ny", [1, 2, 3])])
    with pytest.raises(DeckError, match="vary each value once"):
        combinations([("nx", [4])], [("nx", [4, 8])])


@pytest.fixture(scope="module")
def zipped_sweep(tmp_path_factory):
    exe = require_program("compcell")
    d = tmp_path_factory.mktemp("zipped")
    (d / "deck").write_text(decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=3, fmin="1.0", fmax="1.0d3",
                                               lado="0.2"))
    cmd = [os.path.join(TOOLS, "cellkit"), "sweep", "--program", "compcell", "--exe", exe, str(d / "deck"),
           "--layout", "layers", "--zip", "nx=8,12,16", "--zip", "ny=8,12,16", "--zip", "nl(1)=4,6,8",
           "--zip", "nl(2)=4,6,8", "--vary", "cappa(2)=1e-13,1e-12", "--workers", "3", "-o", str(d / "out")]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    return d / "out"


def test_a_zipped_sweep_runs_exactly_the_zipped_cases(zipped_sweep):
    cases = read_csv(zipped_sweep / "cases.csv")
    expect = {(c, n, n // 2) for c in ("1e-13", "1e-12") for n in (8, 12, 16)}
    assert {(r["cappa(2)"], int(r["nx"]), int(r["nl(1)"])) for r in cases} == expect and len(cases) == 6
    assert sorted(p for p in os.listdir(zipped_sweep) if os.path.isdir(zipped_sweep / p)) == sorted(
        r["case"] for r in cases)
    for r in cases:
        deck = parse_deck((zipped_sweep / r["case"] / "deck").read_text(), "shearcell")
        n = int(r["nx"])
        assert (deck.nx, deck.ny, deck.nl(1), deck.nl(2), deck["cappa(2)"]) == (n, n, n // 2, n // 2,
                                                                               float(r["cappa(2)"]))
        assert float(r["h"]) == 0.2 / n and r["fraction_2"] == "0.5"
        assert len(table(zipped_sweep / r["case"] / "vp33.freq")) == 3
    rows = read_csv(zipped_sweep / "results.csv")
    assert len(rows) == 18 and {(r["ny"], r["h"]) for r in rows} == {
        (str(n), repr(0.2 / n)) for n in (8, 12, 16)}


def test_read_sweep_takes_the_zipped_values_as_one_dimension(zipped_sweep):
    ds = cellkit.read_sweep(zipped_sweep)
    assert dict(ds.sizes) == {"cappa_2": 2, "nx": 3, "frequency_hz": 3}
    assert ds["ny"].sel(cappa_2=1e-12).values.tolist() == [8, 12, 16]
    assert not np.isnan(ds["inv_q_fe"].values).any()


def test_the_comparison_plot_draws_the_cases_own_tables(zipped_sweep, tmp_path):
    written, notes = plot_sweep(str(zipped_sweep), str(tmp_path), by="nx")
    assert not [n for n in notes if "outside the figure" in n], notes
    assert sorted(os.path.basename(w) for w in written) == ["peaks.csv", "sweep_curves.png", "sweep_peaks.png"]
    items, program = sweep_curves(str(zipped_sweep))
    assert program == "compcell" and len(items) == 6
    from cellkit.sweep_plot import curves_figure
    fig = curves_figure(str(zipped_sweep), items, program, "nx")
    velocity_lines, q_lines = fig.axes[0].get_lines(), fig.axes[1].get_lines()
    assert len(velocity_lines) == len(q_lines) == 6
    colours = {}
    for line_v, line_q in zip(velocity_lines, q_lines):
        case = zipped_sweep / line_v.get_label()
        v, q = table(case / "vp33.freq"), table(case / "inv_qp33.freq")
        np.testing.assert_array_equal(line_v.get_xdata(), v[:, 0])
        np.testing.assert_array_equal(line_v.get_ydata(), v[:, 1])
        np.testing.assert_array_equal(line_q.get_ydata(), q[:, 1])
        colours.setdefault(line_v.get_label().split("nx=")[1].split(",")[0], set()).add(line_v.get_color())
    assert all(len(c) == 1 for c in colours.values()) and len(set.union(*colours.values())) == 3
    for row in read_csv(tmp_path / "peaks.csv"):
        q = table(zipped_sweep / row["case"] / "inv_qp33.freq")
        j = int(np.argmax(q[:, 1]))
        assert float(row["peak_inv_q"]) == q[j, 1] and float(row["peak_frequency_hz"]) == q[j, 0]
        assert row["at_range_end"] == str(int(j in (0, len(q) - 1)))
        assert float(row["nx"]) == float(row["case"].split("nx=")[1].split(",")[0])


def test_plot_command_recognises_a_sweep_directory(zipped_sweep, tmp_path):
    r = subprocess.run([os.path.join(TOOLS, "cellkit"), "plot", str(zipped_sweep), "-o", str(tmp_path)],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert str(tmp_path / "sweep_peaks.png") in r.stdout.split()
    assert read_csv(tmp_path / "peaks.csv")[0].keys() >= {"cappa(2)"}  # the first varied value by default
