"""Sweeps: one program over many decks or over a grid of deck values.

Every case runs in a directory of its own under the sweep's directory, with
its deck (`deck`), its material map, the program's files and its console
output (`stdout.txt`, `stderr.txt`). A case is finished when the program
ended with its completion code; the case directory then holds `case.json`
with the exit code and the digests of the deck and map it ran on, and a
restarted sweep does not run it again while both are unchanged. A failed case
is reported with its exit code and message; the other cases go on.

The cases run on Dask's distributed scheduler: a local cluster with one
single-threaded worker per core by default, or the cluster of a running
scheduler. The rows of every finished case are gathered into `results.csv`,
one row per case and frequency, with the varied values as columns; `cases.csv`
lists every case with its outcome.
"""

import hashlib
import itertools
import json
import logging
import math
import os
import re
import shutil
import signal
import sys
import tempfile
import time
from dataclasses import dataclass, field

import numpy as np

from . import __version__, case as case_module
from . import matnum as maps
from .columns import mesh_columns
from .files import directory_lock, write_atomic, write_csv
from .random_field import field_layout
from .deck import DeckError, format_value, parse_deck
from .program_table import program as program_record
from .programs import check_run_limits, exit_meaning, find_program, program_args, with_max_side
from .provenance import RUN_RECORD, run_record, source_state, write_record
from .runner import earlier_outputs
from .results import Run, curve_arrays, curve_columns, table_rows

STATUS = "case.json"
LAYOUT_VALUES = {"fraction": float, "patch": float, "seed": int, "radius": float, "length": float, "nu": float}

# ---------------------------------------------------------------- the cases

def _six_digits(values):
    return [float(f"{v:.6g}") for v in values]


def parse_values(text, kind=float):
    """'a,b,c' (a list), 'start:stop:n' (n evenly spaced, both ends included) or 'log:start:stop:n'.

    The values of a range are rounded to six significant digits, so that the
    decks and the directory names carry 1.58489e-13, not 1.584893192461111e-13.
    """
    text = text.strip()
    try:
        if text.startswith("log:"):
            a, b, n = text[4:].split(":")
            a, b, n = float(a), float(b), int(n)
            if a <= 0 or b <= 0:
                raise DeckError(f"{text!r}: a log range needs positive ends")
            values = _six_digits(np.logspace(math.log10(a), math.log10(b), n))
        elif ":" in text:
            a, b, n = text.split(":")
            values = _six_digits(np.linspace(float(a), float(b), int(n)))
        else:
            values = [float(v) for v in text.split(",") if v.strip()]
    except ValueError:
        raise DeckError(f"cannot read the values {text!r}: give a,b,c or start:stop:n or log:start:stop:n") from None
    if not values:
        raise DeckError(f"no values in {text!r}")
    return [kind(v) if kind is int and float(v).is_integer() else float(v) for v in values]


def parse_vary(item):
    """'sato(2)=0:1:5' -> ('sato(2)', [0.0, 0.25, 0.5, 0.75, 1.0])."""
    if "=" not in item:
        raise DeckError(f"--vary {item!r}: write NAME=VALUES, for example 'sato(2)=0:1:5'")
    name, values = item.split("=", 1)
    name = name.strip()
    kind = LAYOUT_VALUES.get(name, float)
    return name, parse_values(values, kind)


@dataclass
class Case:
    name: str
    values: dict          # column -> text (the deck's name for the source deck, then the varied values)
    deck_text: str
    map_text: str
    deck_source: str
    error: str = None     # a case that cannot be set up (its map cannot be made)
    options: tuple = ()   # program options of this case alone (anisocell's --boundary MODE)


@dataclass
class Layout:
    """How each case's map is made from its deck (cellkit matnum's options)."""
    kind: str
    options: dict = field(default_factory=dict)

    def make(self, deck, overrides):
        opts = dict(self.options)
        opts.update(overrides)
        if self.kind in ("layers", "vertical"):
            return maps.layers(deck, opts.get("start", "half"),
                               "vertical" if self.kind == "vertical" else "horizontal")
        if self.kind == "inclusion":
            return maps.inclusions(deck, opts["radius"], opts.get("grid", (1, 1)), opts.get("centres"))
        if self.kind == "random":
            return maps.random_patches(deck, opts["fraction"], opts["patch"], int(opts["seed"]))
        if self.kind == "field":
            return field_layout(deck, opts)
        raise DeckError(f"unknown layout {self.kind!r}")


