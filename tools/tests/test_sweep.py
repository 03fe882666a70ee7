import fcntl
import json
import os
import subprocess

import numpy as np
import pytest

import decks
from cellkit.deck import DeckError, parse_deck
from cellkit.sweeps import Layout, parse_values, sweep
from conftest import TOOLS
from tables import read_csv, table


@pytest.mark.parametrize("text, values", [
    ("0:1:5", [0.0, 0.25, 0.5, 0.75, 1.0]),
    ("1e-14, 1e-13", [1e-14, 1e-13]),
    ("log:1e-14:1e-12:3", [1e-14, 1e-13, 1e-12]),
])
def test_value_lists(text, values):
    np.testing.assert_allclose(parse_values(text), values, rtol=1e-12)


def test_grid_of_four_cases_gathers_their_rows_and_is_not_run_twice(tmp_path, program):
    exe = program("shearcell")
    deck = tmp_path / "base.deck"
    deck.write_text(decks.single_fluid(nfreq=2, materials=(
        dict(decks.ROCK, **decks.BRINE), dict(decks.ROCK, mum="3.0d9", **decks.GAS))))
    out = tmp_path / "sweep"
    vary = [("mum(2)", [2.0e9, 4.0e9]), ("nl(1)", [1, 3])]
    # the cases run in scratch directories and their files come back, as on a remote cluster
    outcomes, rows, _ = sweep("shearcell", [str(deck)], str(out), vary=vary, layout=Layout("layers"), exe=exe,
                              workers=2, shared_dir=False, report=lambda s: None)
    assert [o.state for o in outcomes] == ["done"] * 4 and rows == 8
    results = read_csv(out / "results.csv")
    assert len(results) == 8
    assert {(r["mum(2)"], r["nl(1)"]) for r in results} == {("2e+09", "1"), ("2e+09", "3"), ("4e+09", "1"),
                                                            ("4e+09", "3")}
    for o in outcomes:
        case_dir = out / o.case.name
        case_deck = parse_deck((case_dir / "deck").read_text(), "shearcell")
        assert case_deck["mum(2)"] == float(o.case.values["mum(2)"])
        assert case_deck["nl(1)"] == int(o.case.values["nl(1)"])
        mine = [r for r in results if r["case"] == o.case.name]
        t = table(case_dir / "Vs55.freq")
        q = table(case_dir / "inv_Qs55.freq")
        assert [float(r["frequency_hz"]) for r in mine] == list(t[:, 0])
        assert [float(r["velocity_fe_m_s"]) for r in mine] == list(t[:, 1])
        # nl(1) + nl(2) = 3 or 5 rows tile no sample of 4: no case's map is the stack the reference
        # describes, so results.csv withholds it though the program's table prints it
        assert np.isnan([float(r["inv_q_an"]) for r in mine]).all() and np.isfinite(q[:, 2]).all()
    # the velocity depends on the varied shear modulus
    v = {r["mum(2)"]: float(r["velocity_fe_m_s"]) for r in results if r["nl(1)"] == "1"}
    assert v["2e+09"] < v["4e+09"]

    stamps = {o.case.name: os.path.getmtime(out / o.case.name / "case.json") for o in outcomes}
    again, rows, _ = sweep("shearcell", [str(deck)], str(out), vary=vary, layout=Layout("layers"),
                           exe="/bin/false", workers=2, report=lambda s: None)  # a re-run would fail
    assert [o.state for o in again] == ["earlier"] * 4 and rows == 8
    assert stamps == {o.case.name: os.path.getmtime(out / o.case.name / "case.json") for o in again}


def test_failed_case_is_reported_and_the_others_finish(tmp_path, program):
    exe = program("shearcell")
    (tmp_path / "matnum").write_text("1\n" * 8 + "2\n" * 8)  # one 4 x 4 map for every case
    for n, nx in enumerate((4, 4, 5, 4), start=1):  # with nx = 5 the map is too short
        d = tmp_path / f"d{n}"
        d.mkdir()
        (d / "deck").write_text(decks.single_fluid(nx=nx, nfreq=2, fmax=f"{n}.0d3"))
    paths = [str(tmp_path / f"d{n}" / "deck") for n in range(1, 5)]
    cmd = [os.path.join(TOOLS, "cellkit"), "sweep", "--program", "shearcell", "--exe", exe,
           "--map", str(tmp_path / "matnum"), "--workers", "2", "-o", str(tmp_path / "out")] + paths
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "4 case(s): 3 run now, 0 from an earlier run, 1 failed" in r.stdout
    from cellkit.program_table import COMMON_EXITS
    assert f"failed: d3: exit code 2 ({COMMON_EXITS[2]}): read error: file matnum" in r.stdout
    cases = {c["case"]: c for c in read_csv(tmp_path / "out" / "cases.csv")}
    assert [cases[k]["state"] for k in ("d1", "d2", "d3", "d4")] == ["done", "done", "failed", "done"]
    assert cases["d3"]["exit_code"] == "2" and "matnum" in cases["d3"]["message"]
    assert json.loads((tmp_path / "out" / "d3" / "case.json").read_text())["ok"] is False
    results = read_csv(tmp_path / "out" / "results.csv")
    assert sorted({r["case"] for r in results}) == ["d1", "d2", "d4"] and len(results) == 6
    assert [float(r["frequency_hz"]) for r in results if r["case"] == "d4"] == pytest.approx([1.0, 4000.0])

    # fixed, the failed case alone runs again
    (tmp_path / "d3" / "deck").write_text(decks.single_fluid(nx=4, nfreq=2))
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "4 case(s): 1 run now, 3 from an earlier run, 0 failed" in r.stdout
    assert len(read_csv(tmp_path / "out" / "results.csv")) == 8


def test_a_case_whose_directory_is_in_use_is_left_alone(tmp_path, program):
    exe = program("shearcell")
    deck = tmp_path / "base.deck"
    deck.write_text(decks.single_fluid(nfreq=2))
    out = tmp_path / "out"
    busy = out / "mum2=2e+09"
    busy.mkdir(parents=True)
    (busy / "Vs55.freq").write_text("the rows of the run under way\n")
    args = dict(vary=[("mum(2)", [1e9, 2e9])], layout=Layout("layers"), exe=exe, workers=2,
                report=lambda s: None, progress=False)
    fd = os.open(busy, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)  # as a program running there holds it
        outcomes, _, _ = sweep("shearcell", [str(deck)], str(out), **args)
    finally:
        os.close(fd)
    assert [(o.case.name, o.state) for o in outcomes] == [("mum2=1e+09", "done"), ("mum2=2e+09", "failed")]
    assert "another run is under way" in outcomes[1].message
    assert os.listdir(busy) == ["Vs55.freq"] and (busy / "Vs55.freq").read_text() == "the rows of the run under way\n"
    outcomes, _, _ = sweep("shearcell", [str(deck)], str(out), **args)  # that run has ended
    assert [o.state for o in outcomes] == ["earlier", "done"]


def test_sweep_refuses_names_before_running(tmp_path):
    deck = tmp_path / "deck"
    deck.write_text(decks.single_fluid())
    with pytest.raises(DeckError, match="say which material"):
        sweep("shearcell", [str(deck)], str(tmp_path / "o"), vary=[("cappa", [1e-13])], exe="/bin/false",
              layout=Layout("layers"))
    with pytest.raises(DeckError, match="give --layout to vary it"):
        sweep("shearcell", [str(deck)], str(tmp_path / "o"), vary=[("seed", [1, 2])], exe="/bin/false")
