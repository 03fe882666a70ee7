import dataclasses
import json
import os
import signal
import subprocess
import time

import numpy as np
import pytest

import decks
from tables import read_csv, table
from cellkit.deck import DeckError, parse_deck
from cellkit.matnum import parse_map
from cellkit.random_field import measured_lengths
from cellkit.realization_study import realizations
from cellkit.refine_study import build_refinement, richardson_order
from cellkit.sweeps import Layout
from conftest import TOOLS, require_program


FIELD = dict(fraction=0.3, lengths=(0.02, 0.01), covariance="exponential", nu=0.5)


@pytest.fixture(scope="module")
def eight_realizations(tmp_path_factory):
    exe = require_program("shearcell")
    d = tmp_path_factory.mktemp("realizations")
    (d / "deck").write_text(decks.single_fluid(nx=12, ny=12, nl=(6, 6), nfreq=3, fmin="10.0", fmax="1.0d3",
                                               lado="0.12", materials=(
        dict(decks.ROCK, **decks.BRINE), dict(decks.ROCK, km="4.0d9", mum="3.0d9", cappa="1.0d-12",
                                                  **decks.GAS))))
    r = realizations("shearcell", str(d / "deck"), str(d / "out"), 8, FIELD, seed0=4, percentiles=(10, 50, 90),
                     exe=exe, workers=2, report=lambda s: None)
    return d, r


def test_realization_statistics_are_those_of_the_cases_own_tables(eight_realizations):
    d, r = eight_realizations
    out = d / "out"
    assert sorted(os.listdir(out)) == sorted([f"seed={s}" for s in range(4, 12)] + [
        "cases.csv", "results.csv", "summary.csv", "convergence.csv", "plots", "study.json"])
    v = np.array([table(out / f"seed={s}" / "Vs55.freq")[:, 1] for s in range(4, 12)])
    q = np.array([table(out / f"seed={s}" / "inv_Qs55.freq")[:, 1] for s in range(4, 12)])
    assert q.std(axis=0).min() > 0  # the maps do differ
    summary = read_csv(out / "summary.csv")
    assert [int(row["realizations"]) for row in summary] == [8, 8, 8]
    for name, values in (("velocity", v), ("inv_q", q)):
        got = {k: np.array([float(row[f"{name}_{k}"]) for row in summary])
               for k in ("mean", "std", "p10", "p50", "p90")}
        np.testing.assert_allclose(got["mean"], values.mean(axis=0), rtol=1e-13)
        np.testing.assert_allclose(got["std"], values.std(axis=0, ddof=1), rtol=1e-12)
        np.testing.assert_allclose(got["p50"], np.median(values, axis=0), rtol=1e-13)
        assert (got["p10"] < got["p50"]).all() and (got["p50"] < got["p90"]).all()
    conv = read_csv(out / "convergence.csv")
    assert len(conv) == 8 and float(conv[-1]["inv_q_mean_change"]) == 0.0
    first = np.max(np.abs(q[0] - q.mean(axis=0)) / q.mean(axis=0))
    assert float(conv[0]["inv_q_mean_change"]) == pytest.approx(first, rel=1e-12)
    assert float(conv[3]["inv_q_relative_std_error"]) == pytest.approx(
        np.max(q[:4].std(axis=0, ddof=1) / 2 / q[:4].mean(axis=0)), rel=1e-12)


