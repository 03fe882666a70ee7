import json
import os
import subprocess

import pytest

import decks
from cellkit.sweeps import split_cores, sweep
from conftest import TOOLS


@pytest.mark.parametrize("cores, workers, threads, expect", [
    (16, None, None, (16, 1)),   # one worker per core
    (16, 4, None, (4, 4)),       # the workers share the cores
    (16, None, 4, (4, 4)),       # room for cores // threads workers
    (16, 8, 4, (8, 2)),          # both given: the threads yield
    (16, 32, None, (32, 1)),     # more workers than cores: one thread each
    (2, None, 7, (1, 2)),        # threads beyond the cores
])
def test_workers_times_threads_stay_within_the_cores(cores, workers, threads, expect):
    assert split_cores(cores, workers, threads) == expect


def test_run_passes_the_options_on(tmp_path, program):
    exe = program("shearcell")
    deck = tmp_path / "wide.deck"
    deck.write_text(decks.single_fluid(nx=80, ny=2, nl=(1, 1), nfreq=3))
    (tmp_path / "matnum").write_text("1\n" * 80 + "2\n" * 80)
    base = [os.path.join(TOOLS, "cellkit"), "run", "--program", "shearcell", "--exe", exe, str(deck)]

    # a --max-side given is passed as it is, even when the mesh does not fit it
    r = subprocess.run(base + ["-q", "-o", str(tmp_path / "narrow"), "--max-side", "60"], capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 1
    assert "exit code 56" in r.stderr and "nx = 80 mnx = 60" in r.stderr

    tables = {}
    for name, opts, passed in (("one", ["--max-side", "80", "--threads", "1"], ["--threads", "1", "--max-side", "80"]),
                               ("three", ["--max-side=80", "--threads=3"], ["--threads", "3", "--max-side", "80"]),
                               ("plain", [], ["--max-side", "80"])):  # added for a mesh beyond 75 x 75
        r = subprocess.run(base + ["-q", "-o", str(tmp_path / name)] + opts, capture_output=True, text=True,
                           timeout=120)
        assert r.returncode == 0, r.stdout + r.stderr
        assert "shearcell: exit code 55 (normal completion); 3 frequency(ies)" in r.stdout
        assert json.loads((tmp_path / name / "run.json").read_text())["options"] == passed
        tables[name] = (tmp_path / name / "p55.freq").read_bytes()
    assert tables["one"] == tables["three"] == tables["plain"] and len(tables["one"].splitlines()) == 4


def test_sweep_passes_max_side_to_every_case(tmp_path, program):
    exe = program("compcell")
    deck = tmp_path / "wide.deck"
    deck.write_text(decks.single_fluid(nx=80, ny=2, nl=(1, 1), nfreq=2))
    (tmp_path / "matnum").write_text("1\n" * 80 + "2\n" * 80)
    for max_side, state in ((60, "failed"), (80, "done"), (None, "done")):  # None: cellkit adds --max-side 80
        out = tmp_path / f"out{max_side}"
        outcomes, _, _ = sweep("compcell", [str(deck)], str(out), exe=exe, workers=1,
                               threads=2, max_side=max_side, report=lambda s: None)
        assert [o.state for o in outcomes] == [state], outcomes[0].message
        if state == "failed":  # refused by the program (nx = 80 mnx = 60): nothing written in the case
            assert outcomes[0].code == 56 and "mnx = 60" in outcomes[0].message
            assert not (out / outcomes[0].case.name / "run.json").exists()
            continue
        record = json.loads((out / outcomes[0].case.name / "run.json").read_text())
        assert record["options"] == ["--threads", "2", "--max-side", str(max_side or 80)]
