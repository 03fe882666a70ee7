"""The command lines of the studies: cellkit realizations and cellkit refine."""

import os

from .deck import PROGRAMS, DeckError
from .field_cli import add_field_options, field_options


def _percentiles(text):
    try:
        values = [float(v) for v in text.split(",") if v.strip()]
    except ValueError:
        values = None
    if not values or not all(0 <= v <= 100 for v in values):
        import argparse
        raise argparse.ArgumentTypeError(f"{text!r}: give percentiles in 0 .. 100, as P,Q,...")
    return values


def add_run_options(p):
    """Where and how the cases run: as cellkit sweep runs them."""
    g = p.add_argument_group("running")
    g.add_argument("--workers", type=int, metavar="N", help="local cluster: workers (default: one per core)")
    g.add_argument("--scheduler", metavar="ADDRESS",
                   help="the address of a running Dask scheduler (tcp://host:8786) instead of a local cluster")
    g.add_argument("--shared-dir", action="store_true",
                   help="with --scheduler: the workers see OUT at the same path, so cases run in place")
    g.add_argument("--exe", metavar="PATH", help="the program's executable (default: $SHEARCELL, $COMPCELL or "
                                                  "$SATCELL, then build/apps/NAME/NAME, then PATH)")
    g.add_argument("--timeout", type=float, metavar="SECONDS", help="stop a case that runs longer")


def _run_kwargs(args):
    return dict(exe=args.exe, workers=args.workers, scheduler=args.scheduler, timeout=args.timeout,
                shared_dir=True if args.shared_dir else None)


def _counts(outcomes, wall):
    failed = [o for o in outcomes if o.state == "failed"]
    return (f"{len(outcomes)} case(s): {sum(o.state == 'done' for o in outcomes)} run now, "
            f"{sum(o.state == 'earlier' for o in outcomes)} from an earlier run, {len(failed)} failed; "
            f"wall time {wall:.2f} s"), failed


def _print_failures(program, failed):
    from .sweep import describe_failure
    for o in failed:
        print(f"  failed: {o.case.name}: {describe_failure(program, o)}")


# ---------------------------------------------------------------- realizations

def cmd_realizations(args):
    from .realizations import realizations
    args.seed = args.seed0
    field = field_options(args)
    r = realizations(args.program, args.deck, args.output, args.n, field, args.seed0, args.percentiles,
                     **_run_kwargs(args))
    line, failed = _counts(r["outcomes"], r["wall"])
    print(line)
    _print_failures(args.program, failed)
    if "error" in r:
        print(f"cellkit realizations: {r['error']}")
        return 1
    s = r["stats"]
    n = len(r["names"])
    print(f"{n} realization(s); per frequency: mean ± standard deviation")
    print(f"{'frequency (Hz)':>16} {'velocity (m/s)':>26} {'1/Q':>26}")
    for j, f in enumerate(r["frequency"]):
        print(f"{f:16.6g} {s['velocity']['mean'][j]:14.6g} ± {s['velocity']['std'][j]:<9.3g} "
              f"{s['inv_q']['mean'][j]:14.6g} ± {s['inv_q']['std'][j]:<9.3g}")
    for path in r["files"]:
        print(path)
    return 1 if failed else 0


def add_realizations_parser(sub):
    r = sub.add_parser(
        "realizations", help="run one deck over many random-field maps and gather the statistics",
        description="Run one program on one deck over N independent Gaussian random-field maps (seeds S, "
                    "S+1, ...), each case in OUT/seed=K, on Dask's distributed scheduler, and write the mean, "
                    "standard deviation and percentiles of the velocity and 1/Q per frequency "
                    "(OUT/summary.csv), the convergence of the mean with the number of realizations "
                    "(OUT/convergence.csv) and their figures (OUT/plots). results.csv and cases.csv carry "
                    "each map's measured fraction and correlation lengths.")
    r.add_argument("deck", help="the deck (its nx, ny and lado fix the mesh)")
    r.add_argument("--program", choices=PROGRAMS, required=True)
    r.add_argument("-o", "--output", required=True, metavar="OUT", help="the study's directory")
    r.add_argument("--n", type=int, required=True, metavar="N", help="number of realizations")
    r.add_argument("--seed", dest="seed0", type=int, default=1, metavar="S", help="first seed (default 1)")
    r.add_argument("--fraction", type=float, metavar="F", help="fraction of the elements made of material 2")
    r.add_argument("--percentiles", type=_percentiles, default=[5.0, 95.0], metavar="P,Q",
                   help="percentiles to report (default 5,95)")
    g = r.add_argument_group("random field")
    add_field_options(g)
    add_run_options(r)
    r.set_defaults(func=cmd_realizations)


def add_study_parsers(sub):
    add_realizations_parser(sub)