def test_realization_figure_shows_the_mean_band_limits_and_distribution_of_the_peak(eight_realizations):
    from cellkit.applicability import limits_of_map
    from cellkit.plot import clipped_texts
    from cellkit.realization_study import map_limits
    from cellkit.study_plots import realizations_figure
    d, r = eight_realizations
    assert len(r["peaks"]) == 8
    for name, pk in zip(r["names"], r["peaks"]):   # each realization's peak from its own table
        q = table(d / "out" / name / "inv_Qs55.freq")
        assert pk.grid_inv_q == q[:, 1].max()
    limits = map_limits("shearcell", r["outcomes"][0].case)
    grid = parse_map((d / "out" / "seed=4" / "matnum").read_text(), 12, 12)
    deck = parse_deck((d / "deck").read_text(), "shearcell")
    want = limits_of_map(deck, grid, False)   # the limits that hold for any arrangement, NaN elsewhere
    np.testing.assert_equal(dataclasses.astuple(limits), dataclasses.astuple(want))
    fig = realizations_figure("shearcell", r["frequency"], r["data"], r["stats"], (10, 50, 90), limits, r["peaks"])
    velocity, inv_q, key, hist_q, hist_f, key2 = fig.axes
    assert velocity.get_legend() is None and inv_q.get_legend() is None   # the legend has its own place
    labels = [t.get_text() for t in key.get_legend().get_texts()]
    assert labels[0] == "the 8 realizations" and not any("seed" in t for t in labels)
    for name, value in (("relaxed", want.relaxed), ("unrelaxed", want.unrelaxed)):   # drawn only where it holds
        assert any(t.startswith(f"{name} limit") for t in labels) == np.isfinite(value)
        if np.isfinite(value):
            assert f"{name} limit, {want.velocity(value):.5g} m/s" in labels
    assert f"bounds of the unrelaxed velocity, {want.velocity(want.lower):.5g}–{want.velocity(want.upper):.5g} m/s" \
        in labels
    mean = [line for line in velocity.lines if line.get_label() == "mean"][0]
    np.testing.assert_array_equal(mean.get_ydata(), r["stats"]["velocity"]["mean"])
    for ax in (hist_q, hist_f):   # every realization counted once in each distribution
        assert sum(p.get_height() for p in ax.patches) == 8
    assert not clipped_texts(fig)
    # cellkit plot on the study: the seeds are no legend, though each map's measured lengths differ
    from cellkit.sweep_plot import plot_sweep
    written, notes = plot_sweep(str(d / "out"), str(d / "sweep-plots"))
    assert not [n for n in notes if "outside the figure" in n], notes
    rows = read_csv(d / "sweep-plots" / "peaks.csv")
    assert [row["case"] for row in rows] == [f"seed={s}" for s in range(4, 12)] and "seed" in rows[0]
    from cellkit.sweep_plot import peaks_figure, peaks_table, read_cases, sweep_curves, varied_columns
    items, program = sweep_curves(str(d / "out"))
    columns, _ = read_cases(str(d / "out"))
    assert {"length_x_m", "length_y_m"} <= set(columns) and varied_columns(str(d / "out"), columns) == ["seed"]
    fig = peaks_figure(str(d / "out"), peaks_table(items, columns, "seed", varied_columns(str(d / "out"), columns)),
                       program, "seed")
    assert all(ax.get_legend() is None for ax in fig.axes)


def test_a_study_folder_reused_with_other_parameters_is_refused(eight_realizations):
    d, _ = eight_realizations
    before = sorted(os.listdir(d / "out"))
    with pytest.raises(DeckError, match="holds another study"):
        realizations("shearcell", str(d / "deck"), str(d / "out"), 8, dict(FIELD, lengths=(0.04, 0.01)),
                     seed0=4, percentiles=(10, 50, 90), exe=require_program("shearcell"), workers=2,
                     report=lambda s: None)
    assert sorted(os.listdir(d / "out")) == before
    study = json.loads((d / "out" / "study.json").read_text())
    assert study["parameters"]["field"]["lengths"] == [0.02, 0.01] and study["parameters"]["seed0"] == 4


def test_each_realization_records_its_maps_measured_fraction_and_lengths(eight_realizations):
    d, r = eight_realizations
    rows = {row["case"]: row for row in read_csv(d / "out" / "cases.csv")}
    for s in range(4, 12):
        case = d / "out" / f"seed={s}"
        grid = parse_map((case / "matnum").read_text(), 12, 12)
        row = rows[f"seed={s}"]
        assert row["state"] == "done" and row["seed"] == str(s)
        assert float(row["fraction_2"]) == (grid == 2).sum() / 144 and abs((grid == 2).sum() - 43.2) <= 0.5
        assert (row["nx"], row["ny"], float(row["h"])) == ("12", "12", 0.01)
        lx, ly = measured_lengths(grid, 0.01)
        assert float(row["length_x_m"]) == lx and float(row["length_y_m"]) == ly
    assert len({rows[f"seed={s}"]["length_x_m"] for s in range(4, 12)}) > 1
    for name in ("realizations.png", "convergence.png"):
        assert (d / "out" / "plots" / name).read_bytes()[:4] == b"\x89PNG"


