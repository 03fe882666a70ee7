"""The programs: where their executables are, the options cellkit passes on, and what their exit
statuses mean."""

import os
import shutil
import signal

from .deck import MAX_ELEMENTS, DeckError
from .program_table import PROGRAM_TABLE, program as program_record

# The repository this package lies in: tools/python/cellkit/programs.py
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

SOLVERS = ("exact", "symmetric")  # the programs' --solver: the default direct solver or the symmetric one


def exit_meaning(program, code):
    """What a program's exit code means.

    Parameters
    ----------
    program : str
        The program's name.
    code : int or None
        Its exit status; negative for a signal, None when it has none (stopped at a time limit).

    Returns
    -------
    str
    """
    if code is None:
        return "no exit status"
    if code == -signal.SIGINT:
        return "stopped by an interrupt (Ctrl-C); the finished frequencies stay"
    if code < 0:
        return f"killed by signal {-code}"
    return program_record(program).exit_meanings.get(code, "unknown exit status")


# The old table of meanings (the codes shared by every program).
EXIT_MEANING = {code: text for code, text in PROGRAM_TABLE["compcell"].exit_meanings.items() if code != 33}


def program_args(threads=None, max_side=None, memory=None, solver=None):
    """The run options of one case, as the programs take them.

    Parameters
    ----------
    threads, max_side, memory : int, optional
        --threads, --max-side and --memory; None leaves the program's default.
    solver : {'exact', 'symmetric'}, optional
        --solver, passed only when given.

    Returns
    -------
    list of str
    """
    args = []
    for option, value in (("--threads", threads), ("--max-side", max_side), ("--memory", memory)):
        if value is None:
            continue
        if isinstance(value, bool) or not isinstance(value, int) or value < 1:
            raise DeckError(f"{option} {value!r}: give a whole number of 1 or more")
        args += [option, str(value)]
    if solver:
        if solver not in SOLVERS:
            raise DeckError(f"unknown solver {solver!r}: one of {', '.join(SOLVERS)}")
        args += ["--solver", solver]
    return args


def check_run_limits(timeout=None, workers=None):
    """Refuse a --timeout that is not a finite number of seconds above 0 and --workers below 1."""
    import math
    if timeout is not None and not (isinstance(timeout, (int, float)) and math.isfinite(timeout) and timeout > 0):
        raise DeckError(f"--timeout {timeout!r}: give a number of seconds above 0")
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int) or workers < 1):
        raise DeckError(f"--workers {workers!r}: give 1 or more")


def solver_of(options):
    """The solver a run's options choose: the value after --solver, else 'exact'."""
    options = list(options)
    if "--solver" in options[:-1]:
        return options[options.index("--solver") + 1]
    return "exact"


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
    """--threads, --max-side, --memory and --solver, passed on to the program (program_args); cases:
    for every case of a sweep or study, whose local workers share the cores."""
    g = parser.add_argument_group("program options")
    g.add_argument("--threads", type=int, metavar="N",
                   help="frequencies each run solves at once" + (
                       "; the local workers times the threads stay within the cores (default: the cores left "
                       "to each worker, 1 with one worker per core)" if cases else " (default: the cores available)"))
    g.add_argument("--max-side", type=int, metavar="N",
                   help="meshes up to N x N elements, memory sized to the run's mesh (default: the 75 x 75 "
                        "limit, or the deck's larger side when nx or ny exceeds 75)")
    g.add_argument("--memory", type=int, metavar="MB", help="the memory a run may use (default: what is available)")
    g.add_argument("--solver", choices=SOLVERS,
                   help="the program's direct solver: exact (the default LDU) or symmetric (the complex-"
                        "symmetric LDL^T); passed on only when given, recorded in run.json as solver")


def find_program(program, exe=None):
    """The executable of a program.

    Parameters
    ----------
    program : str
        The program's name.
    exe : str, optional
        Its path, tried alone when given.

    Returns
    -------
    str
        The absolute path: exe, else $SHEARCELL / $COMPCELL / $SATCELL / $ANISOCELL, else this
        checkout's build/apps/NAME/NAME, else the PATH.

    Raises
    ------
    DeckError
        When none of them is an executable file.
    """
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
