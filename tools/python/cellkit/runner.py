"""One case run from cellkit: the program in a directory of its own, with progress and a record.

The directory receives the deck (`deck`), the material map under the name
the program reads, the program's files, its console output (`stdout.txt`,
`stderr.txt`) and `run.json` (see provenance). A bar shows frequency k of
nfreq and the time left, from the rows the program has written: a row is on
disk as soon as its frequency is solved.
"""

import os
import shutil
import tempfile

import numpy as np

from . import case as case_module
from . import matnum as maps
from .deck import DeckError, parse_deck
from .files import directory_lock
from .program_table import PROGRAMS, program as program_record
from .programs import check_run_limits, find_program, program_args, with_max_side
from .provenance import RUN_RECORD, read_record, run_record, source_state, write_record
from .results import table_rows

__all__ = ["run", "execute", "RunFailed", "choose_program"]

PROGRAM_FILE = "program"   # beside a shipped example's deck: the program it is for


class RunFailed(RuntimeError):
    """The program ended without its completion code; `record` is what run.json holds."""

    def __init__(self, message, record):
        super().__init__(message)
        self.record = record


def _text_of(source, what):
    """(text, path or None) of a deck or map given as a path or as its text."""
    if isinstance(source, os.PathLike) or (isinstance(source, str) and ("\n" not in source
                                                                       or os.path.isfile(source))):
        path = os.fspath(source)
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read(), path
    if isinstance(source, str):
        return source, None
    raise DeckError(f"give the {what} as a path or as its text")


def choose_program(deck, deck_path=None, program=None):
    """The program a deck is for.

    Parameters
    ----------
    deck : Deck or None
        The parsed deck (None when it cannot be read).
    deck_path : str, optional
        Where the deck lies.
    program : str, optional
        The program named by the user.

    Returns
    -------
    str
        The one named, else the one a file `program` beside the deck names (as the shipped
        examples have), else the one in the run.json of the run the deck lies in, else satcell
        for a deck of oil/water blocks.

    Raises
    ------
    DeckError
        For a single-fluid deck with none of these: shearcell, compcell and anisocell read it alike.
    """
    if program is not None:
        if program not in PROGRAMS:
            raise DeckError(f"unknown program {program!r}: one of {', '.join(PROGRAMS)}")
        return program
    if deck_path is not None:
        folder = os.path.dirname(os.path.abspath(deck_path))
        beside = os.path.join(folder, PROGRAM_FILE)
        if os.path.isfile(beside):
            with open(beside, encoding="utf-8") as f:
                named = f.read().strip().replace("_quiet", "")
            if named in PROGRAMS:
                return named
        earlier = read_record(folder)  # the deck of an earlier run or sweep case
        if earlier and earlier.get("program") in PROGRAMS:
            return earlier["program"]
    if deck is not None and deck.program == "satcell":
        return "satcell"
    single = [p for p in PROGRAMS if program_record(p).deck_family == "shearcell"]
    raise DeckError(f"{', '.join(single[:-1])} and {single[-1]} read the same deck: name the program")


def default_dir(deck_path):
    """runs/LABEL under the working directory, LABEL the deck's name (or its folder's for `deck`)."""
    stem = os.path.splitext(os.path.basename(deck_path or "deck"))[0]
    if stem == "deck" and deck_path:
        stem = os.path.basename(os.path.dirname(os.path.abspath(deck_path))) or stem
    return os.path.join("runs", stem)


def _bar(total, label, enabled):
    from tqdm import tqdm
    return tqdm(total=total if total > 0 else None, desc=label, unit="freq", disable=not enabled,
                bar_format="{desc}: frequency {n}/{total} |{bar}| {elapsed} elapsed, {remaining} left",
                dynamic_ncols=True, mininterval=0.2)


def earlier_outputs(directory):
    """The files an earlier run left in directory: those its run.json lists, every program's tables
    and maps, and run.json itself; the deck, map and console are replaced with the run's own."""
    names = set((read_record(directory) or {}).get("files") or ())
    for p in PROGRAMS:
        rec = program_record(p)
        names.update(t.file for t in rec.tables)
        names.update(m.file for m in rec.parameter_maps)
        names.update(m.file for m, _ in rec.pressure_maps)
    names.add(RUN_RECORD)
    try:
        present = os.listdir(directory)
    except OSError:
        return []
    prefixes = ("fort.",) + tuple({program_record(p).requested_pressure for p in PROGRAMS} - {None})
    names.update(n for n in present if n.startswith(prefixes) or n.endswith("_gnu"))
    return sorted(n for n in names if n in present and os.path.isfile(os.path.join(directory, n)))


