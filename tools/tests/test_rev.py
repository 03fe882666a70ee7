"""cellkit rev: anisocell's three boundary modes on random samples of two sizes, end to end."""

import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import decks
from tables import read_csv, table
from cellkit.deck import DeckError, parse_deck
from cellkit.rev_study import rev
from conftest import TOOLS, require_program

SOFT_GAS = dict(decks.ROCK, km="4.0d9", mum="3.0d9", phi="0.25", cappa="1.0d-12", **decks.GAS)
FIELD = ["--fraction", "0.4", "--length", "0.015"]
MODES = ("traction", "periodic", "kinematic")


def cellkit(*args):
    return subprocess.run([sys.executable, os.path.join(TOOLS, "cellkit"), *args], capture_output=True, text=True,
                          timeout=300)


@pytest.fixture(scope="module")
def study(tmp_path_factory):
    """Sizes 4 and 8 elements of 1 cm, two seeds and one, from the relaxed to the unrelaxed end."""
    exe = require_program("anisocell")
    d = tmp_path_factory.mktemp("rev")
    (d / "deck").write_text(decks.single_fluid(nx=4, ny=4, nl=(2, 2), nfreq=3, fmin="1.0d-3", fmax="1.0d8",
                                               lado="0.04", materials=(dict(decks.ROCK, **decks.BRINE), SOFT_GAS)))
    r = cellkit("rev", str(d / "deck"), "-o", str(d / "out"), "--sizes", "4,8", "--seeds", "2,1", *FIELD,
                "--exe", exe, "--workers", "2", "-q")
    assert r.returncode == 0, r.stdout + r.stderr
    return d, exe, r.stdout


def case_dir(out, n, seed, mode):
    return out / f"n={n},seed={seed},boundary={mode}"


