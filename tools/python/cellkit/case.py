"""One case of a sweep, as a worker runs it.

This module uses the standard library only, so that a scheduler on other
machines can receive it by value: a remote worker needs Dask and the program,
not this tool.
"""

import os
import shutil
import subprocess
import tempfile
import time

STDOUT = "stdout.txt"
STDERR = "stderr.txt"
DECK = "deck"


def _tail(path, lines=3):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = [ln.strip() for ln in f if ln.strip()]
    except OSError:
        return ""
    return " / ".join(text[-lines:])


def run_case(job):
    """Run one program on one deck in its own directory.

    job: dict with name, program, exe, deck_text, map_name, map_text,
    done_code, timeout (seconds or None) and workdir (the case directory when
    the worker sees the client's file system, None to run in a scratch
    directory and return the files).

    The deck goes to standard input; the program writes its fixed file names
    into the directory. Returns a dict with the exit code (None when the run
    was stopped at its time limit), the wall time, a message for a failure
    and, for a scratch run, the files the run left.
    """
    workdir = job.get("workdir")
    scratch = None
    if workdir is None:
        scratch = tempfile.mkdtemp(prefix="cellkit-case-")
        workdir = scratch
    os.makedirs(workdir, exist_ok=True)
    deck_path = os.path.join(workdir, DECK)
    with open(deck_path, "w", encoding="utf-8") as f:
        f.write(job["deck_text"])
    with open(os.path.join(workdir, job["map_name"]), "w", encoding="ascii") as f:
        f.write(job["map_text"])

    exe = job["exe"]
    if not (os.path.isfile(exe) and os.access(exe, os.X_OK)):
        exe = shutil.which(job["program"]) or exe  # a worker on another machine: its own copy

    result = {"name": job["name"], "code": None, "seconds": 0.0, "message": "",
              "host": os.uname().nodename, "files": None}
    start = time.monotonic()
    try:
        with open(deck_path, "rb") as stdin, \
                open(os.path.join(workdir, STDOUT), "wb") as out, \
                open(os.path.join(workdir, STDERR), "wb") as err:
            proc = subprocess.run([exe], stdin=stdin, stdout=out, stderr=err, cwd=workdir,
                                  timeout=job.get("timeout"), check=False)
        result["code"] = proc.returncode
    except subprocess.TimeoutExpired:
        result["message"] = f"stopped after the time limit of {job['timeout']:g} s"
    except OSError as e:
        result["message"] = f"cannot start {exe}: {e.strerror}"
    result["seconds"] = time.monotonic() - start

    if result["code"] is not None and result["code"] != job["done_code"]:
        # read errors go to standard error; the count and solver checks print their line on standard
        # output, the failed solve two ("ESP=" and "FLAG=")
        result["message"] = (_tail(os.path.join(workdir, STDERR))
                             or _tail(os.path.join(workdir, STDOUT), 2 if result["code"] == 99 else 1))

    if scratch is not None:
        files = {}
        for name in os.listdir(scratch):
            p = os.path.join(scratch, name)
            if os.path.isfile(p):
                with open(p, "rb") as f:
                    files[name] = f.read()
        result["files"] = files
        shutil.rmtree(scratch, ignore_errors=True)
    return result
