"""The programs: where their executables are, and what their exit statuses mean."""

import os
import shutil
import signal

from .deck import DONE_CODE, DeckError

# The repository this package lies in: tools/python/cellkit/programs.py
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# What an exit status means, for the messages of failed cases and run.json.
EXIT_MEANING = {
    2: "the deck or the material map is missing, short or unreadable",
    3: "a result or map file cannot be written",
    4: "the fixed-capacity arrays cannot be allocated",
    5: "unknown argument",
    6: "another run holds the run directory",
    9: "the ordering failed",
    56: "nx outside 1 .. 75",
    57: "ny outside 1 .. 75",
    58: "more than 2 materials",
    59: "a layer thickness nl is negative, or nl(1) + nl(2) = 0",
    99: "the factorisation or solve failed",
    222: "a material number outside 1 .. nmat in the map",
}


def exit_meaning(program, code):
    if code is None:
        return "no exit status"
    if code == DONE_CODE[program]:
        return "normal completion"
    if program == "satcell" and code == 55:
        return "more than 2 materials"
    if code == -signal.SIGINT:
        return "stopped by an interrupt (Ctrl-C); the finished frequencies stay"
    if code < 0:
        return f"killed by signal {-code}"
    return EXIT_MEANING.get(code, "unknown exit status")


def find_program(program, exe=None):
    """The executable: --exe, then $SHEARCELL / $COMPCELL / $SATCELL, then this repository's build, then PATH."""
    candidates = []
    if exe:
        candidates.append(exe)
    elif os.environ.get(program.upper()):
        candidates.append(os.environ[program.upper()])
    else:
        candidates.append(os.path.join(REPO, "build", "apps", program, program))
        found = shutil.which(program)
        if found:
            candidates.append(found)
    for c in candidates:
        if os.path.isfile(c) and os.access(c, os.X_OK):
            return os.path.abspath(c)
    raise DeckError(f"cannot find the {program} program (tried {', '.join(candidates)}): "
                    "build it, or give --exe PATH")
