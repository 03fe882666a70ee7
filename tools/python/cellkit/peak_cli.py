"""The command lines of the frequency response as a model: cellkit peak and cellkit viscoelastic."""

from .deck import DeckError
from .program_table import PROGRAMS
from .programs import add_program_options, program_args
from .response import SOURCES, WAVES

QUANTITIES = ("p11", "p13", "p33", "p15", "p35", "p55") + WAVES


def _add_quantity_options(p):
    p.add_argument("--quantity", choices=QUANTITIES,
                   help="the modulus (default: the program's own, p55 or p33); anisocell: a stiffness entry, or "
                        "the qp or qsv wave at --angle")
    p.add_argument("--angle", type=float, metavar="DEG", help="qp, qsv: the angle from the vertical (0, 5, .., 90)")
    p.add_argument("--source", choices=SOURCES, default="fe",
                   help="fe: finite elements (default); an: the layered closed form")


def cmd_peak(args):
    from .peak_search import describe, peak
    from .runner import default_dir
    r = peak(args.deck, args.dir or f"{default_dir(args.deck)}-peak", program=args.program, map=args.map,
             quantity=args.quantity, angle=args.angle, source=args.source, tolerance=args.tolerance,
             coarse=args.coarse, max_solves=args.max_solves, exe=args.exe, timeout=args.timeout,
             progress=False, options=program_args(args.threads, args.max_side, args.memory, args.solver))
    print("\n".join(describe(r)))
    return 0 if r.converged or r.edge else 1


def _band(text):
    import argparse
    try:
        lo, hi = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r}: give FMIN,FMAX in Hz") from None
    if not 0 < lo < hi:
        raise argparse.ArgumentTypeError(f"{text!r}: give 0 < FMIN < FMAX")
    return lo, hi


def cmd_viscoelastic(args):
    from .viscoelastic_fit import default_stem, describe, viscoelastic
    if (args.mechanisms is None) == (args.tolerance is None):
        raise DeckError("give --mechanisms N or --tolerance T, one of them")
    stem = args.output or default_stem(args.run)
    fits = viscoelastic(args.run, args.mechanisms, args.tolerance, args.quantity or [None], args.angle or [],
                        args.source, args.band, args.program, args.reference, stem)
    for ft in fits:
        print("\n".join(describe(ft)))
    print(f"wrote {stem}.json, {stem}.csv and {stem}.png")
    return 0


def add_peak_parsers(sub):
    p = sub.add_parser(
        "peak", help="find the 1/Q peak of a deck's band with few frequencies solved",
        description="Solve a coarse log grid over the deck's band (fmin .. fmax), then refine around the largest "
                    "1/Q by parabolas in log f, two frequencies a round, until two successive estimates agree "
                    "within the tolerance in frequency and in 1/Q; then the steepest dispersion alike. DIR gets every program table with the rows "
                    "of every solved frequency in ascending order, and peak.json; the runs are in DIR/solves. "
                    "Exit status 0 when converged or the peak lies at an end of the band, 1 when the budget "
                    "ran out.")
    p.add_argument("deck")
    p.add_argument("--map", metavar="FILE", help="the material map (default: the one beside the deck)")
    p.add_argument("--dir", "-o", metavar="DIR", help="the directory written (default runs/NAME-peak, NAME as for cellkit run)")
    p.add_argument("--program", choices=PROGRAMS, help="the program (default: as cellkit run chooses)")
    p.add_argument("--exe", metavar="PATH", help="the program's executable")
    p.add_argument("--timeout", type=float, metavar="SECONDS", help="stop a run that takes longer")
    p.add_argument("--tolerance", type=float, default=1e-3, help="relative, in frequency and in 1/Q (default 1e-3)")
    p.add_argument("--coarse", type=int, default=9, metavar="N", help="frequencies of the coarse grid (default 9)")
    p.add_argument("--max-solves", type=int, default=40, metavar="N", help="the most frequencies solved (default 40)")
    _add_quantity_options(p)
    add_program_options(p)
    p.set_defaults(func=cmd_peak)

    v = sub.add_parser(
        "viscoelastic", help="fit relaxation mechanisms to a run's complex modulus",
        description="Fit M(f) = M_U - sum_l dM_l / (1 + i f / f_l), every weight dM_l >= 0, to the complex "
                    "modulus of a run by least squares in log frequency; write OUT.json, OUT.csv (a row per "
                    "mechanism) and OUT.png (the fit over the data with its error). Refused: data with a "
                    "negative 1/Q, fewer frequencies than 2N + 1.")
    v.add_argument("run", help="the run directory")
    v.add_argument("--mechanisms", type=int, metavar="N", help="the number of mechanisms")
    v.add_argument("--tolerance", type=float, metavar="T",
                   help="instead of N: the smallest N whose modulus error and 1/Q error (over the peak 1/Q) are "
                        "at most T")
    v.add_argument("--quantity", choices=QUANTITIES, action="append",
                   help="the modulus (default: the program's own); anisocell: entries, qp or qsv (repeatable)")
    v.add_argument("--angle", type=float, action="append", metavar="DEG",
                   help="qp, qsv: an angle from the vertical (repeatable)")
    v.add_argument("--source", choices=SOURCES, default="fe", help="fe (default) or an, the layered closed form")
    v.add_argument("--band", type=_band, metavar="FMIN,FMAX", help="fit the frequencies within this band only")
    v.add_argument("--reference", type=float, metavar="HZ",
                   help="the reference frequency whose modulus is reported (default: the band's geometric centre)")
    v.add_argument("--program", choices=PROGRAMS, help="the program whose tables to read")
    v.add_argument("-o", "--output", metavar="STEM",
                   help="files STEM.json, STEM.csv, STEM.png (default RUN/viscoelastic)")
    v.set_defaults(func=cmd_viscoelastic)
