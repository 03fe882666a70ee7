"""What made a run: `run.json` in its directory.

The record names the program and its version, cellkit's version and the
commit of the source tree, when the run started and ended (UTC), its wall and
processor time, the host, every deck value with its unit, the map's digest and
material fractions, the element size h, the program options (--threads,
--max-side, --memory, --solver), the solver ("exact" unless --solver says
otherwise) and the exit code with its meaning.
"""

import hashlib
import json
import os
import subprocess

import numpy as np

from . import __version__
from .deck import DeckError, parse_deck, unit_of
from .files import write_atomic
from .matnum import parse_map
from .program_table import program as program_record
from .programs import REPO, exit_meaning, solver_of

RUN_RECORD = "run.json"


def source_state(exe):
    """What built the programs: {program_version, commit, commit_modified}; None where unknown.

    The version is the first line of `exe --version`; the commit is that of
    the repository cellkit lies in, with `commit_modified` true when its
    tracked files differ from the commit.
    """
    out = {"program_version": None, "commit": None, "commit_modified": None}
    try:
        r = subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=10, check=False)
        if r.returncode == 0 and r.stdout.strip():
            out["program_version"] = r.stdout.strip().splitlines()[0]
    except (OSError, subprocess.TimeoutExpired):
        pass
    try:
        r = subprocess.run(["git", "-C", REPO, "rev-parse", "HEAD"], capture_output=True, text=True,
                           timeout=10, check=False)
        if r.returncode == 0:
            out["commit"] = r.stdout.strip()
            r = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, timeout=10, check=False)
            out["commit_modified"] = bool(r.stdout.strip()) if r.returncode == 0 else None
    except (OSError, subprocess.TimeoutExpired):
        pass
    return out


def map_fractions(grid):
    """{material number (text): fraction of the elements}."""
    grid = np.asarray(grid)
    return {str(int(m)): float((grid == m).sum()) / grid.size for m in np.unique(grid)}


def deck_record(deck):
    """Every deck value with its unit, in reading order."""
    return {name: {"value": v.value, "unit": unit_of(name)} for name, v in deck.values.items()}


def run_record(program, exe, deck_text, map_text, result, source, rows=None, options=()):
    """The record of one finished (or stopped) run.

    result: what case.run_case returned; source: what source_state returned;
    rows: frequencies on disk; options: the program options it ran with. A deck or map that cannot be read leaves its
    part of the record empty, with the reason.
    """
    p = program_record(program)
    rec = {
        "program": program,
        "program_version": source["program_version"],
        "cellkit_version": __version__,
        "commit": source["commit"],
        "commit_modified": source["commit_modified"],
        "executable": exe,
        "options": list(options),
        "solver": solver_of(options),
        "host": result["host"],
        "started_utc": result["started"],
        "ended_utc": result["ended"],
        "wall_seconds": round(result["seconds"], 6),
        "cpu_seconds": round(result["cpu_seconds"], 6),
        "exit_code": result["code"],
        "meaning": exit_meaning(program, result["code"]) if result["code"] is not None else result["message"],
        "complete": result["code"] == p.done_code,
        "interrupted": result["interrupted"],
        "message": result["message"],
        "frequencies_done": rows,
        "deck_sha256": hashlib.sha256(deck_text.encode()).hexdigest(),
        "deck": None,
        "h_m": None,
        "map": {"file": p.map_file, "sha256": hashlib.sha256(map_text.encode()).hexdigest(),
                "fractions": None},
    }
    try:
        deck = parse_deck(deck_text, program)
    except DeckError as e:
        rec["deck_error"] = str(e)
        return rec
    rec["deck"] = deck_record(deck)
    try:
        rec["h_m"] = deck.element_size(program)
    except ZeroDivisionError:
        pass
    try:
        rec["map"]["fractions"] = map_fractions(parse_map(map_text, deck.nx, deck.ny, source=p.map_file))
    except (DeckError, ValueError) as e:
        rec["map"]["error"] = str(e)
    return rec


def write_record(directory, record):
    """run.json, written whole or not at all."""
    return write_atomic(os.path.join(directory, RUN_RECORD), json.dumps(record, indent=1) + "\n")


def read_record(directory):
    """The run.json of a directory, or None."""
    try:
        with open(os.path.join(directory, RUN_RECORD), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None
