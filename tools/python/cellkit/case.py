"""One case of a sweep, as a worker runs it.

This module uses the standard library only, so that a scheduler on other
machines can receive it by value: a remote worker needs Dask and the program,
not this tool.
"""

import datetime
import fcntl
import os
import shutil
import signal
import subprocess
import tempfile
import time

STDOUT = "stdout.txt"
STDERR = "stderr.txt"
DECK = "deck"


def directory_busy(path):
    """True while a program runs in the directory: it holds the directory's advisory lock (flock)
    from its start to its end. False where the file system offers no such lock."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        os.close(fd)  # and with it the lock just taken
    return False


def _tail(path, lines=3):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = [ln.strip() for ln in f if ln.strip()]
    except OSError:
        return ""
    return " / ".join(text[-lines:])


def _utc_now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")


def _reap(proc, flags):
    """(exit code, processor seconds) of a child that has ended, or None while it runs (WNOHANG)."""
    pid, status, usage = os.wait4(proc.pid, flags)
    if pid == 0:
        return None
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_utime + usage.ru_stime


def _wait(proc, timeout, progress):
    """Wait for the program, polling so that the caller sees its progress; the child's own
    resource usage (wait4) gives its processor time even when several cases run at once."""
    deadline = None if timeout is None else time.monotonic() + timeout
    pause = 0.005
    while True:
        done = _reap(proc, os.WNOHANG)
        if done is not None:
            return done
        if deadline is not None and time.monotonic() > deadline:
            raise subprocess.TimeoutExpired(proc.args, timeout)
        if progress is not None:
            progress()
        time.sleep(pause)
        pause = min(2 * pause, 0.1)


def _stop(proc, sig, grace=5.0):
    """Send sig, then SIGKILL after grace seconds; (exit code, processor seconds)."""
    try:
        proc.send_signal(sig)
    except ProcessLookupError:
        pass
    end = time.monotonic() + grace
    while time.monotonic() < end:
        done = _reap(proc, os.WNOHANG)
        if done is not None:
            return done
        time.sleep(0.01)
    proc.kill()
    return _reap(proc, 0)


def _end_with_parent():
    """In the program, before it starts: an interrupt when the process (the worker) that started it
    ends, however it ends, so that no program is left holding its directory."""
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGINT)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def _wait_until_free(directory, limit=30.0):
    """Wait, up to limit seconds, while a program holds the directory's lock.

    A case retried after its worker was lost runs again in the same staging directory, where the
    lost attempt's program may still be ending: it was interrupted when its worker died
    (_end_with_parent) and lets go within moments. A program still there after limit refuses the
    case with exit 6, which the sweep reports.
    """
    end = time.monotonic() + limit
    while directory_busy(directory) and time.monotonic() < end:
        time.sleep(0.05)


def _own_files(directory, job):
    """The files the program wrote in directory: all but the deck, the map and its console."""
    ours = {DECK, job["map_name"], STDOUT, STDERR}
    return sorted(n for n in os.listdir(directory)
                  if n not in ours and os.path.isfile(os.path.join(directory, n)))


def _accepted(written, result):
    """Whether the program got past its checks of the deck and map: it wrote a file of its own, or
    it was stopped (an interrupt, the time limit) or never started."""
    return bool(written) or result["interrupted"] or result["code"] is None


def move_in(stage, workdir, clear=()):
    """Every file of stage into workdir, the files named in clear (an earlier run's) removed from
    workdir first; the stage is removed. Each file arrives whole, by a rename on one file system."""
    for name in clear or ():
        try:
            os.remove(os.path.join(workdir, name))
        except FileNotFoundError:
            pass
    for name in os.listdir(stage):
        os.replace(os.path.join(stage, name), os.path.join(workdir, name))
    shutil.rmtree(stage, ignore_errors=True)


def _move_in(stage, workdir, job, result):
    """A staged run's files into its directory once the program got past its checks: the earlier
    run's files (job's clear) removed first. A program that stopped on its deck or map leaves the
    directory as it was."""
    written = _own_files(stage, job)
    result["accepted"] = _accepted(written, result)
    if result["accepted"]:
        move_in(stage, workdir, job.get("clear"))
        result["written"] = written
    shutil.rmtree(stage, ignore_errors=True)


def run_case(job, progress=None):
    """Run one program on one deck in its own directory.

    job: dict with name, program, exe, args (the program's options, such as
    --threads 4; optional), deck_text, map_name, map_text, done_code,
    timeout (seconds or None) and workdir (the case directory when
    the worker sees the client's file system, None to run in a scratch
    directory and return the files).

    The deck goes to standard input; the program writes its fixed file names
    into the directory. Returns a dict with the exit code (None when the run
    was stopped at its time limit), the wall time, a message for a failure
    and, for a scratch run, the files the run left; also the start and end
    (UTC), the processor time of the program, and whether an interrupt
    (Ctrl-C) stopped it. With job's stage (an empty directory beside
    workdir) the program runs there and its files are moved into workdir only
    once it got past its checks of the deck and map, job's clear (the earlier
    run's files) removed first; result's accepted says whether it did, and
    written lists the files it wrote. A scratch run follows the same rule: its files are returned
    only when accepted. progress, when given, is called a few times a second
    while the program runs (without arguments).
    """
    workdir = job.get("workdir")
    stage = job.get("stage")
    scratch = None
    if stage is not None:
        final, workdir = workdir, stage
    elif workdir is None:
        scratch = tempfile.mkdtemp(prefix="cellkit-case-")
        workdir = scratch
    os.makedirs(workdir, exist_ok=True)
    _wait_until_free(workdir)
    deck_path = os.path.join(workdir, DECK)
    with open(deck_path, "w", encoding="utf-8") as f:
        f.write(job["deck_text"])
    with open(os.path.join(workdir, job["map_name"]), "w", encoding="ascii") as f:
        f.write(job["map_text"])

    exe = job["exe"]
    if not (os.path.isfile(exe) and os.access(exe, os.X_OK)):
        exe = shutil.which(job["program"]) or exe  # a worker on another machine: its own copy

    result = {"name": job["name"], "code": None, "seconds": 0.0, "cpu_seconds": 0.0, "message": "",
              "host": os.uname().nodename, "files": None, "started": _utc_now(), "ended": None,
              "interrupted": False, "accepted": True, "written": None}
    start = time.monotonic()
    try:
        with open(deck_path, "rb") as stdin, \
                open(os.path.join(workdir, STDOUT), "wb") as out, \
                open(os.path.join(workdir, STDERR), "wb") as err:
            proc = subprocess.Popen([exe] + list(job.get("args") or []), stdin=stdin, stdout=out, stderr=err,
                                    cwd=workdir, preexec_fn=_end_with_parent)
        try:
            result["code"], result["cpu_seconds"] = _wait(proc, job.get("timeout"), progress)
        except subprocess.TimeoutExpired:
            result["code"], result["cpu_seconds"] = _stop(proc, signal.SIGKILL)
            result["code"] = None
            result["message"] = f"stopped after the time limit of {job['timeout']:g} s"
        except KeyboardInterrupt:
            # Ctrl-C: the program stops (if the terminal has not stopped it already); the rows of
            # the frequencies it finished are on disk and stay
            result["code"], result["cpu_seconds"] = _stop(proc, signal.SIGINT)
            result["interrupted"] = True
    except OSError as e:
        result["message"] = f"cannot start {exe}: {e.strerror}"
    result["seconds"] = time.monotonic() - start
    result["ended"] = _utc_now()

    if result["code"] is not None and result["code"] != job["done_code"]:
        # read errors go to standard error; the count and solver checks print their line on standard
        # output, the failed solve two ("ESP=" and "FLAG=")
        result["message"] = (_tail(os.path.join(workdir, STDERR))
                             or _tail(os.path.join(workdir, STDOUT), 2 if result["code"] == 99 else 1))

    if stage is not None:
        _move_in(stage, final, job, result)
    if scratch is not None:
        # the same rule as a staged run: the files come back only when the program got past its checks,
        # so that a case it refuses leaves the case directory's earlier files as they were
        written = _own_files(scratch, job)
        result["accepted"] = _accepted(written, result)
        if result["accepted"]:
            files = {}
            for name in os.listdir(scratch):
                p = os.path.join(scratch, name)
                if os.path.isfile(p):
                    with open(p, "rb") as f:
                        files[name] = f.read()
            result["files"] = files
            result["written"] = written
        shutil.rmtree(scratch, ignore_errors=True)
    return result
