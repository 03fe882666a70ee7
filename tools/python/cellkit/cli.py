"""cellkit's command line: run, deck, matnum, plot, sweep, realizations, refine, peak, viscoelastic and rev."""

import argparse
import errno
import os
import signal
import sys
import warnings

import numpy as np

from . import __version__
from . import matnum as maps
from .deck import DeckError, read_deck
from .files import DirectoryBusy
from .program_table import PROGRAM_TABLE, PROGRAMS
from .programs import add_program_options, program_args
from .field_cli import add_field_options, field_options, field_summary
from .materials_table import HEADER_DEFAULTS
from .study_cli import add_study_parsers
from .peak_cli import add_peak_parsers
from .rev_cli import add_rev_parser

LAYOUTS = ("layers", "vertical", "inclusion", "random", "field")


def _pair(text, kind):
    parts = text.replace("x", ",").split(",")
    if len(parts) != 2:
        raise argparse.ArgumentTypeError(f"{text!r}: give two numbers, A,B")
    try:
        return kind(parts[0]), kind(parts[1])
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r}: give two numbers, A,B") from None


def _add_layout_options(p):
    g = p.add_argument_group("layout options")
    g.add_argument("--whole", action="store_true",
                   help="layers: start with a whole layer of material 1 at the bottom (or left) instead of "
                        "the symmetric period with half a layer of material 1 at both ends (whole end layers "
                        "act as if twice as thick next to the sealed ends)")
    g.add_argument("--radius", type=float, metavar="R",
                   help="inclusion: radius in elements (an element whose centre is within R is inside)")
    g.add_argument("--grid", type=lambda t: _pair(t, int), default=(1, 1), metavar="KX,KY",
                   help="inclusion: a KX x KY array of inclusions, one in the centre of each cell (default 1,1)")
    g.add_argument("--centre", type=lambda t: _pair(t, float), action="append", metavar="X,Y",
                   help="inclusion: a centre in element units from the lower left corner (repeatable; "
                        "replaces --grid)")
    g.add_argument("--fraction", type=float, metavar="F", help="random: fraction of the elements made of material 2")
    g.add_argument("--patch", type=float, metavar="P", help="random: patch size, in elements across")
    g.add_argument("--seed", type=int, default=1, metavar="S", help="random, field: seed of the map (default 1)")
    add_field_options(g)


def _layout_from_args(args, kind, varied=()):
    from .sweeps import Layout
    opts = {"start": "whole" if args.whole else "half"}
    if kind == "inclusion":
        if args.radius is None and "radius" not in varied:
            raise DeckError("inclusion needs --radius R (in elements)")
        opts.update(radius=args.radius, grid=args.grid, centres=args.centre)
    if kind == "random":
        for name in ("fraction", "patch"):
            if getattr(args, name) is None and name not in varied:
                raise DeckError(f"random needs --{name}")
        opts.update(fraction=args.fraction, patch=args.patch, seed=args.seed)
    if kind == "field":
        opts.update(field_options(args, varied))
    return Layout(kind, opts)


def note(text):
    print(f"cellkit: note: {text}", file=sys.stderr)


# ---------------------------------------------------------------- matnum

def cmd_matnum(args):
    deck = read_deck(args.deck, args.program)
    program = args.program or deck.program
    if not args.program and deck.program == "shearcell":
        program_text = "shearcell or compcell"
    else:
        program_text = program
    if args.layout == "image":
        return _matnum_image(args, deck, program, program_text)
    given = [o for o, v in (("FILE", args.image), ("--labels", args.labels), ("--native", args.native),
                            ("--pixel-size", args.pixel_size)) if v]
    if given:
        raise DeckError(f"{', '.join(given)}: only for the image layout (cellkit matnum DECK image FILE)")
    if args.layout == "field" and not args.program and program == "shearcell" and deck.nx != deck.ny:
        raise DeckError("the element size of a mesh of nx != ny depends on the program "
                        "(shearcell lado/ny, compcell lado/nx): name it with --program")
    grid, notes = _layout_from_args(args, args.layout).make(deck, {})
    out = _map_path(args, deck)
    maps.write_map(out, grid)
    _report_map(args, deck, program, program_text, out, grid, notes)
    if args.layout == "field":
        print(field_summary(grid, deck.element_size(program), args))
    if args.show:
        print(maps.picture(grid))
    return 0


