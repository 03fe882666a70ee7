"""What a run leaves in its directory: result tables and per-element maps.

Result tables hold one row per frequency, every number right-aligned in a
field of 32 characters (32 asterisks when it does not fit; NaN, Infinity,
-Infinity as they come). Map files hold one line `i j value` per element.
"""

import math
import os
from dataclasses import dataclass, field

import numpy as np

from .deck import PROGRAMS, DeckError, read_deck
from .matnum import read_map

FIELD = 32


@dataclass(frozen=True)
class TableSet:
    """The three comparison tables of a program (each with a header line)."""
    velocity: str   # frequency, velocity FE, velocity analytic (m/s)
    inv_q: str      # frequency, 1/Q FE, 1000/Q analytic
    modulus: str    # frequency, Re FE, Re analytic, Im FE, Im analytic (Pa)
    modulus_name: str
    wave: str


TABLES = {
    "shearcell": TableSet("Vs55.freq", "inv_Qs55.freq", "p55.freq", "p55", "shear"),
    "compcell": TableSet("vp33.freq", "inv_qp33.freq", "p33.freq", "p33", "compressional"),
    "satcell": TableSet("vp55.freq", "q55.freq", "p55.freq", "p55", "shear"),
}


@dataclass(frozen=True)
class MapKind:
    file: str
    title: str
    unit: str
    scale: float = 1.0   # value on disk times scale gives the value in `unit`


def _parameter_maps(modulus_unit_on_disk, last_name):
    to_gpa = 1.0 if modulus_unit_on_disk == "GPa" else 1e-9
    return (
        MapKind("kav_global_gnu", "Biot modulus M", "GPa", to_gpa),
        MapKind("lambda_global_gnu", "undrained Lamé parameter λ", "GPa", to_gpa),
        MapKind("mu_global_gnu", "shear modulus μ", "GPa", to_gpa),
        MapKind("alpha_global_gnu", "Biot coefficient α", ""),
        MapKind("alpha_kav_global_gnu", "α·M", "GPa", to_gpa),
        MapKind("rho_bulk_global_gnu", "bulk density", "kg/m³"),
        MapKind("rho_f_global_gnu", "fluid density", "kg/m³"),
        MapKind("g_global_gnu", "tortuosity·ρf/φ", "kg/m³"),
        MapKind(last_name, "viscosity over permeability η/κ", "Pa s/m²"),
    )


PARAMETER_MAPS = {
    "shearcell": _parameter_maps("Pa", "viscosity_over_perm_global_gnu"),
    "compcell": _parameter_maps("Pa", "viscosity_over_perm_global_gnu"),
    "satcell": _parameter_maps("GPa", "b_global_gnu"),
}


def parse_table_line(line):
    """The numbers of one row; NaN for a field of asterisks (a number too wide for it)."""
    line = line.rstrip("\r\n")
    if line and len(line) % FIELD == 0:
        cells = [line[k:k + FIELD] for k in range(0, len(line), FIELD)]
    else:
        cells = line.split()
    out = []
    for c in cells:
        c = c.strip()
        out.append(math.nan if c.startswith("*") else float(c))
    return out


def read_table(path):
    """(header line or None, array of shape (rows, columns)); zero rows gives shape (0, 0)."""
    header = None
    rows = []
    with open(path, encoding="ascii", errors="replace") as f:
        for n, line in enumerate(f):
            if not line.strip():
                continue
            if n == 0 and line.lstrip().startswith("Frequency"):
                header = line.rstrip("\r\n")
                continue
            rows.append(parse_table_line(line))
    if not rows:
        return header, np.zeros((0, 0))
    width = min(len(r) for r in rows)
    return header, np.array([r[:width] for r in rows], dtype=float)


def read_element_map(path, shift=0):
    """A map file as a dict (i, j) -> value; shift is added to both indices."""
    out = {}
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) != 3:
                continue  # satcell's map copy also holds one frequency row per frequency
            try:
                i, j = int(parts[0]), int(parts[1])
            except ValueError:
                continue
            out[(i + shift, j + shift)] = float(parts[2])
    return out


