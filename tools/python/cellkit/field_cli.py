"""Command-line options of the `field` layout (Gaussian random fields), shared by matnum, sweep,
realizations and refine."""

from .deck import DeckError
from .random_field import COVARIANCES, measured_fraction, measured_lengths


def _lengths(text):
    parts = [p for p in text.replace("x", ",").split(",") if p.strip()]
    try:
        values = [float(p) for p in parts]
    except ValueError:
        values = []
    if len(values) not in (1, 2):
        import argparse
        raise argparse.ArgumentTypeError(f"{text!r}: give one length, or two (along x, along y), in metres")
    return (values[0], values[-1])


def add_field_options(g):
    g.add_argument("--covariance", choices=COVARIANCES, default="exponential",
                   help="field: covariance of the Gaussian field (default exponential)")
    g.add_argument("--length", type=_lengths, metavar="A[,AY]",
                   help="field: correlation length in metres, or lengths along x and y")
    g.add_argument("--nu", type=float, default=0.5, metavar="NU",
                   help="field, vonkarman: the exponent nu (default 0.5, the exponential)")


def field_options(args, varied=()):
    """The `field` layout's options from the command line; fraction and length are required unless varied."""
    if args.fraction is None and "fraction" not in varied:
        raise DeckError("field needs --fraction F (of material 2)")
    if args.length is None and "length" not in varied:
        raise DeckError("field needs --length A[,AY] (correlation length in metres)")
    return dict(fraction=args.fraction, lengths=args.length, covariance=args.covariance, nu=args.nu,
                seed=args.seed, program=args.program)


def field_summary(grid, h, args):
    """One line: the map's own fraction of material 2 and correlation lengths, beside the requested ones."""
    lx, ly = measured_lengths(grid, h, args.covariance, args.nu)
    return (f"measured: fraction of material 2 {measured_fraction(grid):.4f} (asked {args.fraction:g}); "
            f"correlation length along x {lx:.4g} m, along y {ly:.4g} m "
            f"(asked {args.length[0]:g} m, {args.length[1]:g} m)")