def _map_path(args, deck):
    """Where the map goes: -o PATH (a file, or a directory for the program's map name), else beside the deck."""
    out = args.output or os.path.dirname(os.path.abspath(args.deck))
    if out.endswith(os.sep):
        os.makedirs(out, exist_ok=True)
    return os.path.join(out, deck.map_file) if os.path.isdir(out) else out


def _report_map(args, deck, program, program_text, out, grid, notes, named=False):
    # shearcell divides lado by ny, compcell by nx: without the program named, h is known for square meshes only
    named = named or args.program or program == "satcell" or deck.nx == deck.ny
    h = deck.element_size(program) if named else None
    print(f"wrote {out} for {program_text}: " + "; ".join(maps.summary(grid, h)))
    if os.path.basename(out) != deck.map_file:
        note(f"the program reads its map from a file named {deck.map_file}")
    for n in notes:
        note(n)


def _matnum_image(args, deck, program, program_text):
    """cellkit matnum DECK image FILE: the map from a segmented picture of the sample."""
    from .files import write_atomic
    from .image import image_map, native_values
    from .runner import choose_program
    if args.image is None:
        raise DeckError("image needs the picture: cellkit matnum DECK image FILE [--labels ...]")
    if args.pixel_size is not None and not args.native:
        raise DeckError("--pixel-size sets lado for one element per pixel: it goes with --native")
    made = image_map(args.image, deck, args.labels, native=args.native)
    out = _map_path(args, deck)
    h_px, w_px = made.picture_shape
    if args.native:
        try:  # lado is a height for the shear programs, a width for compcell: which program reads the deck
            named = choose_program(deck, args.deck, args.program)
        except DeckError:
            named = None
        changes = native_values(deck, made.picture_shape, named, args.pixel_size)
        deck = deck.with_values({k: v for k, v in changes.items() if deck[k] != v})
        if named is not None:
            program, program_text = named, named
    else:
        named = None
    maps.write_map(out, made.grid)
    if args.native:  # the deck beside the map, under the deck's own name: the input deck when they share a folder
        deck_out = os.path.join(os.path.dirname(os.path.abspath(out)), os.path.basename(args.deck))
        write_atomic(deck_out, deck.text())
    _report_map(args, deck, program, program_text, out, made.grid, [], named=named is not None)
    if args.native:
        h = deck.element_size(program) if named is not None or deck.nx == deck.ny else None
        print(f"wrote {deck_out}: nx = {deck.nx}, ny = {deck.ny}, lado = {deck['lado']:g} m"
              + ("" if args.pixel_size else " (unchanged)")
              + (f": one element of {h:g} m per pixel" if h else
                 ": h = lado/ny for shearcell, lado/nx for compcell"))
    else:
        print(f"{args.image}: {w_px} x {h_px} pixels onto {deck.nx} x {deck.ny} elements by majority vote; "
              f"loss {made.loss:.2%} (the pixels whose material differs from their element's, "
              f"{round(made.loss * h_px * w_px)} of {h_px * w_px})")
    in_map = {int(m): float(c) / made.grid.size for m, c in zip(*np.unique(made.grid, return_counts=True))}
    for m in sorted(set(made.image_fractions) | set(in_map)):
        print(f"  material {m}: {made.image_fractions.get(m, 0.0):.2%} of the image, {in_map.get(m, 0.0):.2%} "
              "of the map")
    for n in made.notes:
        note(n)
    if args.show:
        print(maps.picture(made.grid))
    return 0


# ---------------------------------------------------------------- run

def cmd_run(args):
    from .runner import execute
    record, directory = execute(args.deck, args.map, args.program, args.dir, args.exe, args.timeout,
                                progress=not args.quiet,
                                options=program_args(args.threads, args.max_side, args.memory, args.solver),
                                overwrite=args.overwrite, pressure_at_peak=args.pressure_at_peak,
                                boundary=args.boundary)
    done = record["frequencies_done"]
    res = record.get("resolution") or {}
    if res.get("peak_under_resolved"):
        from .resolution import MIN_ELEMENTS
        print(f"cellkit run: warning: at the 1/Q peak ({res['peak_hz']:.4g} Hz) the mesh holds fewer than "
              f"{MIN_ELEMENTS:g} elements (h = {res['h_m']:.3g} m) per fluid-pressure diffusion length of some "
              "material: the peak is not resolved; refine the mesh (run.json's resolution gives L_d/h)",
              file=sys.stderr)
    if not record["written"]:
        print(f"{record['program']}: exit code {record['exit_code']} ({record['meaning']}); nothing written in "
              f"{directory}", file=sys.stderr)
        if record["message"]:
            print(f"cellkit run: {record['message']}", file=sys.stderr)
        return 1
    if record["interrupted"]:
        print(f"cellkit run: interrupted: {record['program']} stopped after {done} frequency(ies); "
              f"their rows and run.json are in {directory}", file=sys.stderr)
        return 130
    print(f"{record['program']}: exit code {record['exit_code']} ({record['meaning']}); {done} frequency(ies) "
          f"in {record['wall_seconds']:.2f} s; results and run.json in {directory}")
    if not record["complete"]:
        if record["message"]:
            print(f"cellkit run: {record['message']}", file=sys.stderr)
        return 1
    return 0


