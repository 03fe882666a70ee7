"""The command line of the representative-volume study: cellkit rev."""

import argparse

from .field_cli import add_field_options
from .study_cli import _interrupted, _report_cases, _run_kwargs, _sizes, add_run_options


def _counts(text):
    try:
        values = [int(v) for v in text.split(",") if v.strip()]
    except ValueError:
        values = []
    if not values or min(values) < 1:
        raise argparse.ArgumentTypeError(f"{text!r}: give a count of seeds, or one a size, as 4 or 8,4,2")
    return values


def _names(text):
    return [v.strip() for v in text.split(",") if v.strip()]


def _pm(mean, std):
    return f"{mean:.5g}" + ("" if std != std else f" ± {std:.2g}")


def cmd_rev(args):
    from .deck import DeckError
    from .rev_study import rev
    from .sweeps import SweepInterrupted
    if args.fraction is None or args.length is None:
        raise DeckError("give --fraction F (of material 2) and --length A[,AY] (correlation length in metres)")
    field = dict(fraction=args.fraction, lengths=args.length, covariance=args.covariance, nu=args.nu)
    try:
        r = rev(args.deck, args.output, args.sizes, field, args.seeds, args.boundaries, args.seed0,
                args.frequency, args.angle, **_run_kwargs(args))
    except SweepInterrupted as stop:
        return _interrupted("anisocell", stop)
    status = _report_cases("rev", "anisocell", r)
    if "error" in r:
        return status
    at = r["plotted"]
    print(f"at {r['frequency'][at]:.6g} Hz: Re p11, Re p33, Re p55 (GPa) and qP 1/Q at {r['angle']:g}°, "
          "mean ± standard deviation over the seeds")
    print(f"{'n':>5} {'side (m)':>10} {'seeds':>5} {'boundary':>10} {'Re p11':>16} {'Re p33':>16} {'Re p55':>16} "
          f"{'qP 1/Q':>18}")
    for (b, n), s in r["stats"].items():
        cells = [_pm(s[k]["mean"][at] * 1e-9, s[k]["std"][at] * 1e-9) for k in ("re_p11_pa", "re_p33_pa",
                                                                                 "re_p55_pa")]
        cells.append(_pm(s["qp_inv_q"]["mean"][at], s["qp_inv_q"]["std"][at]))
        print(f"{n:>5} {s['side_m']:>10.4g} {s['seeds']:>5} {b:>10} " + " ".join(f"{c:>16}" for c in cells[:3])
              + f" {cells[3]:>18}")
    for upper, lower in r["pairs"]:
        key = f"{upper}_minus_{lower}"
        for end in ("first", "last"):
            rows = [row for row in r["bounds"] if row["end"] == end]
            worst = min((row[key] for row in rows if row[key] == row[key]), default=float("nan"))
            print(f"smallest eigenvalue of Re C {upper} - Re C {lower} over the largest of Re C {lower}, "
                  f"{end} frequency, over every size and seed: {worst:.3g}")
    for path in r["files"]:
        print(path)
    return status


def add_rev_parser(sub):
    r = sub.add_parser(
        "rev", help="anisocell's boundary modes on random samples of growing size (representative volume)",
        description="Run anisocell on random-field samples of growing size at the deck's element size and "
                    "aspect ratio and one correlation length, several seeds a size, in each boundary mode "
                    "(traction tests, periodic cell, kinematic cell: --boundary), each case in "
                    "OUT/n=N,seed=S,boundary=B, on "
                    "Dask's distributed scheduler. Writes every sample's stiffness and waves "
                    "(OUT/rev_seeds.csv), their statistics over the seeds per mode, size and frequency "
                    "(OUT/rev.csv), the ordering of the modes' real stiffness at the ends of the band "
                    "(OUT/rev_bounds.csv) and the figure at one frequency (OUT/plots/rev.png).")
    r.add_argument("deck", help="the anisocell deck: its element size lado/nx and aspect ratio nx:ny stay, its "
                                "materials 1 and 2 make the random medium")
    r.add_argument("-o", "--output", required=True, metavar="OUT", help="the study's directory")
    r.add_argument("--sizes", type=_sizes, required=True, metavar="N,N,...",
                   help="the samples' elements along x (ny scales with them; lado = N h)")
    r.add_argument("--seeds", type=_counts, default=[3], metavar="K[,K,...]",
                   help="seeds a size: one count, or one a size (default 3)")
    r.add_argument("--seed", dest="seed0", type=int, default=1, metavar="S", help="first seed (default 1)")
    r.add_argument("--fraction", type=float, metavar="F", help="fraction of the elements made of material 2")
    r.add_argument("--boundaries", type=_names, default=None, metavar="B,B,...",
                   help="boundary modes (default traction,periodic,kinematic)")
    r.add_argument("--frequency", type=float, metavar="HZ",
                   help="the frequency of the figure and the printed table: the solved one nearest in log f "
                        "(default: the middle of the band)")
    r.add_argument("--angle", type=float, default=45.0, metavar="DEG",
                   help="the angle from the vertical of the waves' velocity and 1/Q (default 45)")
    g = r.add_argument_group("random field")
    add_field_options(g)
    add_run_options(r)
    r.set_defaults(func=cmd_rev)