def _safe(text):
    return re.sub(r"[^A-Za-z0-9._=+-]", "_", text)


def _deck_label(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    if stem == "deck":  # examples/layered/deck: the folder names it
        stem = os.path.basename(os.path.dirname(os.path.abspath(path))) or stem
    return stem


def combinations(vary, zipped=()):
    """(names, value tuples): every combination of the --vary values, each with the zipped values.

    zipped: [(name, values)] of equal lengths, varied together as one more
    axis of the grid: the k-th case of the axis takes the k-th value of each.
    """
    lengths = {len(values) for _, values in zipped}
    if len(lengths) > 1:
        raise DeckError("zipped values must be as many for every name: " +
                        ", ".join(f"{name} has {len(values)}" for name, values in zipped))
    axes = [values for _, values in vary]
    if zipped:
        axes.append(list(zip(*[values for _, values in zipped])))
    names = [name for name, _ in vary] + [name for name, _ in zipped]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        raise DeckError(f"{', '.join(twice)}: vary each value once (in --vary or in --zip)")
    combos = []
    for combo in itertools.product(*axes):
        flat = combo[:len(vary)] + (combo[len(vary)] if zipped else ())
        combos.append(flat)
    return names, combos


def build_cases(program, decks, vary=(), map_file=None, layout=None, zipped=()):
    """The cases of a sweep: every deck with every combination of the varied values.

    decks: paths. vary: [(name, values)] for deck values ('sato(2)') and, with
    a layout, for its options ('seed', 'fraction', 'patch', 'radius').
    map_file: one map for every case; layout: a map made for each case; with
    neither, each deck's own map file lying beside it.
    """
    if not decks:
        raise DeckError("no deck to sweep")
    bases, texts = [], []
    for p in decks:
        with open(p, encoding="utf-8", errors="replace") as f:
            texts.append(f.read())
        try:
            bases.append(parse_deck(texts[-1], program, source=p))
        except DeckError as e:
            bases.append(e)  # the case fails, the others go on
    readable = [b for b in bases if not isinstance(b, DeckError)]
    for name, _ in list(vary) + list(zipped):
        if name in LAYOUT_VALUES:
            if layout is None:
                raise DeckError(f"{name} is an option of the map layout: give --layout to vary it")
        elif readable:
            readable[0].resolve(name)  # fails early on a name the decks do not have
    fixed_map = None
    if map_file is not None:
        with open(map_file, encoding="utf-8", errors="replace") as f:
            fixed_map = f.read()

    labels = [_deck_label(p) for p in decks]
    seen = {}
    for n, lab in enumerate(labels):
        seen[lab] = seen.get(lab, 0) + 1
        if seen[lab] > 1:
            labels[n] = f"{lab}-{seen[lab]}"

    names, combos = combinations(vary, zipped)
    cases = []
    for path, label, base, text in zip(decks, labels, bases, texts):
        beside = os.path.join(os.path.dirname(os.path.abspath(path)), program_record(program).map_file)
        for combo in combos:
            deck_changes, layout_changes, columns = {}, {}, {}
            if len(decks) > 1 or not names:
                columns["deck"] = label
            for name, value in zip(names, combo):
                if name in LAYOUT_VALUES:
                    layout_changes[name] = value
                    columns[name] = str(value)
                else:
                    key = readable[0].resolve(name) if isinstance(base, DeckError) else base.resolve(name)
                    deck_changes[key] = value
                    kind = readable[0].values[key].kind if isinstance(base, DeckError) else base.values[key].kind
                    columns[key] = format_value(value, kind, key)
            case_name = ",".join(_safe(v) if k == "deck" else _safe(f"{k.replace('(', '').replace(')', '')}={v}")
                                 for k, v in columns.items())
            c = Case(name=case_name, values=columns, deck_text=text, map_text="", deck_source=path)
            deck = None
            if isinstance(base, DeckError):
                if deck_changes or layout is not None:
                    c.error = f"cannot set up the case: {base}"
                # else: the program reads the deck as it is and reports what it finds
            else:
                deck = base.with_values(deck_changes) if deck_changes else base
                c.deck_text = deck.text() if deck_changes else text
            if c.error:
                pass
            elif fixed_map is not None:
                c.map_text = fixed_map
            elif layout is not None:
                try:
                    grid, _ = layout.make(deck, layout_changes)
                    c.map_text = maps.to_text(grid)
                except DeckError as e:
                    c.error = f"no map: {e}"
            elif os.path.exists(beside):
                with open(beside, encoding="utf-8", errors="replace") as f:
                    c.map_text = f.read()
            else:
                raise DeckError(f"no {program_record(program).map_file} beside {path}: give --map FILE or --layout")
            cases.append(c)
    return cases


def _digest(c):
    h = hashlib.sha256()
    h.update(c.deck_text.encode())
    h.update(b"\0")
    h.update(c.map_text.encode())
    if c.options:  # a case's own options are part of what it ran (cases without keep their digests)
        h.update(b"\0" + "\0".join(c.options).encode())
    return h.hexdigest()


def finished_before(case_dir, c):
    """True when the case ran to completion on this same deck and map."""
    try:
        with open(os.path.join(case_dir, STATUS), encoding="utf-8") as f:
            status = json.load(f)
    except (OSError, ValueError):
        return False
    return status.get("ok") is True and status.get("digest") == _digest(c)


def _write_status(case_dir, status):
    write_atomic(os.path.join(case_dir, STATUS), json.dumps(status, indent=1))


# ---------------------------------------------------------------- running

@dataclass
class Outcome:
    case: Case
    state: str            # "done", "earlier" (finished in a previous run), "failed", and after an
    #                       interrupt "stopped" (was running) or "not run"
    code: int = None
    seconds: float = 0.0
    message: str = ""
    host: str = ""


def _client(workers, scheduler):
    from distributed import Client, LocalCluster
    if scheduler:
        import cloudpickle
        cloudpickle.register_pickle_by_value(case_module)  # the remote workers need not have this tool
        try:
            return Client(scheduler, timeout=15), None
        except (OSError, TimeoutError) as e:  # its message may be empty
            raise DeckError(f"cannot reach the Dask scheduler at {scheduler} within 15 s"
                            + (f": {e}" if str(e) and str(e) != "None" else "")) from None
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=False,
                           dashboard_address=None, silence_logs=logging.ERROR)
    return Client(cluster), cluster