# ---------------------------------------------------------------- plot

def cmd_plot(args):
    from .plot import plot_run, plot_runs
    from .sweep_plot import is_sweep_dir, plot_sweep
    if len(args.dirs) > 1:
        written, notes = plot_runs(args.dirs, args.output or "plots", args.pdf)
    elif is_sweep_dir(args.dirs[0]):
        written, notes = plot_sweep(args.dirs[0], args.output, args.pdf, args.program, args.by)
    else:
        written, notes = plot_run(args.dirs[0], args.output, args.pdf, args.program, args.deck,
                                  maps=not args.no_maps)
    for n in notes:
        note(n)
    for w in written:
        print(w)
    return 0


# ---------------------------------------------------------------- sweep

def cmd_sweep(args):
    from .sweeps import SweepInterrupted, count_line, describe_failure, parse_vary, sweep
    vary = [parse_vary(v) for v in args.vary or []]
    zipped = [parse_vary(v) for v in args.zip or []]
    if not args.decks:
        raise DeckError("give at least one deck")
    if args.map and args.layout:
        raise DeckError("give either --map or --layout, not both")
    layout = _layout_from_args(args, args.layout, {n for n, _ in vary + zipped}) if args.layout else None
    stopped = None
    try:
        outcomes, rows, wall = sweep(args.program, args.decks, args.output, vary=vary, map_file=args.map,
                                     layout=layout, exe=args.exe, workers=args.workers,
                                     scheduler=args.scheduler, timeout=args.timeout,
                                     shared_dir=True if args.shared_dir else None, progress=not args.quiet,
                                     threads=args.threads, max_side=args.max_side, memory=args.memory,
                                     zipped=zipped, solver=args.solver, overwrite=args.overwrite)
    except SweepInterrupted as e:
        stopped, outcomes, rows, wall = e, e.outcomes, e.rows, e.wall
    failed = [o for o in outcomes if o.state == "failed"]
    print(count_line(outcomes, wall, stopped is not None))
    for o in failed:
        print(f"  failed: {o.case.name}: {describe_failure(args.program, o)}")
    print(f"{rows} row(s) in {os.path.join(args.output, 'results.csv')}; "
          f"every case in {os.path.join(args.output, 'cases.csv')}")
    if stopped:
        return 130
    return 1 if failed else 0


# ---------------------------------------------------------------- deck

def cmd_deck_new(args):
    from .materials_table import MaterialWarning, deck_from_table
    out = args.output or os.path.join(os.path.dirname(os.path.abspath(args.materials)), "deck")
    if os.path.isdir(out):
        out = os.path.join(out, "deck")
    program_file = os.path.join(os.path.dirname(os.path.abspath(out)), "program")
    if args.program and os.path.exists(program_file) and not args.force:
        with open(program_file, encoding="utf-8") as f:
            named = f.read().strip()
        if named.replace("_quiet", "") != args.program:
            raise DeckError(f"{program_file} names {named}, not {args.program}: give --force to replace it")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", MaterialWarning)
        deck = deck_from_table(args.materials, out=out, program=args.program, force=args.force,
                               fmin=args.fmin, fmax=args.fmax, nfreq=args.nfreq, lado=args.lado, nx=args.nx,
                               ny=args.ny)
    kind = "satcell" if deck.program == "satcell" else (args.program or "shearcell or compcell")
    nls = ", ".join(str(deck.nl(k)) for k in range(1, deck.nmat + 1))
    print(f"wrote {out} for {kind}: {deck.nmat} material(s) from {args.materials}; {deck.nx} x {deck.ny} "
          f"elements, lado = {deck['lado']:g} m, {deck['fmin']:g} .. {deck['fmax']:g} Hz ({deck['nfreq']} "
          f"frequencies); nl = {nls}")
    if args.program:
        from .files import write_atomic
        write_atomic(program_file, args.program + "\n")
        print(f"wrote {program_file}: {args.program}")
    for w in caught:
        print(f"cellkit: warning: {w.message}", file=sys.stderr)
    return 0