def test_tables_hold_every_samples_own_stiffness_and_their_statistics(study):
    d, _, stdout = study
    out = d / "out"
    samples = [(4, 1), (4, 2), (8, 1)]
    assert sorted(os.listdir(out)) == sorted(
        [case_dir(out, n, s, m).name for n, s in samples for m in MODES]
        + ["cases.csv", "results.csv", "study.json", "rev.csv", "rev_seeds.csv", "rev_bounds.csv", "plots"])
    assert os.listdir(out / "plots") == ["rev.png"]
    assert (out / "plots" / "rev.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    for n, s, m in [(4, 2, "periodic"), (8, 1, "kinematic")]:
        record = json.loads((case_dir(out, n, s, m) / "run.json").read_text())
        assert record["options"][-2:] == ["--boundary", m]
        deck = parse_deck((case_dir(out, n, s, m) / "deck").read_text(), "anisocell")
        assert (deck.nx, deck.ny) == (n, n) and deck.element_size("anisocell") == pytest.approx(0.01, rel=1e-12)
    # Each sample's row is its own stiffness.freq and its 45 degree row of velocity_angles.freq.
    seeds = read_csv(out / "rev_seeds.csv")
    assert len(seeds) == 3 * 3 * 3 and {r["boundary"] for r in seeds} == set(MODES)
    for n, s in samples:
        for m in MODES:
            stiff = table(case_dir(out, n, s, m) / "stiffness.freq")
            angles = table(case_dir(out, n, s, m) / "velocity_angles.freq")
            angles = angles[angles[:, 1] == 45.0]
            rows = [r for r in seeds if (int(r["n"]), int(r["seed"]), r["boundary"]) == (n, s, m)]
            np.testing.assert_array_equal([float(r["frequency_hz"]) for r in rows], stiff[:, 0])
            np.testing.assert_array_equal([float(r["re_p33_pa"]) for r in rows], stiff[:, 5])
            np.testing.assert_array_equal([float(r["im_p55_pa"]) for r in rows], stiff[:, 12])
            np.testing.assert_array_equal([float(r["qsv_inv_q"]) for r in rows], angles[:, 5])
    # rev.csv: the statistics over the seeds of each mode, size and frequency.
    stats = read_csv(out / "rev.csv")
    assert list(stats[0])[:6] == ["boundary", "n", "side_m", "seeds", "frequency_hz", "angle_deg"]
    assert len(stats) == 3 * 2 * 3
    for row in stats:
        group = [r for r in seeds if r["boundary"] == row["boundary"] and r["n"] == row["n"]
                 and r["frequency_hz"] == row["frequency_hz"]]
        assert int(row["seeds"]) == len(group) == (2 if row["n"] == "4" else 1)
        assert float(row["side_m"]) == pytest.approx(0.01 * int(row["n"]), rel=1e-12)
        v = np.array([float(r["re_p11_pa"]) for r in group])
        assert float(row["re_p11_pa_mean"]) == pytest.approx(v.mean(), rel=1e-14)
        assert float(row["re_p11_pa_min"]) == v.min() and float(row["re_p11_pa_max"]) == v.max()
        if len(group) > 1:
            assert float(row["re_p11_pa_std"]) == pytest.approx(v.std(ddof=1), rel=1e-12)
        else:
            assert row["re_p11_pa_std"] == ""
    assert "smallest eigenvalue of Re C kinematic - Re C periodic" in stdout
    assert "text outside the figure" not in stdout  # the layout keeps every label and the legend inside


def test_kinematic_cell_is_not_softer_than_the_periodic_one_at_the_ends_of_the_band(study):
    d, _, _ = study
    out = d / "out"
    seeds = read_csv(out / "rev_seeds.csv")
    freqs = sorted({float(r["frequency_hz"]) for r in seeds})
    gaps = []
    for r in seeds:
        if r["boundary"] != "kinematic" or float(r["frequency_hz"]) not in (freqs[0], freqs[-1]):
            continue
        p = next(q for q in seeds if q["boundary"] == "periodic" and q["case"].split(",")[:2] ==
                 r["case"].split(",")[:2] and q["frequency_hz"] == r["frequency_hz"])
        for e in ("re_p11_pa", "re_p33_pa", "re_p55_pa"):
            gaps.append((float(r[e]) - float(p[e])) / float(p[e]))
    assert len(gaps) == 3 * 2 * 3
    assert min(gaps) > -1e-10
    assert max(gaps) > 1e-4  # samples this small are far from representative: the bound is not an equality
    bounds = read_csv(out / "rev_bounds.csv")
    assert len(bounds) == 3 * 2 and {r["end"] for r in bounds} == {"first", "last"}
    for row in bounds:  # the whole quadratic form, from each sample's own tables
        c = {}
        for m in ("kinematic", "periodic", "traction"):
            s = table(case_dir(out, row["n"], row["seed"], m) / "stiffness.freq")[0 if row["end"] == "first" else -1]
            p11, p13, p33, p15, p35, p55 = s[1:13:2]
            c[m] = np.array([[p11, p13, p15], [p13, p33, p35], [p15, p35, p55]])
        got = float(row["kinematic_minus_periodic"])
        lowest = np.linalg.eigvalsh(c["kinematic"] - c["periodic"])[0]
        assert got == pytest.approx(lowest / np.abs(np.linalg.eigvalsh(c["periodic"])).max(), rel=1e-9)
        assert got > -1e-10
        assert row["periodic_minus_traction"] != ""


def test_python_call_reads_the_same_study(study):
    import cellkit
    d, exe, _ = study
    ds = cellkit.rev(d / "deck", d / "out", [4, 8], 0.4, 0.015, seeds=[2, 1], exe=exe, workers=2, plots=False)
    cases = json.loads(ds.attrs["cases_json"])
    assert {c["state"] for c in cases} == {"earlier"}  # the same parameters: the folder's cases are reused
    assert list(ds.boundary.values) == list(MODES) and list(ds.n.values) == [4, 8]
    assert np.isnan(ds.re_p11_pa.sel(n=8, seed=2)).all() and not np.isnan(ds.re_p11_pa.sel(n=4)).any()
    stats = read_csv(d / "out" / "rev.csv")
    row = next(r for r in stats if r["boundary"] == "periodic" and r["n"] == "4")
    assert float(ds.re_p33_pa_mean.sel(boundary="periodic", n=4)[0]) == float(row["re_p33_pa_mean"])
    assert ds.re_p33_pa.attrs["units"] == "Pa" and ds.side_m.values.tolist() == pytest.approx([0.04, 0.08])
    assert (ds.kinematic_minus_periodic.sel(n=4) > -1e-10).all()


def test_a_folder_of_another_study_is_refused_and_overwrite_replaces_it(study, tmp_path):
    d, exe, _ = study
    out = tmp_path / "out"
    shutil.copytree(d / "out", out)
    before = sorted(os.listdir(out))
    other = ["rev", str(d / "deck"), "-o", str(out), "--sizes", "4,8", "--seeds", "1", "--fraction", "0.4",
             "--length", "0.03", "--exe", exe, "--workers", "2", "-q", "--boundaries", "periodic,kinematic"]
    r = cellkit(*other)
    assert r.returncode == 2 and "holds another study" in r.stderr, r.stdout + r.stderr
    assert sorted(os.listdir(out)) == before
    r = cellkit(*other, "--overwrite")
    assert r.returncode == 0, r.stdout + r.stderr
    assert sorted(p for p in os.listdir(out) if p.startswith("n=")) == [
        f"n={n},seed=1,boundary={m}" for n in (4, 8) for m in ("kinematic", "periodic")]
    study_record = json.loads((out / "study.json").read_text())
    assert study_record["parameters"]["field"]["lengths"] == [0.03, 0.03]
    assert "periodic_minus_traction" not in read_csv(out / "rev_bounds.csv")[0]


@pytest.mark.parametrize("change, message", [
    (dict(boundaries=["periodic", "sideways"]), "boundary modes sideways"),
    (dict(seeds=[2, 1, 1]), "one count of seeds, or one a size"),
    (dict(sizes=[4, 80]), r"nx = 80 is outside 1 \.\. 75"),
    (dict(sizes=[4]), "at least two sizes"),
    (dict(angle=120.0), "--angle"),
])
def test_what_cannot_be_run_is_refused_before_any_file(study, tmp_path, change, message):
    d, exe, _ = study
    args = dict(sizes=[4, 8], seeds=1, boundaries=None, angle=45.0)
    args.update(change)
    with pytest.raises(DeckError, match=message):
        rev(str(d / "deck"), str(tmp_path / "out"), args["sizes"], dict(fraction=0.4, lengths=(0.015, 0.015)),
            args["seeds"], args["boundaries"], angle=args["angle"], exe=exe, report=lambda s: None)
    assert not (tmp_path / "out").exists()


def test_a_study_none_of_whose_samples_finish_keeps_no_earlier_tables(study, tmp_path):
    d, _, _ = study
    out = tmp_path / "out"
    shutil.copytree(d / "out", out)
    refusing = tmp_path / "anisocell"  # a program that refuses every sample, as one out of memory does
    refusing.write_text("#!/bin/sh\necho 'out of memory: the mesh needs 9 MB' >&2\nexit 4\n")
    refusing.chmod(0o755)
    r = cellkit("rev", str(d / "deck"), "-o", str(out), "--sizes", "4,8", "--seeds", "1", "--fraction", "0.4",
                "--length", "0.03", "--exe", str(refusing), "--workers", "2", "-q", "--overwrite")
    assert r.returncode == 1 and "no sample finished" in r.stdout, r.stdout + r.stderr
    for name in ("rev.csv", "rev_seeds.csv", "rev_bounds.csv", "plots/rev.png"):
        assert not (out / name).exists(), name
    cases = read_csv(out / "cases.csv")
    assert len(cases) == 2 * 3 and {(c["state"], c["exit_code"]) for c in cases} == {("failed", "4")}


def test_cellkit_run_passes_the_boundary_on_and_refuses_it_where_a_program_has_none(tmp_path):
    """cellkit run --boundary periodic writes the bytes of the program's own periodic run and records the
    option; a program without cells refuses the option before any file."""
    exe = require_program("anisocell")
    (tmp_path / "deck").write_text(decks.single_fluid(nx=4, ny=4, nl=(2, 2), nfreq=2, lado="0.04",
                                                     materials=(dict(decks.ROCK, **decks.BRINE), SOFT_GAS)))
    (tmp_path / "matnum").write_text("\n".join(["1"] * 4 + ["2"] * 8 + ["1"] * 4) + "\n")
    r = cellkit("run", str(tmp_path / "deck"), "--program", "anisocell", "--boundary", "periodic", "--exe", exe,
                "-o", str(tmp_path / "run"), "-q")
    assert r.returncode == 0, r.stdout + r.stderr
    assert json.loads((tmp_path / "run" / "run.json").read_text())["options"][-2:] == ["--boundary", "periodic"]
    direct = tmp_path / "direct"
    direct.mkdir()
    shutil.copy(tmp_path / "matnum", direct / "matnum")
    with open(tmp_path / "deck") as stdin:
        subprocess.run([exe, "--boundary", "periodic"], stdin=stdin, cwd=direct, capture_output=True, check=False)
    for name in ("stiffness.freq", "velocity_angles.freq"):
        assert (tmp_path / "run" / name).read_bytes() == (direct / name).read_bytes()
    r = cellkit("run", str(tmp_path / "deck"), "--program", "compcell", "--boundary", "periodic",
                "-o", str(tmp_path / "refused"), "-q")
    assert r.returncode == 2 and "compcell has no --boundary" in r.stderr, r.stderr
    assert not (tmp_path / "refused").exists() or not os.listdir(tmp_path / "refused")