def split_cores(cores, workers=None, threads=None):
    """(workers, threads per case) so that workers x threads stays within the cores.

    Without either, one worker per core and one thread per case; a given
    number of workers shares the cores among its cases; given threads per case
    leave room for cores // threads workers. Given both, the threads per case
    yield when the product would exceed the cores.
    """
    cores = max(1, cores)
    if workers and threads:
        return workers, max(1, min(threads, cores // workers))
    if workers:
        return workers, max(1, cores // workers)
    if threads:
        threads = min(threads, cores)
        return max(1, cores // threads), threads
    return cores, 1


class SweepInterrupted(KeyboardInterrupt):
    """An interrupt (Ctrl-C) stopped a sweep after results.csv and cases.csv were written for the
    cases that had finished; outcomes, rows and wall are those sweep() would have returned."""

    def __init__(self, outcomes, rows, wall):
        super().__init__("sweep interrupted")
        self.outcomes, self.rows, self.wall = outcomes, rows, wall


def _running_text(names, room=3):
    if not names:
        return ""
    more = f" and {len(names) - room} more" if len(names) > room else ""
    return "running: " + ", ".join(names[:room]) + more


def _case_deck(program, c):
    """A case's deck, or None when it cannot be read (the program then says what is wrong)."""
    try:
        return parse_deck(c.deck_text, program)
    except DeckError:
        return None


def _nfreq(program, c):
    """The number of frequencies a case's deck asks for (0 when it does not say)."""
    deck = _case_deck(program, c)
    return 0 if deck is None else max(0, deck["nfreq"])


def _case_options(program, c, args):
    """The program options of one case: args and the case's own, with --max-side for a mesh beyond 75
    a side."""
    deck = _case_deck(program, c)
    args = list(args) + list(c.options)
    return args if deck is None else with_max_side(args, deck.nx, deck.ny)


def _share_done(case_dir, program, nfreq):
    """The part of a running case done: its rows written over its nfreq, below one so that only
    a finished case counts whole."""
    if nfreq < 1:
        return 0.0
    return min(table_rows(os.path.join(case_dir, program_record(program).marker)) / nfreq, 0.99)


def _stage_of(out_dir, name, stages):
    """Where a running case's rows are: its staging directory, else its own."""
    return stages.get(name) or os.path.join(out_dir, name)


def _stop_local_programs():
    """Interrupt the programs the in-process workers started (children of this process), so that
    their worker threads return; each keeps the rows it finished."""
    import psutil
    for child in psutil.Process().children(recursive=True):
        try:
            child.send_signal(signal.SIGINT)
        except psutil.Error:
            pass


def _receive(out_dir, name, case_dir, files):
    """A scratch run's files into its case directory, as a staged run's arrive: written whole into a
    directory beside it, then the earlier run's files removed and these renamed in. A file that cannot
    be written (a full disk) leaves the case directory as it was; the error names the case's file."""
    stage = tempfile.mkdtemp(prefix=f".{name}.cellkit-", dir=out_dir)
    try:
        for file, data in files.items():
            try:
                with open(os.path.join(stage, file), "wb") as f:
                    f.write(data)
            except OSError as e:
                raise OSError(e.errno, e.strerror, os.path.join(case_dir, file)) from e
        case_module.move_in(stage, case_dir, earlier_outputs(case_dir))
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def run_sweep(program, cases, out_dir, exe, workers=None, scheduler=None, timeout=None,
              shared_dir=None, report=print, progress=True, threads=None, max_side=None, memory=None,
              solver=None):
    """Run the cases that have not finished yet; returns [Outcome] in case order.

    shared_dir: True when the workers see out_dir (always for the local
    cluster); otherwise each case runs in a scratch directory of its worker
    and its files come back to the case directory. Every case that ran gets
    case.json and run.json. A bar shows the cases finished, those running and
    the time left. On an interrupt the running cases are stopped (on a local
    cluster) and the cases not yet finished are marked "stopped" or "not run";
    then SweepInterrupted carries the outcomes (sweep() gathers them).
    """
    from tqdm import tqdm
    os.makedirs(out_dir, exist_ok=True)
    if shared_dir is None:
        shared_dir = scheduler is None
    outcomes = {}
    todo = []
    for c in cases:
        d = os.path.join(out_dir, c.name)
        if c.error:
            outcomes[c.name] = Outcome(c, "failed", message=c.error)
        elif finished_before(d, c):
            outcomes[c.name] = Outcome(c, "earlier", code=program_record(program).done_code)
        elif shared_dir and case_module.directory_busy(d):  # its files belong to the run under way
            outcomes[c.name] = Outcome(c, "failed", message="another run is under way in the case's directory: "
                                                            "not started, nothing written there")
        else:
            todo.append(c)
    earlier = sum(o.state == "earlier" for o in outcomes.values())
    if earlier:
        report(f"{earlier} of {len(cases)} case(s) finished in an earlier run; not run again")

    interrupted = False
    if todo:
        # the folder's account of its cases no longer holds once one of them runs again: it is written
        # anew when the cases are gathered, and a sweep that cannot get there leaves none
        for name in ("results.csv", "cases.csv"):
            try:
                os.remove(os.path.join(out_dir, name))
            except FileNotFoundError:
                pass
        source = source_state(exe)
        if scheduler is None:  # the local cores, shared by the workers and the threads of their cases
            workers, threads = split_cores(len(os.sched_getaffinity(0)), workers, threads)
        args = program_args(threads, max_side, memory, solver)
        case_args = {c.name: _case_options(program, c, args) for c in todo}
        client, cluster = _client(min(workers or 1, len(todo)), scheduler)
        # the bar counts cases, and the running cases in part by the frequencies they have written
        # (when their directories are here), so that the time left is known before a case ends
        bar = tqdm(total=len(todo), unit="case", desc="sweep", disable=not progress, dynamic_ncols=True,
                   bar_format="{desc}: {n:.1f} of {total} cases |{bar}| {elapsed} elapsed, {remaining} left"
                              "{postfix}")
        say = bar.write if progress and report is print else report  # lines above the bar, not through it
        try:
            from distributed import as_completed
            futures = {}
            stages = {}  # case name -> the directory beside its own where its program runs

            def submit(c):
                d = os.path.abspath(os.path.join(out_dir, c.name))
                os.makedirs(d, exist_ok=True)
                try:  # a case being run is not finished
                    os.remove(os.path.join(d, STATUS))
                except FileNotFoundError:
                    pass
                job = dict(name=c.name, program=program, exe=exe, args=case_args[c.name], deck_text=c.deck_text,
                           map_name=program_record(program).map_file, map_text=c.map_text,
                           done_code=program_record(program).done_code, timeout=timeout,
                           workdir=d if shared_dir else None)
                if shared_dir:  # as cellkit run: the earlier run's files go once the program accepts the case
                    stages[c.name] = tempfile.mkdtemp(prefix=f".{c.name}.cellkit-", dir=out_dir)
                    job.update(stage=stages[c.name], clear=earlier_outputs(d))
                fut = client.submit(case_module.run_case, job, key=f"cellkit-{c.name}-{_digest(c)[:12]}",
                                    pure=False)
                futures[fut] = c
                return fut

            def finish(fut):
                c = futures[fut]
                d = os.path.join(out_dir, c.name)
                try:
                    r = fut.result()
                except Exception as e:  # the worker itself failed, not the program
                    outcomes[c.name] = Outcome(c, "failed", message=f"worker error: {e}")
                    return f"{c.name}: failed: worker error: {e}"
                shutil.rmtree(stages.pop(c.name, ""), ignore_errors=True)  # left only by a worker error
                if not r.get("accepted", True):  # refused by the program, or stopped before its first file:
                    #                                   the earlier files stay as they were
                    o = Outcome(c, "stopped" if interrupted else "failed", r["code"], r["seconds"],
                                "" if interrupted else r["message"], r["host"])
                    outcomes[c.name] = o
                    _write_status(d, dict(ok=False, exit_code=r["code"], meaning=exit_meaning(program, r["code"]),
                                          message=r["message"], seconds=r["seconds"], host=r["host"],
                                          program=program, exe=exe, values=c.values, digest=_digest(c)))
                    return f"{c.name}: {o.state}: {describe_failure(program, o)}; nothing written in its directory"
                try:
                    return _record_case(c, d, r)
                except OSError as e:  # a full disk: the case failed, its earlier record gone with its files
                    where = e.filename or d
                    o = Outcome(c, "failed", None, r["seconds"], f"cannot write {where}: {e.strerror}", r["host"])
                    outcomes[c.name] = o
                    try:
                        _write_status(d, dict(ok=False, exit_code=r["code"], meaning=exit_meaning(program, r["code"]),
                                              message=o.message, seconds=r["seconds"], host=r["host"],
                                              program=program, exe=exe, values=c.values, digest=_digest(c)))
                    except OSError:
                        pass  # nothing there claims the case finished: case.json went when it was submitted
                    return f"{c.name}: failed: {o.message}"

            def _record_case(c, d, r):
                if r["files"] is not None:  # a scratch run's files, staged beside the case directory
                    _receive(out_dir, c.name, d, r["files"])
                ok = r["code"] == program_record(program).done_code
                if interrupted and not ok:
                    r.update(interrupted=True, message="")  # the console's last line says nothing here
                state = "done" if ok else ("stopped" if interrupted else "failed")
                o = Outcome(c, state, r["code"], r["seconds"], r["message"], r["host"])
                outcomes[c.name] = o
                rows = table_rows(os.path.join(d, program_record(program).marker))
                record = run_record(program, exe, c.deck_text, c.map_text, r, source, rows=rows,
                                    options=case_args[c.name])
                record["directory"] = os.path.abspath(d)
                record["case"] = c.values
                if r.get("written") is not None:
                    record["files"] = r["written"]
                write_record(d, record)
                _write_status(d, dict(ok=ok, exit_code=r["code"], meaning=exit_meaning(program, r["code"]),
                                      message=r["message"], seconds=r["seconds"], host=r["host"],
                                      program=program, exe=exe, values=c.values, digest=_digest(c)))
                if ok:
                    return f"{c.name}: done in {r['seconds']:.2f} s"
                return f"{c.name}: {state}: {describe_failure(program, o)}"

            # As many cases in flight as the cluster has threads, the next submitted as one ends: a
            # submitted case is a running case, which the bar names, and an interrupt has no queue to
            # undo.
            slots = max(1, sum(client.nthreads().values()))
            nfreq = {c.name: _nfreq(program, c) for c in todo}
            queue = list(todo)
            ready = as_completed([submit(queue.pop(0)) for _ in range(min(slots, len(queue)))])
            running = lambda: sorted(c.name for f, c in futures.items() if c.name not in outcomes)  # noqa: E731
            shown = ""
            finished = 0
            try:
                while not ready.is_empty():
                    batch = ready.next_batch(block=False)
                    for fut in batch:
                        line = finish(fut)
                        finished += 1
                        say(f"[{finished}/{len(todo)}] {line}")
                        if queue:
                            ready.add(submit(queue.pop(0)))
                    names = running()
                    partial = sum(_share_done(_stage_of(out_dir, n, stages), program, nfreq[n]) for n in names) \
                        if shared_dir else 0.0
                    bar.update(finished + partial - bar.n)
                    text = _running_text(names)
                    if text != shown:
                        bar.set_postfix_str(text)
                        shown = text
                    if not batch:
                        time.sleep(0.05)
                bar.set_postfix_str("")
            except KeyboardInterrupt:
                interrupted = True
                if scheduler is None:
                    _stop_local_programs()
                for fut, c in futures.items():
                    if c.name in outcomes:
                        continue
                    try:
                        fut.result(timeout=10)
                        say(f"{finish(fut)}")
                    except Exception:  # a remote case goes on running: it is left to its cluster
                        pass
                for c in todo:
                    if c.name not in outcomes:
                        outcomes[c.name] = Outcome(c, "not run", message="not run: the sweep was interrupted")
        finally:
            bar.close()
            client.close()
            if cluster is not None:
                cluster.close()
    result = [outcomes[c.name] for c in cases]
    if interrupted:
        raise SweepInterrupted(result, None, None)
    return result


def describe_failure(program, o):
    if o.code is None:
        return o.message or "not run"
    text = f"exit code {o.code} ({exit_meaning(program, o.code)})"
    return f"{text}: {o.message}" if o.message else text


def count_line(outcomes, wall, interrupted=False):
    """The one-line account of a sweep's cases, as the commands print it."""
    failed = sum(o.state == "failed" for o in outcomes)
    return (f"{len(outcomes)} case(s): {sum(o.state == 'done' for o in outcomes)} run now, "
            f"{sum(o.state == 'earlier' for o in outcomes)} from an earlier run, {failed} failed"
            + (f", {sum(o.state == 'stopped' for o in outcomes)} stopped, "
               f"{sum(o.state == 'not run' for o in outcomes)} not run (interrupted)" if interrupted else "")
            + f"; wall time {wall:.2f} s")


# ---------------------------------------------------------------- gathering

def _num(x):
    return repr(float(x))


def gather(program, outcomes, out_dir):
    """Write results.csv (rows of every finished case) and cases.csv; returns the number of rows."""
    columns = []
    for o in outcomes:
        for k in o.case.values:
            if k not in columns:
                columns.append(k)
    values = {}
    for o in outcomes:  # the varied values first, then the mesh and map columns they do not already name
        values[o.case.name] = dict(mesh_columns(program, o.case), **o.case.values)
        for k in values[o.case.name]:
            if k not in columns:
                columns.append(k)
    quantities = curve_columns(program)
    results = []
    for o in outcomes:
        if o.state not in ("done", "earlier"):
            continue
        cv = Run(os.path.join(out_dir, o.case.name), program).curves()
        results += [[o.case.name] + [values[o.case.name].get(k, "") for k in columns] +
                    [_num(a[n]) for a in curve_arrays(cv)] for n in range(len(cv))]
    write_csv(os.path.join(out_dir, "results.csv"), ["case"] + columns + quantities, results)
    write_csv(os.path.join(out_dir, "cases.csv"), ["case"] + columns + ["state", "exit_code", "seconds", "message"],
              ([o.case.name] + [values[o.case.name].get(k, "") for k in columns] +
               [o.state, "" if o.code is None else o.code, f"{o.seconds:.3f}",
                describe_failure(program, o) if o.state not in ("done", "earlier") else ""] for o in outcomes))
    rows = len(results)
    return rows


def sweep(program, decks, out_dir, vary=(), map_file=None, layout=None, exe=None, workers=None,
          scheduler=None, timeout=None, shared_dir=None, report=print, progress=True, threads=None,
          max_side=None, memory=None, zipped=(), solver=None, overwrite=False):
    """Build, run and gather a sweep; returns (outcomes, rows gathered, wall seconds).

    Raises SweepInterrupted, after gathering the finished cases, on an interrupt (Ctrl-C).
    """
    exe = find_program(program, exe)
    cases = build_cases(program, decks, vary, map_file, layout, zipped)
    names = [c.name for c in cases]
    if len(set(names)) != len(names):
        raise DeckError("two cases would share a directory: vary each value once")
    study = dict(kind="sweep", program=program, decks=[os.path.abspath(d) for d in decks], vary=vary,
                 zip=zipped, map=map_file and os.path.abspath(map_file), layout=layout)
    return run_and_gather(program, cases, out_dir, exe, study=study, overwrite=overwrite, workers=workers, scheduler=scheduler, timeout=timeout,
                          shared_dir=shared_dir, report=report, progress=progress, threads=threads,
                          max_side=max_side, memory=memory, solver=solver)


STUDY_RECORD = "study.json"


def _plain(value):
    """value as JSON gives it back (tuples as lists, objects by their text)."""
    return json.loads(json.dumps(value, default=repr))


def claim_folder(out_dir, study, cases, exe, overwrite=False, products=()):
    """Write the folder's study.json: the command, the study's parameters, its cases, the versions.

    A folder whose study.json holds other parameters is refused unless overwrite, which removes that
    study's case directories, results.csv and cases.csv first. products: the files the study makes
    from its cases (paths under out_dir: its summaries and figures); whenever the study claims the
    folder they are removed, so that none from an earlier run or another study is left beside this
    one's, whether or not this one gets to draw them. Called with the folder's lock held.
    """
    path = os.path.join(out_dir, STUDY_RECORD)
    try:
        with open(path, encoding="utf-8") as f:
            earlier = json.load(f)
    except FileNotFoundError:
        earlier = None
    except (OSError, ValueError):
        earlier = {}  # unreadable: another study's for all that is known
    parameters = _plain(study)
    if earlier is not None and earlier.get("parameters") != parameters:
        if not overwrite:
            raise DeckError(f"{out_dir} holds another study ({path}: other parameters): give --overwrite to "
                            "replace it, or another folder")
        for name in earlier.get("cases") or ():
            d = os.path.join(out_dir, name)
            if isinstance(name, str) and name == os.path.basename(name) and name not in ("", ".", ".."):
                shutil.rmtree(d, ignore_errors=True)
        for name in ("results.csv", "cases.csv"):
            try:
                os.remove(os.path.join(out_dir, name))
            except FileNotFoundError:
                pass
    for name in products:
        try:
            os.remove(os.path.join(out_dir, name))
        except FileNotFoundError:
            pass
    record = dict(command=sys.argv, parameters=parameters, cases=[c.name for c in cases],
                  cellkit_version=__version__, program_version=source_state(exe)["program_version"],
                  created_utc=case_module._utc_now() if earlier is None or earlier.get("parameters") != parameters
                  else earlier.get("created_utc"))
    write_atomic(path, json.dumps(record, indent=1) + "\n")


def run_and_gather(program, cases, out_dir, exe, study=None, overwrite=False, products=(), **run):
    """Run the cases (run: run_sweep's options) and gather them; returns (outcomes, rows, wall seconds).

    The folder's lock is held throughout: a second sweep or study there is refused at once
    (files.DirectoryBusy). study: the study's parameters for study.json (claim_folder), None for
    none; products: the files the study makes from the cases, removed when it claims the folder.
    Raises SweepInterrupted, after gathering the finished cases, on an interrupt (Ctrl-C).
    """
    check_run_limits(run.get("timeout"), run.get("workers"))
    program_args(run.get("threads"), run.get("max_side"), run.get("memory"))  # refused before any file
    start = time.monotonic()
    os.makedirs(out_dir, exist_ok=True)
    with directory_lock(out_dir):  # one sweep or study in a folder at a time
        if study is not None:
            claim_folder(out_dir, study, cases, exe, overwrite, products)
        try:
            outcomes = run_sweep(program, cases, out_dir, exe, **run)
        except SweepInterrupted as stop:
            stop.wall = time.monotonic() - start
            stop.rows = gather(program, stop.outcomes, out_dir)
            raise
        wall = time.monotonic() - start
        rows = gather(program, outcomes, out_dir)
    return outcomes, rows, wall