def to_grid(values, nx, ny):
    """An array of shape (ny, nx), [j - 1, i - 1] = value of element (i, j); NaN where absent."""
    grid = np.full((ny, nx), np.nan)
    for (i, j), v in values.items():
        if 1 <= i <= nx and 1 <= j <= ny:
            grid[j - 1, i - 1] = v
    return grid


@dataclass
class Curves:
    """The comparison tables of one run, both inverse quality factors as 1/Q."""
    frequency: np.ndarray
    velocity_fe: np.ndarray
    velocity_an: np.ndarray
    inv_q_fe: np.ndarray
    inv_q_an: np.ndarray     # the table's 1000/Q divided by 1000
    re_fe: np.ndarray
    re_an: np.ndarray
    im_fe: np.ndarray
    im_an: np.ndarray

    def __len__(self):
        return len(self.frequency)


def curve_columns(program):
    """The names of the curve columns (read_run, results.csv), each with its unit in the name,
    finite elements (fe) beside the layered reference (an), both inverse quality factors as 1/Q."""
    mod = TABLES[program].modulus_name
    return ["frequency_hz", "velocity_fe_m_s", "velocity_an_m_s", "inv_q_fe", "inv_q_an",
            f"re_{mod}_fe_pa", f"re_{mod}_an_pa", f"im_{mod}_fe_pa", f"im_{mod}_an_pa"]


def curve_arrays(curves):
    """The arrays of a Curves in the order of curve_columns."""
    return [curves.frequency, curves.velocity_fe, curves.velocity_an, curves.inv_q_fe, curves.inv_q_an,
            curves.re_fe, curves.re_an, curves.im_fe, curves.im_an]


def column_units(program):
    """{column: unit} of curve_columns."""
    units = ["Hz", "m/s", "m/s", "1", "1", "Pa", "Pa", "Pa", "Pa"]
    return dict(zip(curve_columns(program), units))


def table_rows(path):
    """The number of rows a result table holds so far (its header not counted)."""
    try:
        with open(path, "rb") as f:
            lines = [ln for ln in f.read().split(b"\n") if ln.strip()]
    except OSError:
        return 0
    return len(lines) - (1 if lines and lines[0].lstrip().startswith(b"Frequency") else 0)


@dataclass
class Run:
    directory: str
    program: str
    h: float = None          # element size, m, when the deck is known
    deck_path: str = None
    notes: list = field(default_factory=list)

    @property
    def tables(self):
        return TABLES[self.program]

    def path(self, name):
        return os.path.join(self.directory, name)

    def curves(self):
        t = self.tables
        _, v = read_table(self.path(t.velocity))
        _, q = read_table(self.path(t.inv_q))
        _, p = read_table(self.path(t.modulus))
        n = min(len(v), len(q), len(p))
        if n == 0:
            empty = np.zeros(0)
            return Curves(*([empty] * 9))
        v, q, p = v[:n], q[:n], p[:n]
        return Curves(frequency=v[:, 0], velocity_fe=v[:, 1], velocity_an=v[:, 2],
                      inv_q_fe=q[:, 1], inv_q_an=q[:, 2] / 1000.0,
                      re_fe=p[:, 1], re_an=p[:, 2], im_fe=p[:, 3], im_an=p[:, 4])

    def parameter_maps(self, only=None):
        """The parameter maps present (those named in only, when given), values in the units of
        their MapKind."""
        out = []
        for kind in PARAMETER_MAPS[self.program]:
            if only is not None and kind.file not in only:
                continue
            p = self.path(kind.file)
            if os.path.exists(p):
                values = {k: v * kind.scale for k, v in read_element_map(p).items()}
                out.append(ElementMap(kind.file, kind.title, kind.unit, values))
        return [m for m in out if m.values]

    def pressure_maps(self, only=None):
        """The fluid-pressure maps present (those named in only, when given), each with the
        frequency it belongs to."""
        out = []
        freqs = self.curves().frequency
        if self.program == "compcell":
            for k in range(1, 11):
                name = f"fort.{49 + k}"
                if (only is None or name in only) and os.path.exists(self.path(name)):
                    f = freqs[k - 1] if k <= len(freqs) else None
                    out.append(ElementMap(name, "fluid pressure |p|", "Pa", read_element_map(self.path(name)), f))
        elif self.program == "satcell":
            f = freqs[0] if len(freqs) else None
            name = "fluid_pressure_eff_fluid"
            if (only is None or name in only) and os.path.exists(self.path(name)):
                out.append(ElementMap(name, "fluid pressure |p|", "Pa", read_element_map(self.path(name)), f))
            name = "mod_grad_pressure_1_phase_1rst_freq"
            if (only is None or name in only) and os.path.exists(self.path(name)):
                # the file numbers the interior elements from (1, 1): element (i, j) is on line (i - 1, j - 1)
                out.append(ElementMap(name, "|grad Re p|", "Pa/m", read_element_map(self.path(name), shift=1), f))
        return [m for m in out if m.values]

    def material_map(self, nx, ny):
        """The material map the run read, when it lies in the directory."""
        if self.program == "satcell":
            p = self.path("matnum_p55_gnu")
            if os.path.exists(p):
                return ElementMap("matnum_p55_gnu", "material", "", read_element_map(p), discrete=True)
            return None
        p = self.path("matnum")
        if not os.path.exists(p):
            return None
        try:
            grid = read_map(p, nx, ny)
        except DeckError as e:
            self.notes.append(f"matnum not drawn: {e}")
            return None
        values = {(i + 1, j + 1): float(grid[j, i]) for j in range(ny) for i in range(nx)}
        return ElementMap("matnum", "material", "", values, discrete=True)

    def mesh(self):
        """(nx, ny) from the maps of the run."""
        for m in self.parameter_maps():
            return max(i for i, _ in m.values), max(j for _, j in m.values)
        raise DeckError(f"{self.directory}: no parameter map from which to read the mesh")