def _resolution(directory, program):
    """run.json's resolution entry of a finished run (resolution.resolution_record), or None
    without the frequencies, deck or map it needs."""
    from .resolution import resolution_record
    from .results import open_run
    try:
        run = open_run(directory, program)
        a = run.assessment()
        c = run.curves(reference=False)
    except (DeckError, OSError, ValueError):
        return None
    if a.deck is None or a.grid is None or not run.h or not len(c):
        return None
    return resolution_record(a.deck, run.h, np.unique(a.grid), c.frequency, c.inv_q_fe)


def _keep_peak_maps(directory, program, written):
    """After a run with every frequency's --pressure-maps: keep the map of the frequency of the
    largest 1/Q, remove the others; returns (the record's entry, the files kept)."""
    from .results import open_run
    run = open_run(directory, program)
    c = run.curves(reference=False)
    prefix = run.record.requested_pressure
    from .resolution import INV_Q_ROUND_OFF
    if not len(c) or not np.isfinite(c.inv_q_fe).any() or np.nanmax(np.abs(c.inv_q_fe)) < INV_Q_ROUND_OFF:
        # no attenuation (shear along layers): no peak, and no map stands for one
        for name in written:
            if name.startswith(prefix):
                os.remove(os.path.join(directory, name))
        return ({"error": f"1/Q is below {INV_Q_ROUND_OFF:g} (round-off) at every frequency: no peak"},
                [n for n in written if not n.startswith(prefix)])
    k = int(np.nanargmax(c.inv_q_fe)) + 1
    keep = f"{prefix}{k}"
    for name in written:
        if name.startswith(prefix) and name != keep:
            os.remove(os.path.join(directory, name))
    kept = [n for n in written if not n.startswith(prefix) or n == keep]
    return {"index": k, "frequency_hz": float(c.frequency[k - 1]), "file": keep,
            "inv_q_fe": float(c.inv_q_fe[k - 1])}, kept


def execute(deck, map=None, program=None, dir=None, exe=None, timeout=None, progress=True, options=(),
            overwrite=False, pressure_at_peak=False, boundary=None):
    """Run one case; returns (run.json's record, the directory).

    deck: a path or the deck's text. map: a path, the map's text, an integer
    array (ny, nx) bottom row first, or None for the map beside the deck.
    options: the program's own options (programs.program_args), passed on
    and recorded; --max-side is added for a mesh beyond 75 elements a side.
    An interrupt (Ctrl-C) stops the program, whose finished rows stay, and
    the record says so (`interrupted`).

    The directory's lock is held throughout. A directory holding an earlier
    run's files is refused unless overwrite; those files are removed only
    once the program has accepted the deck and map. A program that stopped on
    them leaves the directory untouched: no run.json, the record's `written`
    false. Otherwise run.json lists the run's files (`files`) and the
    resolution of the pressure diffusion (`resolution`, resolution.resolution_record).

    pressure_at_peak: the program writes every frequency's pressure map
    (--pressure-maps 1..nfreq, one solve per frequency as without it); the
    map of the frequency of the largest 1/Q stays, the others are removed,
    and run.json's `pressure_at_peak` names it.

    boundary: the program's --boundary (anisocell's traction, periodic or
    kinematic cell), passed on and recorded with the options; a program
    without the option refuses it here, before any file.
    """
    check_run_limits(timeout)
    deck_text, deck_path = _text_of(deck, "deck")
    parsed = None
    try:
        parsed = parse_deck(deck_text, program, source=deck_path or "deck")
    except DeckError:
        if program is None:
            raise
    program = choose_program(parsed, deck_path, program)
    rec = program_record(program)
    if map is None:
        if deck_path is None:
            raise DeckError(f"give the map: the deck is text, with no {rec.map_file} beside it")
        map = os.path.join(os.path.dirname(os.path.abspath(deck_path)), rec.map_file)
        if not os.path.exists(map):
            raise DeckError(f"no {rec.map_file} beside {deck_path}: give the map")
    if isinstance(map, np.ndarray):
        map_text = maps.to_text(map)
    else:
        map_text, _ = _text_of(map, "map")
    if boundary is not None:
        if boundary not in rec.boundaries:
            raise DeckError(f"--boundary {boundary}: " + (
                f"{program} takes one of {', '.join(rec.boundaries)}" if rec.boundaries
                else f"{program} has no --boundary (anisocell's cells have)"))
        options = list(options) + ["--boundary", boundary]
    exe = find_program(program, exe)
    if parsed is not None:
        options = with_max_side(options, parsed.nx, parsed.ny)
    if pressure_at_peak:
        if not rec.requested_pressure:
            raise DeckError(f"--pressure-at-peak: {program} writes no pressure maps by frequency")
        if parsed is None or parsed["nfreq"] < 1:
            raise DeckError("--pressure-at-peak: the deck has no sweep")
        options = list(options) + ["--pressure-maps", ",".join(str(k) for k in range(1, parsed["nfreq"] + 1))]
    directory = os.path.abspath(os.fspath(dir) if dir is not None else default_dir(deck_path))
    os.makedirs(directory, exist_ok=True)
    # held to the end: a program started there meanwhile stops with exit 6, a second cellkit is refused
    with directory_lock(directory):
        earlier = earlier_outputs(directory)
        if earlier and not overwrite:
            shown = ", ".join(earlier[:4]) + (f" and {len(earlier) - 4} more" if len(earlier) > 4 else "")
            raise DeckError(f"{directory} holds an earlier run's files ({shown}): give --overwrite to replace "
                            "them, or another directory")
        source = source_state(exe)
        total = parsed["nfreq"] if parsed is not None else 0
        # the program runs beside the directory and its files move in once it has accepted the deck and
        # the map: a deck it refuses leaves the earlier run as it was
        stage = tempfile.mkdtemp(prefix=f".{os.path.basename(directory)}.cellkit-",
                                 dir=os.path.dirname(directory))
        table = [os.path.join(stage, rec.marker)]
        job = dict(name=os.path.basename(directory), program=program, exe=exe, args=list(options),
                   deck_text=deck_text, map_name=rec.map_file, map_text=map_text, done_code=rec.done_code,
                   timeout=timeout, workdir=directory, stage=stage, clear=earlier)
        with _bar(total, program, progress) as bar:
            def advance():
                n = table_rows(table[0])
                if n > bar.n:
                    bar.update(n - bar.n)
            try:
                result = case_module.run_case(job, advance)
                table[0] = os.path.join(directory, rec.marker)
                if result["accepted"]:
                    advance()
            finally:
                if os.path.isdir(stage):  # stopped before the files moved in
                    shutil.rmtree(stage, ignore_errors=True)
        record = run_record(program, exe, deck_text, map_text, result, source,
                            rows=table_rows(os.path.join(directory, rec.marker)) if result["accepted"] else 0,
                            options=options)
        record["directory"] = directory
        record["written"] = result["accepted"]
        if result["accepted"]:
            record["files"] = result["written"]
            if pressure_at_peak and record["complete"]:
                record["pressure_at_peak"], record["files"] = _keep_peak_maps(directory, program, record["files"])
            record["resolution"] = _resolution(directory, program)
            write_record(directory, record)
    return record, directory