def test_a_rerun_of_a_realization_study_leaves_no_product_of_an_earlier_one(tmp_path):
    """--overwrite with other parameters, then the same parameters without figures: every summary and
    figure present is this run's, none is left over from the one before."""
    exe = require_program("shearcell")
    (tmp_path / "deck").write_text(decks.single_fluid(nx=12, ny=12, nl=(6, 6), nfreq=2, lado="0.12"))
    out = tmp_path / "out"
    products = ["summary.csv", "convergence.csv", "plots/realizations.png", "plots/convergence.png"]

    def study(field, exe=exe, plots=True):
        return realizations("shearcell", str(tmp_path / "deck"), str(out), 2, field, exe=exe, plots=plots,
                            workers=1, report=lambda s: None, progress=False, overwrite=True)

    study(FIELD)
    assert all((out / p).exists() for p in products)
    other = dict(FIELD, lengths=(0.04, 0.01))
    r = study(other, exe="/bin/false")  # another study whose every realization fails: nothing to draw
    assert r["error"] == "no realization finished"
    assert [p for p in products if (out / p).exists()] == []
    r = study(other, plots=False)  # the same parameters, now finishing, without figures
    assert "error" not in r and (out / "summary.csv").exists()
    assert not (out / "plots" / "realizations.png").exists() and not (out / "plots" / "convergence.png").exists()
    v = [table(out / f"seed={s}" / "Vs55.freq")[:, 1] for s in (1, 2)]
    np.testing.assert_allclose([float(row["velocity_mean"]) for row in read_csv(out / "summary.csv")],
                               np.mean(v, axis=0), rtol=1e-13)


# ---------------------------------------------------------------- refine

@pytest.mark.parametrize("hs", [(0.4, 0.2, 0.1), (0.3, 0.2, 0.125)])
def test_richardson_order_of_a_known_expansion(hs):
    q = [1.0 + 3.0 * h ** 2 - 0.5 * h ** 2 for h in hs]
    assert richardson_order(*q, *hs) == pytest.approx(2.0, abs=1e-9)
    assert np.isnan(richardson_order(1.0, 1.0, 1.0, *hs))


