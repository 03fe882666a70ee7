"""The command lines of the studies: cellkit realizations and cellkit refine."""

from .program_table import PROGRAMS
from .field_cli import add_field_options, field_options
from .programs import add_program_options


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
                                                  "$SATCELL or $ANISOCELL, then build/apps/NAME/NAME, then PATH)")
    g.add_argument("--timeout", type=float, metavar="SECONDS", help="stop a case that runs longer")
    g.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    g.add_argument("--overwrite", action="store_true",
                   help="replace the study OUT holds when its study.json names other parameters (its cases, "
                        "results.csv and cases.csv are removed first); without it such an OUT is refused")
    add_program_options(p, cases=True)


def _run_kwargs(args):
    return dict(exe=args.exe, workers=args.workers, scheduler=args.scheduler, timeout=args.timeout,
                shared_dir=True if args.shared_dir else None, progress=not args.quiet, threads=args.threads,
                max_side=args.max_side, memory=args.memory, solver=args.solver, overwrite=args.overwrite)


def _interrupted(program, stop):
    """What an interrupted study prints: its finished cases are gathered, the rest is not computed."""
    from .sweeps import count_line, describe_failure
    print(count_line(stop.outcomes, stop.wall, True))
    for o in stop.outcomes:
        if o.state == "failed":
            print(f"  failed: {o.case.name}: {describe_failure(program, o)}")
    print("interrupted: the finished cases are in results.csv and cases.csv; the study's own tables are not "
          "written")
    return 130


def _report_cases(command, program, r):
    """Print the count of cases and every failure; returns the exit status so far (1 when the study is void)."""
    from .sweeps import count_line, describe_failure
    for n in r.get("notes", ()):
        print(f"cellkit: note: {n}")
    failed = [o for o in r["outcomes"] if o.state == "failed"]
    print(count_line(r["outcomes"], r["wall"]))
    for o in failed:
        print(f"  failed: {o.case.name}: {describe_failure(program, o)}")
    if "error" in r:
        print(f"cellkit {command}: {r['error']}")
        return 1
    return 1 if failed else 0


# ---------------------------------------------------------------- realizations

def cmd_realizations(args):
    from .realization_study import realizations
    from .sweeps import SweepInterrupted
    args.seed = args.seed0
    field = field_options(args)
    try:
        r = realizations(args.program, args.deck, args.output, args.n, field, args.seed0, args.percentiles,
                         **_run_kwargs(args))
    except SweepInterrupted as stop:
        return _interrupted(args.program, stop)
    status = _report_cases("realizations", args.program, r)
    if "error" in r:
        return status
    s = r["stats"]
    n = len(r["names"])
    print(f"{n} realization(s); per frequency: mean ± standard deviation")
    print(f"{'frequency (Hz)':>16} {'velocity (m/s)':>26} {'1/Q':>26}")
    for j, f in enumerate(r["frequency"]):
        print(f"{f:16.6g} {s['velocity']['mean'][j]:14.6g} ± {s['velocity']['std'][j]:<9.3g} "
              f"{s['inv_q']['mean'][j]:14.6g} ± {s['inv_q']['std'][j]:<9.3g}")
    import numpy as np
    peaks = [p for p in r["peaks"] if not p.zero]
    if peaks:
        q = np.array([p.inv_q for p in peaks])
        fr = np.array([p.frequency_hz for p in peaks])
        ends = sum(p.at_end for p in peaks)
        sd = (lambda v: f" ± {v.std(ddof=1):.3g}") if len(peaks) > 1 else (lambda v: "")
        print(f"peak 1/Q (interpolated in log f): {q.mean():.6g}{sd(q)}, at {fr.mean():.6g}{sd(fr)} Hz"
              + (f"; {ends} of {len(peaks)} at an end of the range (bounds, not peaks)" if ends else ""))
    if len(peaks) < len(r["peaks"]):
        print(f"1/Q = 0 within round-off in {len(r['peaks']) - len(peaks)} realization(s): no peak")
    for path in r["files"]:
        print(path)
    return status


def _study_parser(sub, name, summary, description, deck_help):
    """A study's parser with what every study takes: the deck, the program and the output directory."""
    r = sub.add_parser(name, help=summary, description=description)
    r.add_argument("deck", help=deck_help)
    r.add_argument("--program", choices=PROGRAMS, required=True)
    r.add_argument("-o", "--output", required=True, metavar="OUT", help="the study's directory")
    return r


def add_realizations_parser(sub):
    r = _study_parser(
        sub, 
        "realizations", "run one deck over many random-field maps and gather the statistics",
        "Run one program on one deck over N independent Gaussian random-field maps (seeds S, "
                    "S+1, ...), each case in OUT/seed=K, on Dask's distributed scheduler, and write the mean, "
                    "standard deviation and percentiles of the velocity and 1/Q per frequency "
                    "(OUT/summary.csv), the convergence of the mean with the number of realizations "
                    "(OUT/convergence.csv) and their figures (OUT/plots). results.csv and cases.csv carry "
                    "each map's measured fraction and correlation lengths.",
        "the deck (its nx, ny and lado fix the mesh)")
    r.add_argument("--n", type=int, required=True, metavar="N", help="number of realizations")
    r.add_argument("--seed", dest="seed0", type=int, default=1, metavar="S", help="first seed (default 1)")
    r.add_argument("--fraction", type=float, metavar="F", help="fraction of the elements made of material 2")
    r.add_argument("--percentiles", type=_percentiles, default=[5.0, 95.0], metavar="P,Q",
                   help="percentiles to report (default 5,95)")
    g = r.add_argument_group("random field")
    add_field_options(g)
    add_run_options(r)
    r.set_defaults(func=cmd_realizations)


