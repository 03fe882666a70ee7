"""What cellkit keeps when runs meet: a second sweep, a bad deck over a finished run, a program started
beside it, a full disk, a stop signal, a shorter rerun, a reused study folder, damaged tables."""

import json
import os
import re
import signal
import subprocess
import threading
import time

import psutil
import pytest

import cellkit
import decks
from cellkit import cli
from cellkit.results import DamagedTable
from cellkit.sweeps import Layout, sweep
from tables import read_csv
from conftest import TOOLS

CELLKIT = os.path.join(TOOLS, "cellkit")


def _files(directory):
    """{name: bytes} of every file in a directory."""
    return {n: (directory / n).read_bytes() for n in sorted(os.listdir(directory)) if (directory / n).is_file()}


def _wait_for(predicate, limit=60.0):
    end = time.monotonic() + limit
    while not predicate():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.02)


def _cellkit(*args, timeout=120):
    return subprocess.run([CELLKIT, *map(str, args)], capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def finished_run(tmp_path, program):
    """A complete compcell run in tmp_path/run of a 4 x 4 deck, and the command that made it."""
    exe = program("compcell")
    (tmp_path / "deck").write_text(decks.single_fluid(nfreq=4))
    (tmp_path / "matnum").write_text("1\n" * 8 + "2\n" * 8)
    cmd = ["run", tmp_path / "deck", "--program", "compcell", "--exe", exe, "--dir", tmp_path / "run", "-q"]
    r = _cellkit(*cmd)
    assert r.returncode == 0, r.stdout + r.stderr
    return tmp_path / "run", cmd


def test_a_rerun_is_refused_without_overwrite_and_a_bad_one_changes_nothing(finished_run, tmp_path):
    run, cmd = finished_run
    before = _files(run)
    assert json.loads(before["run.json"])["files"] == sorted(set(before) - {"deck", "matnum", "stdout.txt",
                                                                         "stderr.txt", "run.json"})
    r = _cellkit(*cmd)
    assert r.returncode == 2 and "holds an earlier run's files" in r.stderr and "--overwrite" in r.stderr
    bad = {"phi outside its range": decks.single_fluid(nfreq=4).replace("0.2   phi(1)", "2.0   phi(1)"),
           "mesh too small for the map": decks.single_fluid(nx=2, ny=2, nl=(1, 1), nfreq=4),
           "no element row": decks.single_fluid(nfreq=4, nl=(0, 0))}
    for why, text in bad.items():
        (tmp_path / "deck").write_text(text)
        r = _cellkit(*cmd, "--overwrite")
        assert r.returncode == 1 and "nothing written in" in r.stderr, (why, r.stdout + r.stderr)
        assert _files(run) == before, why
    assert not list(tmp_path.glob(".run.cellkit-*"))  # no staging directory left


def test_a_shorter_rerun_leaves_no_map_of_the_earlier_one(finished_run, tmp_path):
    run, cmd = finished_run
    assert {f"fort.{k}" for k in range(50, 54)} <= set(os.listdir(run))
    (tmp_path / "deck").write_text(decks.single_fluid(nfreq=2))
    r = _cellkit(*cmd, "--overwrite")
    assert r.returncode == 0, r.stdout + r.stderr
    assert not (run / "fort.52").exists() and not (run / "fort.53").exists()
    (run / "fort.53").write_text((run / "fort.51").read_text())  # as if left by hand: not this run's
    ds = cellkit.read_maps(run)
    assert ds["pressure"].attrs["file"] == "fort.50, fort.51" and ds.sizes["frequency_hz"] == 2


def test_a_program_started_beside_cellkit_run_keeps_whole_tables(tmp_path, program):
    """Each round starts cellkit run and the program itself in one directory: one of them is refused,
    or they ran one after the other; the table there is always whole."""
    exe = program("shearcell")
    (tmp_path / "deck").write_text(decks.single_fluid(nx=20, ny=20, nl=(10, 10), nfreq=6))
    (tmp_path / "matnum").write_text("1\n" * 200 + "2\n" * 200)
    d = tmp_path / "race"
    d.mkdir()
    (d / "matnum").write_text((tmp_path / "matnum").read_text())  # for the program started there itself
    for k in range(6):
        ck = subprocess.Popen([CELLKIT, "run", tmp_path / "deck", "--program", "shearcell", "--exe", exe,
                               "--dir", d, "-q", "--overwrite"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
        time.sleep(0.05 * k)  # a little later each round, to meet cellkit at another step
        with open(tmp_path / "deck") as deck:
            direct = subprocess.run([exe], cwd=d, stdin=deck, capture_output=True, timeout=120)
        out, err = ck.communicate(timeout=120)
        assert direct.returncode in (55, 6) and ck.returncode in (0, 2), (k, out, err)
        assert direct.returncode == 55 or ck.returncode == 0, k
        if ck.returncode == 2:
            assert "another run is under way" in err, err
        rows = (d / "Vs55.freq").read_text().splitlines()
        assert len(rows) == 7 and all(len(r) == 3 * 32 for r in rows[1:]), (k, rows)
    assert not list(tmp_path.glob(".race.cellkit-*"))


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full to fill a file system")
def test_a_record_on_a_full_disk_names_the_file_and_leaves_no_stale_one(finished_run, tmp_path, capsys):
    run, cmd = finished_run
    # the temporary run.json cellkit writes in this process is a link to a full device
    os.symlink("/dev/full", run / f"run.json.{os.getpid()}.tmp")
    assert cli.main([str(a) for a in cmd] + ["--overwrite"]) == 2
    err = capsys.readouterr().err
    assert f"cellkit run: {run / 'run.json'}: No space left on device" in err
    assert not (run / "run.json").exists()  # the earlier run's record (complete) is gone with its files
    assert not os.path.lexists(run / f"run.json.{os.getpid()}.tmp")
    with open("/dev/full", "w") as full:  # the console on a full disk: named, the run itself whole
        r = subprocess.run([CELLKIT, *map(str, cmd), "--overwrite"], stdout=full, stderr=subprocess.PIPE,
                           text=True, timeout=120)
    assert r.returncode == 2 and r.stderr.strip().splitlines()[-1] == "cellkit run: standard output: No space left on device"
    assert json.loads((run / "run.json").read_text())["complete"] is True


@pytest.mark.parametrize("sig, recorded", [(signal.SIGTERM, True), (signal.SIGHUP, True), (signal.SIGKILL, False)])
def test_a_stopped_cellkit_run_leaves_no_program_behind(tmp_path, program, sig, recorded):
    exe = program("compcell")
    (tmp_path / "deck").write_text(decks.single_fluid(nx=60, ny=60, nl=(30, 30), nfreq=40))
    (tmp_path / "matnum").write_text("1\n" * 1800 + "2\n" * 1800)
    out = tmp_path / "run"
    p = subprocess.Popen([CELLKIT, "run", tmp_path / "deck", "--program", "compcell", "--exe", exe, "--dir", out,
                          "--threads", "1", "-q"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    _wait_for(lambda: any(len(t.read_text().splitlines()) >= 2 for t in tmp_path.glob(".run.cellkit-*/vp33.freq")))
    child = psutil.Process(p.pid).children()[0]
    p.send_signal(sig)
    stdout, stderr = p.communicate(timeout=60)
    assert p.returncode == (130 if recorded else -signal.SIGKILL), stdout + stderr
    _wait_for(lambda: not child.is_running() or child.status() == psutil.STATUS_ZOMBIE, limit=20)
    if recorded:
        assert "Traceback" not in stderr
        rec = json.loads((out / "run.json").read_text())
        assert rec["interrupted"] and not rec["complete"] and rec["frequencies_done"] == len(cellkit.read_run(out))
    assert not cellkit.case.directory_busy(out)


def _sweep_cmd(tmp_path, exe, out):
    return ["sweep", tmp_path / "base.deck", "--program", "shearcell", "--vary", "mum(2)=1e9,2e9,3e9",
            "--layout", "layers", "--exe", exe, "-o", out, "--workers", "1", "-q"]


def test_a_second_sweep_into_a_folder_in_use_is_refused_at_once(tmp_path, program):
    exe = program("shearcell")
    (tmp_path / "base.deck").write_text(decks.single_fluid(nx=30, ny=30, nl=(15, 15), nfreq=8))
    out = tmp_path / "out"
    first = subprocess.Popen([CELLKIT, *map(str, _sweep_cmd(tmp_path, exe, out))], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    _wait_for(lambda: (out / "study.json").exists())
    start = time.monotonic()
    second = _cellkit(*_sweep_cmd(tmp_path, exe, out))
    assert second.returncode == 2 and "another run is under way" in second.stderr, second.stdout + second.stderr
    assert time.monotonic() - start < 20
    stdout, stderr = first.communicate(timeout=300)
    assert first.returncode == 0, stdout + stderr
    rows = read_csv(out / "results.csv")
    assert len(rows) == 3 * 8 and sorted({r["case"] for r in rows}) == ["mum2=1e+09", "mum2=2e+09", "mum2=3e+09"]
    # the same sweep again: resumed; another sweep in that folder: refused unless --overwrite
    again = _cellkit(*_sweep_cmd(tmp_path, exe, out))
    assert again.returncode == 0 and "0 run now, 3 from an earlier run" in again.stdout
    other = [a if a != "mum(2)=1e9,2e9,3e9" else "mum(2)=4e9" for a in _sweep_cmd(tmp_path, exe, out)]
    r = _cellkit(*other)
    assert r.returncode == 2 and "holds another study" in r.stderr and "study.json" in r.stderr
    r = _cellkit(*other, "--overwrite")
    assert r.returncode == 0, r.stdout + r.stderr
    assert sorted(p.name for p in out.iterdir() if p.is_dir()) == ["mum2=4e+09"]
    assert json.loads((out / "study.json").read_text())["parameters"]["vary"] == [["mum(2)", [4e9]]]


def _replace(lines, k, text):
    return "".join(lines[:k] + [text] + lines[k + 1:])


# (file, what becomes of its lines, the error): tables are read by read_run, maps by read_maps
DAMAGES = {
    "cut": ("vp33.freq", lambda ls: "".join(ls)[:-1], "line 5: the row is cut short"),
    "field cut": ("vp33.freq", lambda ls: "".join(ls[:-1]) + ls[-1][:40], "line 5: the row is cut short"),
    "row missing": ("vp33.freq", lambda ls: "".join(ls[:2] + ls[3:]), "vp33.freq 3: the tables do not match"),
    "frequency edited": ("vp33.freq", lambda ls: _replace(ls, 2, f"{2.5:32.17E}" + ls[2][32:]), "frequency 2 is"),
    "rows swapped": ("vp33.freq", lambda ls: "".join(ls[:2] + [ls[3], ls[2]] + ls[4:]),
                     "frequency 3 (10.0) not above the one before"),
    "asterisks": ("vp33.freq", lambda ls: _replace(ls, 2, ls[2][:32] + "*" * 32 + ls[2][64:]),
                  "line 3: a value that is not a finite number"),
    "text": ("vp33.freq", lambda ls: _replace(ls, 1, "nan or garbage\n"), "line 2: not a row of numbers"),
    "cut map": ("mu_global_gnu", lambda ls: "".join(ls)[:-3], "the line is cut short"),
    "short map": ("mu_global_gnu", lambda ls: "".join(ls[:-2]), "element(s), the map of the 4 x 4 mesh has 16"),
    "outside the mesh": ("mu_global_gnu", lambda ls: "".join(ls[:-1]) + "9 9 1.0\n", "outside the 4 x 4 mesh"),
    "material 7": ("matnum", lambda ls: "7\n" + "".join(ls[1:]), "material 7 outside 1 .. 2"),
}


@pytest.mark.parametrize("damage", DAMAGES)
def test_damaged_tables_and_maps_are_errors_naming_file_and_line(finished_run, damage):
    run, _ = finished_run
    file, change, message = DAMAGES[damage]
    path = run / file
    path.write_text(change(path.read_text().splitlines(keepends=True)))
    with pytest.raises(DamagedTable, match=re.escape(message)) as e:
        (cellkit.read_run if file.endswith(".freq") else cellkit.read_maps)(run)
    assert str(path) in str(e.value)


@pytest.mark.parametrize("options, message", [
    (["--threads", "0"], "--threads 0: give a whole number of 1 or more"),
    (["--memory", "0"], "--memory 0: give a whole number"),
    (["--max-side", "0"], "--max-side 0: give a whole number"),
    (["--timeout", "0"], "--timeout 0.0: give a number of seconds above 0"),
    (["--timeout", "nan"], "--timeout nan"),
    (["--workers", "0"], "--workers 0: give 1 or more"),
    (["--workers", "-2"], "--workers -2"),
])
def test_option_values_the_runs_cannot_use_are_refused_before_any_file(tmp_path, options, message):
    (tmp_path / "base.deck").write_text(decks.single_fluid())
    command = "run" if "--workers" not in options else "sweep"
    cmd = ([command, tmp_path / "base.deck", "--program", "shearcell", "--exe", "/bin/true", "-o", tmp_path / "o"]
           + (["--vary", "mum(2)=1e9", "--layout", "layers"] if command == "sweep" else ["--map", tmp_path / "base.deck"]))
    r = _cellkit(*cmd, *options, timeout=60)
    assert r.returncode == 2 and message in r.stderr, r.stdout + r.stderr
    assert not (tmp_path / "o").exists()


def test_an_unreachable_scheduler_is_named(tmp_path):
    (tmp_path / "base.deck").write_text(decks.single_fluid())
    r = _cellkit("sweep", tmp_path / "base.deck", "--program", "shearcell", "--exe", "/bin/true", "-o",
                 tmp_path / "o", "--vary", "mum(2)=1e9", "--layout", "layers", "--scheduler", "tcp://127.0.0.1:9",
                 timeout=90)
    assert r.returncode == 2 and "cannot reach the Dask scheduler at tcp://127.0.0.1:9" in r.stderr, r.stderr


def test_a_sweep_case_refused_by_its_program_keeps_its_earlier_results(tmp_path, program):
    exe = program("shearcell")
    (tmp_path / "base.deck").write_text(decks.single_fluid(nfreq=3))
    out = tmp_path / "out"
    cmd = ["sweep", tmp_path / "base.deck", "--program", "shearcell", "--vary", "mum(2)=1e9", "--layout", "layers",
           "--exe", exe, "-o", out, "--workers", "1", "-q"]
    r = _cellkit(*cmd)
    assert r.returncode == 0, r.stdout + r.stderr
    case = out / "mum2=1e+09"
    before = {n: b for n, b in _files(case).items() if n != "case.json"}
    assert json.loads(before["run.json"])["files"] == sorted(set(before) - {"deck", "matnum", "stdout.txt",
                                                                         "stderr.txt", "run.json"})
    (tmp_path / "base.deck").write_text(decks.single_fluid(nfreq=3).replace("0.2   phi(1)", "2.0   phi(1)"))
    r = _cellkit(*cmd)
    assert r.returncode == 1 and "1 failed" in r.stdout, r.stdout + r.stderr
    assert {n: b for n, b in _files(case).items() if n != "case.json"} == before
    assert read_csv(out / "results.csv") == [] and not list(out.glob(".*.cellkit-*"))


@pytest.fixture
def remote_scheduler():
    """The address of a Dask scheduler with one worker process, as a cluster of other machines is
    reached: the cases run in the worker's scratch directories and their files come back."""
    import distributed  # a dependency of sweeps (scripts/install-deps: python3-distributed)
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster:
        yield cluster.scheduler_address


@pytest.mark.parametrize("remote", [False, True], ids=["local", "scheduler without --shared-dir"])
def test_every_sweep_case_is_staged_and_guarded_as_cellkit_run(tmp_path, program, remote, request):
    """A case its program refuses keeps its earlier files; a shorter rerun leaves none of the longer one's
    maps; no staging directory is left, whether the workers see the folder or not."""
    exe = program("compcell")
    deck = tmp_path / "base.deck"
    out = tmp_path / "out"
    where = dict(scheduler=request.getfixturevalue("remote_scheduler")) if remote else dict(workers=1)

    def sweep_of(text):
        deck.write_text(text)
        return sweep("compcell", [str(deck)], str(out), vary=[("mum(2)", [1e9])],
                                    layout=Layout("layers"), exe=exe, report=lambda s: None,
                                    progress=False, **where)

    outcomes, rows, _ = sweep_of(decks.single_fluid(nfreq=4))
    assert [o.state for o in outcomes] == ["done"] and rows == 4
    case = out / outcomes[0].case.name
    before = {n: b for n, b in _files(case).items() if n != "case.json"}
    assert {f"fort.{k}" for k in range(50, 54)} <= set(before)
    assert json.loads(before["run.json"])["files"] == sorted(set(before) - {"deck", "matnum", "stdout.txt",
                                                                         "stderr.txt", "run.json"})

    outcomes, rows, _ = sweep_of(decks.single_fluid(nfreq=4).replace("0.2   phi(1)", "2.0   phi(1)"))
    assert [o.state for o in outcomes] == ["failed"] and "phi(1) = 2" in outcomes[0].message and rows == 0
    assert {n: b for n, b in _files(case).items() if n != "case.json"} == before
    assert json.loads((case / "case.json").read_text())["ok"] is False

    outcomes, rows, _ = sweep_of(decks.single_fluid(nfreq=2))
    assert [o.state for o in outcomes] == ["done"] and rows == 2
    assert not (case / "fort.52").exists() and not (case / "fort.53").exists()
    assert json.loads((case / "run.json").read_text())["frequencies_done"] == 2
    assert len(cellkit.read_run(case)) == 2
    assert not list(out.glob(".*.cellkit-*"))


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full to fill a file system")
def test_a_sweep_on_a_full_disk_names_the_file_and_leaves_no_stale_record(tmp_path, program, capsys):
    exe = program("shearcell")
    (tmp_path / "base.deck").write_text(decks.single_fluid(nfreq=3))
    out = tmp_path / "out"
    cmd = [str(a) for a in _sweep_cmd(tmp_path, exe, out)]
    assert cli.main(cmd) == 0
    first, second, third = (out / n for n in ("mum2=1e+09", "mum2=2e+09", "mum2=3e+09"))
    earlier = {d: _files(d) for d in (first, third)}
    # the second case runs again, and its record meets a full disk: run.json's temporary file, written by
    # this process, is a link to a full device
    (second / "case.json").unlink()
    os.symlink("/dev/full", second / f"run.json.{os.getpid()}.tmp")
    capsys.readouterr()
    assert cli.main(cmd) == 1
    said = capsys.readouterr().out
    assert f"failed: mum2=2e+09: cannot write {second / 'run.json'}: No space left on device" in said, said
    assert not (second / "run.json").exists()  # the earlier record went with the earlier files
    assert json.loads((second / "case.json").read_text())["ok"] is False
    assert {d: _files(d) for d in (first, third)} == earlier  # the other cases' results as they were
    assert sorted({r["case"] for r in read_csv(out / "results.csv")}) == ["mum2=1e+09", "mum2=3e+09"]
    states = {r["case"]: r["state"] for r in read_csv(out / "cases.csv")}
    assert states == {"mum2=1e+09": "earlier", "mum2=2e+09": "failed", "mum2=3e+09": "earlier"}
    assert not os.path.lexists(second / f"run.json.{os.getpid()}.tmp")
    # the disk has room again: the case runs and the folder is whole
    assert cli.main(cmd) == 0
    assert json.loads((second / "run.json").read_text())["complete"] is True
    assert len(read_csv(out / "results.csv")) == 9


@pytest.mark.parametrize("shared", [True, False], ids=["--shared-dir", "scratch directories"])
def test_a_worker_killed_mid_case_ends_its_program_and_the_case_is_retried(tmp_path, program, shared):
    import distributed  # a dependency of sweeps (scripts/install-deps: python3-distributed)
    exe = program("compcell")
    (tmp_path / "base.deck").write_text(decks.single_fluid(nx=60, ny=60, nl=(30, 30), nfreq=40))
    out = tmp_path / "out"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster:
        done = {}

        def run():
            done["outcomes"] = sweep("compcell", [str(tmp_path / "base.deck")], str(out), vary=[("mum(2)", [1e9])],
                                     layout=Layout("layers"), exe=exe, scheduler=cluster.scheduler_address,
                                     shared_dir=shared, threads=1, report=lambda s: None, progress=False)[0]

        t = threading.Thread(target=run)
        t.start()

        def first_program():
            mine = [p for p in psutil.Process().children(recursive=True) if p.name() == "compcell"]
            return mine[0] if mine else None

        _wait_for(lambda: first_program() is not None)
        lost = first_program()
        table = os.path.join(lost.cwd(), "vp33.freq")
        _wait_for(lambda: os.path.exists(table) and len(open(table).read().splitlines()) >= 3)
        lost.parent().kill()  # the worker, outright
        _wait_for(lambda: not lost.is_running() or lost.status() == psutil.STATUS_ZOMBIE, limit=20)
        t.join(timeout=240)
        assert not t.is_alive()
    [o] = done["outcomes"]
    assert o.state == "done", (o.state, o.code, o.message)  # retried on the other worker
    case = out / o.case.name
    rec = json.loads((case / "run.json").read_text())
    assert rec["complete"] and rec["frequencies_done"] == 40 and len(cellkit.read_run(case)) == 40
    assert not list(out.glob(".*.cellkit-*"))