def test_refine_scales_every_count_and_keeps_the_sample(tmp_path):
    deck = tmp_path / "deck"
    deck.write_text(decks.single_fluid(nx=12, ny=8, nl=(2, 2), lado="0.2"))
    cases, _ = build_refinement("shearcell", str(deck), [16, 4], Layout("layers", {"start": "half"}))
    got = [parse_deck(c.deck_text, "shearcell") for c in cases]
    assert [c.name for c in cases] == ["n=4", "n=16"]
    assert [(g.nx, g.ny, g.nl(1), g.nl(2), g["lado"]) for g in got] == [(6, 4, 1, 1, 0.2), (24, 16, 4, 4, 0.2)]
    assert [parse_map(c.map_text, g.nx, g.ny)[:, 0].tolist() for c, g in zip(cases, got)][1] == \
        [1, 1, 2, 2, 2, 2, 1, 1] * 2
    # an inclusion of radius 3 elements of 2.5 cm stays a disc of radius 7.5 cm on every mesh
    inc = build_refinement("shearcell", str(deck), [8, 16, 32], Layout("inclusion", {"radius": 3.0}))[0]
    areas = [(parse_map(c.map_text, n * 3 // 2, n) == 2).sum() * (0.2 / n) ** 2 for c, n in zip(inc, (8, 16, 32))]
    assert areas == pytest.approx([np.pi * 0.075 ** 2] * 3, rel=0.15)
    assert areas[2] == pytest.approx(np.pi * 0.075 ** 2, rel=0.03)
    with pytest.raises(DeckError, match=r"nl\(1\) = 2 x 6/8 is not a whole number.*keep them: 4, 8, 12, 16"):
        build_refinement("shearcell", str(deck), [6, 8], None)
    with pytest.raises(DeckError, match="outside 1 .. 75"):
        build_refinement("shearcell", str(deck), [8, 56], None)
    assert [c.name for c in build_refinement("shearcell", str(deck), [8, 56], None, max_side=84)[0]] == \
        ["n=8", "n=56"]  # the programs' --max-side raises the bound


def test_refine_on_layers_converges_at_order_two(tmp_path, program):
    exe = program("compcell")
    deck = tmp_path / "deck"
    deck.write_text(decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=3, fmin="1.0", fmax="1.0d2", lado="0.2",
                                       materials=(dict(decks.ROCK, **decks.BRINE),
                                                  dict(decks.ROCK, km="4.0d9", mum="3.0d9", phi="0.25",
                                                       cappa="1.0d-12", **decks.GAS))))
    r = subprocess.run([os.path.join(TOOLS, "cellkit"), "refine", str(deck), "--program", "compcell", "--sizes",
                        "8,16,32", "-o", str(tmp_path / "out"), "--workers", "3", "--exe", exe],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    rows = read_csv(tmp_path / "out" / "refine.csv")
    assert [row["n"] for row in rows] == ["8", "16", "32"]
    assert 1.7 < float(rows[2]["inv_q_richardson_order"]) < 2.3
    assert 1.7 < float(rows[2]["velocity_richardson_order"]) < 2.3
    for row in rows[1:]:
        assert 1.7 < float(row["inv_q_reference_order"]) < 2.3
    # the differences are those of the meshes' own tables
    q = {n: table(tmp_path / "out" / f"n={n}" / "inv_qp33.freq") for n in (8, 16, 32)}
    assert float(rows[0]["inv_q_to_finest"]) == pytest.approx(
        np.max(np.abs(q[8][:, 1] - q[32][:, 1])) / np.max(q[32][:, 1]), rel=1e-12)
    assert float(rows[1]["inv_q_to_reference"]) == pytest.approx(
        np.max(np.abs(q[16][:, 1] - q[16][:, 2] / 1000)) / np.max(q[16][:, 2] / 1000), rel=1e-12)
    per_freq = read_csv(tmp_path / "out" / "refine_frequencies.csv")
    assert [float(p["frequency_hz"]) for p in per_freq] == list(q[32][:, 0])
    assert float(per_freq[1]["inv_q_n16_minus_finest"]) == q[16][1, 1] - q[32][1, 1]
    assert "refine.png" in os.listdir(tmp_path / "out" / "plots")


def test_ctrl_c_in_a_study_gathers_the_finished_meshes_and_writes_no_comparison(tmp_path, program):
    exe = program("shearcell")
    deck = tmp_path / "deck"
    deck.write_text(decks.single_fluid(nx=10, ny=10, nl=(5, 5), nfreq=30))
    out = tmp_path / "out"
    p = subprocess.Popen([os.path.join(TOOLS, "cellkit"), "refine", str(deck), "--program", "shearcell", "--sizes",
                          "10,20,70", "-o", str(out), "--workers", "1", "--threads", "1", "--exe", exe],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    end = time.monotonic() + 60
    while not (out / "n=20" / "case.json").exists():
        assert time.monotonic() < end and p.poll() is None, "the two coarse meshes did not finish"
        time.sleep(0.02)
    p.send_signal(signal.SIGINT)
    stdout, stderr = p.communicate(timeout=60)
    assert p.returncode == 130, stdout + stderr
    assert "Traceback" not in stderr and "interrupted" in stdout
    cases = {c["case"]: c["state"] for c in read_csv(out / "cases.csv")}
    assert (cases["n=10"], cases["n=20"]) == ("done", "done")  # n=70: stopped, or not begun, or done
    assert {r["case"] for r in read_csv(out / "results.csv")} >= {"n=10", "n=20"}
    assert not (out / "refine.csv").exists()
    assert json.loads((out / "n=20" / "run.json").read_text())["options"] == ["--threads", "1"]