@dataclass
class ElementMap:
    file: str
    title: str
    unit: str
    values: dict             # (i, j) -> value in `unit`
    frequency: float = None  # the frequency of a pressure map
    discrete: bool = False   # material numbers


def recognise(directory, program=None):
    """Which program wrote the tables in a directory.

    Each program has a velocity table of its own name; when several are there
    (a directory used for more than one program) the most recently written one
    is taken, with a note.
    """
    if program is not None:
        if program not in TABLES:
            raise DeckError(f"unknown program {program!r}: one of {', '.join(PROGRAMS)}")
        if not os.path.exists(os.path.join(directory, TABLES[program].velocity)):
            raise DeckError(f"{directory}: no {TABLES[program].velocity}: {program} has not run there")
        return program, []
    found = []
    for prog, t in TABLES.items():
        p = os.path.join(directory, t.velocity)
        if os.path.exists(p):
            found.append((os.path.getmtime(p), prog))
    if not found:
        names = ", ".join(t.velocity for t in TABLES.values())
        raise DeckError(f"{directory}: none of {names}: no run of shearcell, compcell or satcell here")
    found.sort()
    notes = []
    if len(found) > 1:
        notes.append(f"{directory} holds the tables of {', '.join(p for _, p in found)}; "
                     f"using the newest, {found[-1][1]} (--program chooses)")
    return found[-1][1], notes


def find_deck(directory):
    """A deck lying in the run directory: `deck`, or the only `*.deck`."""
    p = os.path.join(directory, "deck")
    if os.path.isfile(p):
        return p
    decks = sorted(n for n in os.listdir(directory) if n.endswith(".deck"))
    if len(decks) == 1:
        return os.path.join(directory, decks[0])
    return None


def open_run(directory, program=None, deck=None):
    program, notes = recognise(directory, program)
    run = Run(directory=directory, program=program, notes=notes)
    deck_path = deck or find_deck(directory)
    if deck_path:
        family = "satcell" if program == "satcell" else "shearcell"
        try:
            run.h = read_deck(deck_path, family).element_size(program)
            run.deck_path = deck_path
        except DeckError as e:
            run.notes.append(f"{e}: map axes are in element sizes, not metres")
    else:
        run.notes.append(f"no deck in {directory} (give --deck): map axes are in element sizes, not metres")
    return run