# ---------------------------------------------------------------- parser

def build_parser():
    p = argparse.ArgumentParser(
        prog="cellkit",
        description="Runs, decks, material maps, plots, parameter sweeps and studies for shearcell, compcell, "
                    "satcell and anisocell.")
    p.add_argument("--version", action="version", version=f"cellkit {__version__}")
    sub = p.add_subparsers(dest="command", metavar="COMMAND", required=True)

    m = sub.add_parser(
        "matnum", help="write the material map of a deck",
        description="Write the material map for a deck: matnum for shearcell and compcell, matnum_p55 for "
                    "satcell. The map takes nx, ny, nmat and the layer sizes nl(1) .. nl(nmat) from the deck. "
                    "Layouts: layers (periodic horizontal layers, by default half of layer 1 at the bottom, "
                    "layers 2 .. nmat, the other half of layer 1 at the top, repeated), vertical (the same along x), "
                    "inclusion (circular inclusions of material 2), random (random patches of material 2), "
                    "field (a seeded Gaussian random field of a given covariance and correlation length in "
                    "metres, cut to a given fraction of material 2), image (a segmented picture, PNG, TIFF "
                    "or .npy, its grey values or colours labelled as materials, resampled to nx x ny by "
                    "majority vote or one element per pixel with --native; its top row is the sample's top).")
    m.add_argument("deck", help="the deck the map is for")
    m.add_argument("layout", nargs="?", choices=LAYOUTS + ("image",), default="layers", help="default: layers")
    m.add_argument("image", nargs="?", metavar="FILE", help="image: the picture (PNG, TIFF or .npy)")
    m.add_argument("--program", choices=PROGRAMS,
                   help="the program the deck is for (default: told by the length of its material blocks)")
    m.add_argument("-o", "--output", metavar="PATH",
                   help="file or directory to write (default: the map file beside the deck)")
    m.add_argument("--show", action="store_true", help="print the map, top row first")
    _add_layout_options(m)
    g = m.add_argument_group("image options")
    g.add_argument("--labels", action="append", metavar="VALUE=M,...|FILE",
                   help="pixel values to materials: grey values (0=1,128=2), grey ranges (0-99=1), colours "
                        "(#ff0000=3 or 255,0,0=3, #rrggbbaa or R,G,B,A with transparency), or a file of such "
                        "entries ('# ' starts a comment); repeatable. Without it the image's values must be "
                        "the material numbers 1 .. nmat")
    g.add_argument("--native", action="store_true",
                   help="one element per pixel: nx, ny from the image's size, written into the deck beside "
                        "the map (its old values kept in the comments)")
    g.add_argument("--pixel-size", type=float, metavar="METRES",
                   help="with --native: the side of a pixel; lado becomes ny x METRES (shearcell, satcell: "
                        "h = lado/ny) or nx x METRES (compcell: h = lado/nx), so h is the pixel size")
    m.set_defaults(func=cmd_matnum)

    dk = sub.add_parser("deck", help="write decks",
                        description="Decks for the programs. new: a deck from a table of materials.")
    dsub = dk.add_subparsers(dest="deck_command", metavar="ACTION", required=True)
    dn = dsub.add_parser(
        "new", help="a deck from a CSV table of materials, one row per material",
        description="Write a deck from a CSV table of materials, one row per material, the unit of each "
                    "column in its header: 'km (GPa)', 'cappa (mD)', 'eta (cP)', 'ros (g/cm3)', 'phi'. Units: "
                    "GPa, MPa, kPa, Pa; mD, D, m^2; cP, mPa s, Pa s; g/cm3, kg/m3; phi and sato dimensionless "
                    "or %. An optional 'name' column labels the materials; without an 'nl' column the layers "
                    "share ny equally. The fluid columns tell the block: rof, kf, eta (shearcell, compcell) or "
                    "roo, row, ko, kw, etao, etaw, sato (satcell). Every value is written in SI with a comment "
                    "naming the table's value and unit. A value that makes no physical sense is refused with "
                    "its line and column (exit status 2); a fluid stiffer than the grains gives a warning.")
    dn.add_argument("--materials", required=True, metavar="FILE.csv", help="the table of materials")
    dn.add_argument("-o", "--output", metavar="PATH",
                    help="the deck to write (default: deck beside the table; a directory: deck in it)")
    dn.add_argument("--program", choices=PROGRAMS,
                    help="the program the deck is for: checks the columns and writes a file 'program' beside the "
                         "deck (as the shipped examples have)")
    dn.add_argument("--force", action="store_true", help="replace an existing deck (and program file)")
    for name, kind, text in (("fmin", float, "first frequency, Hz"), ("fmax", float, "last frequency, Hz"),
                             ("nfreq", int, "frequencies, evenly spaced in log10"),
                             ("lado", float, "sample size, m (shearcell, satcell: height; compcell: width)"),
                             ("nx", int, "elements along x"), ("ny", int, "elements along y")):
        dn.add_argument(f"--{name}", type=kind, metavar=name.upper(),
                        help=f"{text} (default {HEADER_DEFAULTS[name]:g})")
    dn.set_defaults(func=cmd_deck_new)

    r = sub.add_parser(
        "run", help="run one case in its own directory, with progress and a record",
        description="Run the program of a deck in DIR (default runs/NAME, NAME the deck's name, or its "
                    "folder's for a file named deck): the deck and the map are copied there, the program "
                    "writes its files there, its console output goes to stdout.txt and stderr.txt, and "
                    "run.json records the program and cellkit versions, the commit, start and end, wall and "
                    "processor time, host, every deck value with its unit, the map's digest and fractions, "
                    "h, the program options given, and the exit code with its meaning. A bar shows "
                    "frequency k of nfreq and the time left. Ctrl-C stops the program; the frequencies it "
                    "finished stay. Exit status: 0 when the program completed, 1 when it ended otherwise, "
                    "130 when interrupted, 2 for an unusable request or a DIR where another run is under way.")
    r.add_argument("deck", help="the deck")
    r.add_argument("--map", metavar="FILE", help="the material map (default: the one beside the deck)")
    r.add_argument("--dir", "-o", "--output", dest="dir", metavar="DIR",
                   help="the run directory (default: runs/NAME)")
    r.add_argument("--program", choices=PROGRAMS,
                   help="the program (default: named by a file `program` beside the deck, or by the run.json "
                        "of the run the deck lies in, or satcell for an oil/water deck)")
    r.add_argument("--exe", metavar="PATH", help="the program's executable (as for sweep)")
    r.add_argument("--timeout", type=float, metavar="SECONDS", help="stop the program after this long")
    r.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    r.add_argument("--overwrite", action="store_true",
                   help="replace the files of an earlier run in DIR (removed once the program has accepted the "
                        "deck and map); without it such a DIR is refused")
    r.add_argument("--pressure-at-peak", action="store_true",
                   help="shearcell, compcell, satcell: also keep the fluid-pressure map fluid_pressure_K of the "
                        "frequency of the largest 1/Q (the program writes every frequency's map, the others are "
                        "removed; run.json's pressure_at_peak names it)")
    r.add_argument("--boundary", choices=PROGRAM_TABLE["anisocell"].boundaries,
                   help="anisocell: the traction tests (the default), the periodic cell or the kinematic cell; "
                        "recorded in run.json's options, and the figures' references follow it")
    add_program_options(r)
    r.set_defaults(func=cmd_run)

    pl = sub.add_parser(
        "plot", help="draw the results of a run or a sweep",
        description="Draw the results a run left in DIR: velocity, 1/Q and the real and imaginary modulus "
                    "against frequency, finite elements beside the layered reference (both inverse quality "
                    "factors as 1/Q) with their relative error, and every element map (material, "
                    "parameters, fluid pressure) over the sample, one figure per process. Round-off is "
                    "drawn as zero and said so. The reference is drawn only when the map is the periodic "
                    "stack it describes; otherwise the figure says why and draws the relaxed and unrelaxed "
                    "moduli of the map's fractions. Tells which program wrote DIR from its tables. A sweep "
                    "directory (one with cases.csv) gives every case's curves on one figure coloured by a "
                    "varied value, and the peak 1/Q and its frequency against that value (sweep_curves.png, "
                    "sweep_peaks.png, peaks.csv). An anisocell run gives stiffness.png and polar.png with its "
                    "maps. Several run directories give one figure of all their curves, overlay.png.")
    pl.add_argument("dirs", nargs="+", metavar="DIR", help="the run directory (several: overlay their curves)")
    pl.add_argument("-o", "--output", metavar="DIR",
                    help="where to write the figures (default: DIR/plots; several runs: plots)")
    pl.add_argument("--pdf", action="store_true", help="write PDF files as well as PNG")
    pl.add_argument("--program", choices=PROGRAMS, help="the program whose tables to draw (default: recognised)")
    pl.add_argument("--deck", metavar="FILE",
                    help="the run's deck, for the element size (default: DIR/deck or the only DIR/*.deck)")
    pl.add_argument("--no-maps", action="store_true", help="draw the curves only")
    pl.add_argument("--by", metavar="COLUMN",
                    help="a sweep directory: the varied value that colours the curves and is the axis of the "
                         "peak figure (default: the first that differs between the cases)")
    pl.set_defaults(func=cmd_plot)

    s = sub.add_parser(
        "sweep", help="run one program over many decks or a grid of deck values",
        description="Run one program over decks and over every combination of the --vary values, each case "
                    "in a directory of its own under OUT, in parallel on Dask's distributed scheduler, and "
                    "gather the rows of every finished case into OUT/results.csv with the varied values as "
                    "columns (both inverse quality factors as 1/Q). A failed case is reported with its exit "
                    "code and message and does not stop the others. Finished cases are not run again when "
                    "the sweep is restarted, as long as their deck and map are unchanged. A bar shows the "
                    "cases running and the time left; Ctrl-C stops the running cases and gathers those "
                    "that finished (exit status 130).")
    s.add_argument("decks", nargs="*", metavar="DECK", help="the deck(s) to run")
    s.add_argument("--program", choices=PROGRAMS, required=True)
    s.add_argument("-o", "--output", required=True, metavar="OUT", help="the sweep's directory")
    s.add_argument("--vary", action="append", metavar="NAME=VALUES",
                   help="a deck value (sato(2), cappa(1), fmax, ...) or, with --layout, a layout option "
                        "(seed, fraction, patch, radius, length, nu), with VALUES a,b,c or start:stop:n or "
                        "log:start:stop:n; repeat for a grid")
    s.add_argument("--zip", action="append", metavar="NAME=VALUES",
                   help="a value varied together with the other --zip values (all with as many values), "
                        "as one more axis of the --vary grid: e.g. --zip nx=10,20 --zip ny=10,20 "
                        "--zip 'nl(1)=5,10'")
    s.add_argument("--map", metavar="FILE", help="the material map of every case (default: the map beside each deck)")
    s.add_argument("--layout", choices=LAYOUTS, help="make each case's map from its own deck, as cellkit matnum does")
    s.add_argument("--workers", type=int, metavar="N", help="local cluster: workers (default: one per core)")
    s.add_argument("--scheduler", metavar="ADDRESS",
                   help="the address of a running Dask scheduler (tcp://host:8786) instead of a local cluster")
    s.add_argument("--shared-dir", action="store_true",
                   help="with --scheduler: the workers see OUT at the same path, so cases run in place "
                        "(otherwise each runs in a scratch directory and its files come back)")
    s.add_argument("--exe", metavar="PATH", help="the program's executable (default: $SHEARCELL, $COMPCELL or "
                                                  "$SATCELL or $ANISOCELL, then build/apps/NAME/NAME, then PATH)")
    s.add_argument("--timeout", type=float, metavar="SECONDS", help="stop a case that runs longer")
    s.add_argument("--overwrite", action="store_true",
                   help="replace the sweep OUT holds when its study.json names other decks, values or maps (its "
                        "cases, results.csv and cases.csv are removed first); without it such an OUT is refused")
    s.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    _add_layout_options(s)
    add_program_options(s, cases=True)
    s.set_defaults(func=cmd_sweep)
    add_study_parsers(sub, _add_layout_options, _layout_from_args, LAYOUTS)
    add_peak_parsers(sub)
    add_rev_parser(sub)
    return p


def _as_interrupt(signum, frame):
    raise KeyboardInterrupt(signal.Signals(signum).name)


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    # a stop from the system or a closed terminal ends the run as Ctrl-C does: the program is stopped
    # and the rows it finished are kept and recorded
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _as_interrupt)
    try:
        return args.func(args)
    except KeyboardInterrupt:
        print(f"cellkit {args.command}: interrupted", file=sys.stderr)
        return 130
    except (DeckError, DirectoryBusy) as e:
        print(f"cellkit {args.command}: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        where = e.filename
        if where is None and e.errno in (errno.ENOSPC, errno.EPIPE, errno.EIO, errno.EFBIG):
            where = "standard output"  # the console itself cannot be written
            sys.stdout = open(os.devnull, "w")  # nor at exit
        print(f"cellkit {args.command}: {where or ''}: {e.strerror}", file=sys.stderr)
        return 2