def run(deck, map=None, program=None, dir=None, exe=None, timeout=None, progress=True, threads=None,
        max_side=None, memory=None, solver=None, overwrite=False):
    """Run one case from Python and return its results as read_run gives them.

    Parameters
    ----------
    deck : str or os.PathLike
        The deck: a path, or its text (a string holding a newline).
    map : str, os.PathLike or numpy.ndarray, optional
        The material map: a path, its text, or an integer array (ny, nx), bottom row first.
        Default: the program's map file beside the deck.
    program : str, optional
        The program; default as `cellkit run` chooses it (choose_program).
    dir : str or os.PathLike, optional
        The run directory (default runs/NAME under the working directory).
    exe : str, optional
        The program's executable (default: find_program).
    timeout : float, optional
        Seconds after which the program is stopped.
    progress : bool
        Show a bar of the frequencies done on standard error.
    threads, max_side, memory : int, optional
        The program's --threads, --max-side and --memory (None: the program's default).
    solver : {'exact', 'symmetric'}, optional
        The program's --solver, passed only when given; run.json records it as ``solver``.
    overwrite : bool
        Replace an earlier run's files in dir (without it such a directory is refused).

    Returns
    -------
    pandas.DataFrame
        read_run of the run directory.

    Raises
    ------
    RunFailed
        When the program ends without its completion code.
    KeyboardInterrupt
        When interrupted, after writing run.json.
    FileNotFoundError
        For a deck or map path that does not exist.
    DeckError
        For a deck, map or program that cannot be used.
    """
    from .frames import read_run
    record, directory = execute(deck, map, program, dir, exe, timeout, progress,
                                program_args(threads, max_side, memory, solver), overwrite)
    if record["interrupted"]:
        raise KeyboardInterrupt(f"{record['program']} stopped after {record['frequencies_done']} "
                                f"frequency(ies); the rows stay in {directory}")
    if not record["complete"]:
        raise RunFailed(f"{record['program']} ended with exit code {record['exit_code']} "
                        f"({record['meaning']}) in {directory}: {record['message']}", record)
    return read_run(directory, program=record["program"])
