"""The programs: where their executables are, the options cellkit passes on, and what their exit
statuses mean."""

import os
import shutil
import signal

from .deck import DONE_CODE, MAX_ELEMENTS, DeckError

# The repository this package lies in: tools/python/cellkit/programs.py
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# What an exit status means, for the messages of failed cases and run.json.
EXIT_MEANING = {
    2: "the deck or the material map is missing, short or unreadable, or fmin, fmax not above 0",
    3: "a result or map file, or standard output, cannot be written",
    4: "out of memory: the arrays cannot be allocated, or the mesh needs more memory than is at hand",
    5: "unknown argument or bad option value",
    6: "another run is under way in the run directory",
    9: "the ordering failed",
    56: "nx outside 1 .. 75 (or the --max-side given)",
    57: "ny outside 1 .. 75 (or the --max-side given)",
    58: "nmat outside 1 .. 255",
    59: "a layer thickness nl is negative, or every nl is 0",
    99: "the factorisation or solve failed",
    222: "a material number outside 1 .. nmat in the map",
}


def exit_meaning(program, code):
    if code is None:
        return "no exit status"
    if code == DONE_CODE[program]:
        return "normal completion"
    if program == "satcell" and code == 55:
        return "nmat outside 1 .. 255"
    if code == -signal.SIGINT:
        return "stopped by an interrupt (Ctrl-C); the finished frequencies stay"
    if code < 0:
        return f"killed by signal {-code}"
    return EXIT_MEANING.get(code, "unknown exit status")


def program_args(threads=None, max_side=None, memory=None):
    """The run options of one case, as the programs take them."""
    args = []
    if threads:
        args += ["--threads", str(threads)]
    if max_side:
        args += ["--max-side", str(max_side)]
    if memory:
        args += ["--memory", str(memory)]
    return args


def with_max_side(options, nx, ny):
    """The program options of a run on an nx x ny mesh: those given, with --max-side added when
    the mesh exceeds the programs' fixed 75 x 75 workspace and no --max-side is given.

    Parameters
    ----------
    options : sequence of str
        The options as program_args makes them.
    nx, ny : int
        The deck's mesh.

    Returns
    -------
    list of str
    """
    options = list(options)
    side = max(nx, ny)
    if side > MAX_ELEMENTS and "--max-side" not in options:
        options += ["--max-side", str(side)]
    return options


def add_program_options(parser, cases=False):
    """--threads, --max-side and --memory, passed on to the program (program_args); cases: for
    every case of a sweep or study, whose local workers share the cores."""
    g = parser.add_argument_group("program options")
    g.add_argument("--threads", type=int, metavar="N",
                   help="frequencies each run solves at once" + (
                       "; the local workers times the threads stay within the cores (default: the cores left "
                       "to each worker, 1 with one worker per core)" if cases else " (default: the cores available)"))
    g.add_argument("--max-side", type=int, metavar="N",
                   help="meshes up to N x N elements, memory sized to the run's mesh (default: the 75 x 75 "
                        "limit, or the deck's larger side when nx or ny exceeds 75)")
    g.add_argument("--memory", type=int, metavar="MB", help="the memory a run may use (default: what is available)")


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