# ---------------------------------------------------------------- refine

def _sizes(text):
    try:
        values = [int(v) for v in text.split(",") if v.strip()]
    except ValueError:
        values = []
    if len(values) < 2 or min(values) < 1:
        import argparse
        raise argparse.ArgumentTypeError(f"{text!r}: give two or more sizes in elements, as 10,20,40")
    return values


def _pct(x):
    return "" if x != x else f"{100.0 * x:.3g}"


def _order(x):
    return "" if x != x else f"{x:.2f}"


def _far(p):
    from .refine_study import EXPECTED_ORDER, ORDER_TOLERANCE
    return p == p and abs(p - EXPECTED_ORDER) > ORDER_TOLERANCE


def _flagged(p):
    """An order as printed, marked * when it lies outside the asymptotic range."""
    return _order(p) + ("*" if _far(p) else " ")


def cmd_refine(args, layout_from_args):
    from .refine_study import EXPECTED_ORDER, ORDER_TOLERANCE, refine
    from .sweeps import SweepInterrupted
    layout = layout_from_args(args, args.layout) if args.layout else None
    try:
        r = refine(args.program, args.deck, args.output, args.sizes, layout, **_run_kwargs(args))
    except SweepInterrupted as stop:
        return _interrupted(args.program, stop)
    status = _report_cases("refine", args.program, r)
    if "error" in r:
        return status
    # the layered reference is the limit of the meshes only for horizontal layers in symmetric periods
    layered = layout is None or (layout.kind == "layers" and layout.options.get("start") != "whole")
    print("largest difference over the frequencies, in % of the peak (1/Q) or of the largest velocity;")
    print("order: observed order of convergence (Richardson: three meshes; reference: two meshes)")
    if not layered:
        print("the layered reference is not the limit of this medium: its columns are in refine.csv only")
    head = ["n", "h (mm)", "1/Q to finest", "v to finest", "Richardson 1/Q", "Richardson v"]
    if layered:
        head += ["1/Q to reference", "order", "v to reference", "order"]
    print(" ".join(f"{t:>17}" for t in head))
    for row in r["rows"]:
        cells = [str(row["n"]), f"{row['h'] * 1e3:.3g}", _pct(row["inv_q_to_finest"]), _pct(row["velocity_to_finest"]),
                 _order(row["inv_q_richardson_order"]), _order(row["velocity_richardson_order"])]
        if layered:
            cells += [_pct(row["inv_q_to_reference"]), _order(row["inv_q_reference_order"]),
                      _pct(row["velocity_to_reference"]), _order(row["velocity_reference_order"])]
        print(" ".join(f"{t:>17}" for t in cells))
    if r["caveats"]:
        print("caveat: not yet in the asymptotic range of the second-order elements (observed orders far from 2 "
              "or changing from mesh to mesh), so these differences are no error estimate:")
        for c in r["caveats"]:
            print(f"  {c}")
    sizes = r["sizes"]
    if len(sizes) >= 3:
        print(f"per frequency: difference to the finest mesh (n = {sizes[-1]}) and the Richardson order of "
              f"n = {', '.join(map(str, sizes[-3:]))}")
        print(f"{'frequency (Hz)':>16}" + "".join(f"{'1/Q n=' + str(s):>16}" for s in sizes[:-1])
              + f"{'order 1/Q':>12}{'order v':>12}")
        for pf in r["per_freq"]:
            print(f"{pf['frequency_hz']:16.6g}" + "".join(f"{pf[f'inv_q_n{s}_minus_finest']:16.4e}"
                                                          for s in sizes[:-1])
                  + f"{_flagged(pf['inv_q_order']):>12}{_flagged(pf['velocity_order']):>12}")
        if any(_far(pf[k]) for pf in r["per_freq"] for k in ("inv_q_order", "velocity_order")):
            print(f"  *: an order more than {ORDER_TOLERANCE:g} from {EXPECTED_ORDER:g}, outside the asymptotic range")
    for path in r["files"]:
        print(path)
    return status


def add_refine_parser(sub, add_layout_options, layout_from_args, layouts):
    r = _study_parser(
        sub, "refine", "run one sample on meshes of several sizes and report the convergence",
        "Run one program on one deck at several mesh sizes that keep the physical sample: nx, ny "
                    "and the layer thicknesses nl (and an inclusion's radius and centres, random patches' "
                    "size) scale with the size; lado and a random field's correlation length in metres stay. "
                    "Reports per frequency the difference to the finest mesh and the observed order of "
                    "convergence (Richardson), the error against the layered reference and its order, in "
                    "OUT/refine.csv, OUT/refine_frequencies.csv and OUT/plots/refine.png.",
        "the deck of the sample")
    r.add_argument("--sizes", type=_sizes, required=True, metavar="N,N,...",
                   help="elements along the side that fixes h (ny; compcell: nx)")
    r.add_argument("--layout", choices=layouts,
                   help="the map of every size (default layers, as cellkit matnum makes it)")
    add_layout_options(r)
    add_run_options(r)
    r.set_defaults(func=lambda args: cmd_refine(args, layout_from_args))


def add_study_parsers(sub, add_layout_options, layout_from_args, layouts):
    add_realizations_parser(sub)
    add_refine_parser(sub, add_layout_options, layout_from_args, layouts)
