"""What a run leaves in its directory: result tables and per-element maps.

Result tables hold one row per frequency, every number right-aligned in a
field of 32 characters (32 asterisks when it does not fit; NaN, Infinity,
-Infinity as they come). Map files hold one line `i j value` per element.
"""

import math
import os
from dataclasses import dataclass, field

import numpy as np

from .deck import DeckError, read_deck
from .matnum import read_map
from .program_table import PROGRAM_TABLE, PROGRAMS, program as program_record

FIELD = 32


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


class DamagedTable(DeckError):
    """A result table or map that is not as the program writes it: the message names the file and
    the line."""


def read_table(path, width=None):
    """(header line or None, array of shape (rows, columns)); zero rows gives shape (0, 0).

    width: the table's column count, when known: every row must hold that many fields, and the
    last row must be whole (ended by its newline). A field that is no number, asterisks (a value
    too wide for its field) or a row cut short raise DamagedTable naming the file and the line.
    """
    header = None
    rows = []
    with open(path, encoding="ascii", errors="replace") as f:
        lines = f.readlines()
    for n, line in enumerate(lines, start=1):
        if not line.strip():
            continue
        if n == 1 and line.lstrip().startswith("Frequency"):
            header = line.rstrip("\r\n")
            continue
        where = f"{path}, line {n}"
        if width is not None and not line.endswith("\n"):
            raise DamagedTable(f"{where}: the row is cut short (no end of line)")
        try:
            row = parse_table_line(line)
        except ValueError:
            raise DamagedTable(f"{where}: not a row of numbers: {line.strip()[:60]!r}") from None
        if width is not None:
            if len(row) != width:
                raise DamagedTable(f"{where}: {len(row)} field(s), the table has {width}")
            if not all(math.isfinite(x) for x in row):
                raise DamagedTable(f"{where}: a value that is not a finite number")
            if not row[0] > 0:
                raise DamagedTable(f"{where}: frequency {row[0]!r} not above 0")
        rows.append(row)
    if not rows:
        return header, np.zeros((0, 0))
    width = min(len(r) for r in rows)
    return header, np.array([r[:width] for r in rows], dtype=float)


def read_element_map(path, shift=0, nx=None, ny=None):
    """A map file as a dict (i, j) -> value; shift is added to both indices.

    With nx and ny, the map must hold every element once (with shift, every interior one), indices in range and values finite, its
    last line whole; otherwise DamagedTable names the file and the line.
    """
    out = {}
    with open(path, encoding="ascii", errors="replace") as f:
        lines = f.readlines()
    check = nx is not None
    for n, line in enumerate(lines, start=1):
        parts = line.split()
        where = f"{path}, line {n}"
        if check and parts and not line.endswith("\n"):
            raise DamagedTable(f"{where}: the line is cut short (no end of line)")
        if len(parts) != 3:
            continue  # satcell's map copy also holds one frequency row per frequency
        try:
            i, j = int(parts[0]), int(parts[1])
            value = float(parts[2])
        except ValueError:
            if check:
                raise DamagedTable(f"{where}: not a line 'i j value': {line.strip()[:60]!r}") from None
            continue
        if check:
            if not (1 <= i + shift <= nx and 1 <= j + shift <= ny):
                raise DamagedTable(f"{where}: element ({i}, {j}) outside the {nx} x {ny} mesh")
            if not math.isfinite(value):
                raise DamagedTable(f"{where}: a value that is not a finite number")
        out[(i + shift, j + shift)] = value
    want = None if not check else (nx - 2 * shift) * (ny - 2 * shift)  # shifted: the interior elements
    if check and out and len(out) != want:
        raise DamagedTable(f"{path}: {len(out)} element(s), the map of the {nx} x {ny} mesh has {want}")
    return out


def read_complex_map(path, nx=None, ny=None):
    """A map file of lines `i j Re Im` as a dict (i, j) -> complex; with nx and ny every element
    once, in range and finite, else DamagedTable names the file and the line."""
    out = {}
    with open(path, encoding="ascii", errors="replace") as f:
        lines = f.readlines()
    for n, line in enumerate(lines, start=1):
        parts = line.split()
        if not parts:
            continue
        where = f"{path}, line {n}"
        try:
            if len(parts) != 4 or not line.endswith("\n"):
                raise ValueError
            i, j, re, im = int(parts[0]), int(parts[1]), float(parts[2]), float(parts[3])
        except ValueError:
            raise DamagedTable(f"{where}: not a whole line 'i j Re Im': {line.strip()[:60]!r}") from None
        if nx is not None and not (1 <= i <= nx and 1 <= j <= ny):
            raise DamagedTable(f"{where}: element ({i}, {j}) outside the {nx} x {ny} mesh")
        if not (math.isfinite(re) and math.isfinite(im)):
            raise DamagedTable(f"{where}: a value that is not a finite number")
        out[(i, j)] = complex(re, im)
    if nx is not None and len(out) != nx * ny:
        raise DamagedTable(f"{path}: {len(out)} element(s), the map of the {nx} x {ny} mesh has {nx * ny}")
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
    """The comparison curves of one run, both inverse quality factors as 1/Q (for anisocell: the qP
    wave at 0 degrees, the vertical, and p33)."""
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
    mod = program_record(program).modulus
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


def column_long_names(program):
    """{column: long name} of curve_columns."""
    p = program_record(program)
    mod = p.modulus
    names = ["frequency", f"{p.wave} phase velocity, finite elements", f"{p.wave} phase velocity, layered reference",
             "1/Q, finite elements", "1/Q, layered reference", f"Re {mod}, finite elements",
             f"Re {mod}, layered reference", f"Im {mod}, finite elements", f"Im {mod}, layered reference"]
    return dict(zip(curve_columns(program), names))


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
    _assessment: object = field(default=None, repr=False, compare=False)

    @property
    def record(self):
        """The program's record in the program table."""
        return program_record(self.program)

    def path(self, name):
        return os.path.join(self.directory, name)

    def written(self, name):
        """True when the file is this run's: present, and listed in run.json's files when run.json
        lists them (an earlier run's files left beside it are not)."""
        if not os.path.exists(self.path(name)):
            return False
        from .provenance import read_record
        listed = (read_record(self.directory) or {}).get("files")
        return listed is None or name in listed

    def table(self, file):
        """The numbers of one of the program's tables, shape (rows, columns), checked
        (read_table with the table's width)."""
        _, rows = read_table(self.path(file), len(self.record.table(file).columns))
        return rows

    def same_frequencies(self, tables):
        """Raise DamagedTable unless the tables {file: rows} hold the same frequencies in the same
        order; velocity_angles.freq and averages.freq repeat each frequency, once an angle or test."""
        first = None
        for file, rows in tables.items():
            freq = rows[:, 0] if rows.size else np.zeros(0)
            if file in ("velocity_angles.freq", "averages.freq") and freq.size:
                keep = np.concatenate([[True], freq[1:] != freq[:-1]])
                freq = freq[keep]
            if freq.size > 1 and not (np.diff(freq) > 0).all():
                k = int(np.argmin(np.diff(freq) > 0)) + 2
                raise DamagedTable(f"{self.path(file)}: frequency {k} ({freq[k - 1]!r}) not above the one before")
            if first is None:
                first = (file, freq)
                continue
            f0, ref = first
            if len(freq) != len(ref):
                raise DamagedTable(f"{self.path(file)} holds {len(freq)} frequency(ies), {self.path(f0)} "
                                   f"{len(ref)}: the tables do not match")
            bad = np.flatnonzero(~np.isclose(freq, ref, rtol=1e-6, atol=0))
            if bad.size:
                raise DamagedTable(f"{self.path(file)}: frequency {bad[0] + 1} is {freq[bad[0]]!r}, "
                                   f"{ref[bad[0]]!r} in {self.path(f0)}: the tables do not match")

    def curves(self, reference=True):
        """The comparison Curves; the layered reference's arrays are NaN where the map is not the
        stack it describes (applicability.layered_reference), unless reference is False (the
        programs' values as written)."""
        src = self.record.curves
        if "angles" in src:  # anisocell: the qP wave along the vertical, and p33
            a, p = self.table(src["angles"]), self.table(src["modulus"])
            self.same_frequencies({src["angles"]: a, src["modulus"]: p})
            a = a[a[:, 1] == 0.0] if a.size else a
            v = np.column_stack([a[:, 0], a[:, 2], a[:, 6]]) if a.size else a
            q = np.column_stack([a[:, 0], a[:, 3], a[:, 7] * 1000.0]) if a.size else a
        else:
            v, q, p = (self.table(src[k]) for k in ("velocity", "inv_q", "modulus"))
            self.same_frequencies({src["velocity"]: v, src["inv_q"]: q, src["modulus"]: p})
        n = min(len(v), len(q), len(p))
        if n == 0:
            empty = np.zeros(0)
            return Curves(*([empty] * 9))
        v, q, p = v[:n], q[:n], p[:n]
        c = Curves(frequency=v[:, 0], velocity_fe=v[:, 1], velocity_an=v[:, 2],
                   inv_q_fe=q[:, 1], inv_q_an=q[:, 2] / 1000.0,
                   re_fe=p[:, 1], re_an=p[:, 2], im_fe=p[:, 3], im_an=p[:, 4])
        if reference and self.assessment().withheld is not None:
            # the program prints its layered closed form for every map; where the map is not the
            # stack it describes, the value is no limit of the run and nothing downstream may use it
            nan = np.full(n, np.nan)
            c.velocity_an, c.inv_q_an, c.re_an, c.im_an = nan, nan.copy(), nan.copy(), nan.copy()
        return c

    def assessment(self):
        """The applicability.Assessment of this run (its deck and map read once)."""
        if self._assessment is None:
            from .applicability import assess
            self._assessment = assess(self)
        return self._assessment

    def parameter_maps(self, only=None):
        """The parameter maps present (those named in only, when given), values in the units of
        their MapFile."""
        out = []
        for kind in self.record.parameter_maps:
            if only is not None and kind.file not in only:
                continue
            p = self.path(kind.file)
            if self.written(kind.file):
                values = {k: v * kind.scale for k, v in read_element_map(p, 0, *self.checked_mesh).items()}
                out.append(ElementMap(kind.file, kind.long_name, kind.units, values, name=kind.name))
        return [m for m in out if m.values]

    def pressure_maps(self, only=None):
        """The fluid-pressure maps present (those named in only, when given), each with the
        frequency it belongs to."""
        out = []
        freqs = None
        for kind, k in self.record.pressure_maps:
            if (only is not None and kind.file not in only) or not self.written(kind.file):
                continue
            if freqs is None:
                freqs = self.curves(reference=False).frequency
            f = freqs[k] if k < len(freqs) else None
            values = read_element_map(self.path(kind.file), kind.shift, *self.checked_mesh)
            out.append(ElementMap(kind.file, kind.long_name, kind.units, values, f, name=kind.name))
        return [m for m in out if m.values]

    def requested_pressure_files(self):
        """[(K, file)] of the --pressure-maps files of this run (fluid_pressure_K), K ascending."""
        prefix = self.record.requested_pressure
        if not prefix or not os.path.isdir(self.directory):
            return []
        out = []
        for name in os.listdir(self.directory):
            rest = name[len(prefix):]
            if name.startswith(prefix) and rest.isdigit() and self.written(name):
                out.append((int(rest), name))
        return sorted(out)

    def requested_pressure_maps(self):
        """The --pressure-maps maps: [(ElementMap of |p|, {(i, j): complex p})], in frequency order;
        each line of the file is `i j Re p Im p` (Pa, under the test's unit load)."""
        out = []
        freqs = None
        nx, ny = self.checked_mesh
        for k, name in self.requested_pressure_files():
            if freqs is None:
                freqs = self.curves(reference=False).frequency
            values = read_complex_map(self.path(name), nx, ny)
            f = freqs[k - 1] if k - 1 < len(freqs) else None
            emap = ElementMap(name, "fluid pressure |p|", "Pa", {ij: abs(v) for ij, v in values.items()}, f,
                              name="pressure_at")
            out.append((emap, values))
        return [(e, v) for e, v in out if v]

    def material_map(self, nx, ny, strict=False):
        """The material map the run read, when it lies in the directory; one that does not fit the
        mesh or the deck's nmat is a note (strict: DamagedTable)."""
        name = self.record.map_file
        p = self.path(name)
        if not os.path.exists(p):
            return None
        try:
            grid = read_map(p, nx, ny, read_deck(self.deck_path, self.program)["nmat"] if self.deck_path else None)
        except DeckError as e:
            if strict:
                raise DamagedTable(str(e)) from None
            self.notes.append(f"{name} not drawn: {e}")
            return None
        values = {(i + 1, j + 1): float(grid[j, i]) for j in range(ny) for i in range(nx)}
        return ElementMap(name, "material", "1", values, discrete=True, name="material")

    @property
    def checked_mesh(self):
        """(nx, ny) of the run's deck, against which its maps are checked; (None, None) without one."""
        if self.deck_path:
            deck = read_deck(self.deck_path, self.program)
            return deck.nx, deck.ny
        return None, None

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
    name: str = None         # the variable of read_maps


def recognise(directory, program=None):
    """Which program wrote the tables in a directory.

    Each program writes a table of its own (its marker in the program table);
    when several are there (a directory used for more than one program) the
    most recently written one is taken, with a note.

    Raises
    ------
    FileNotFoundError
        For a directory that does not exist.
    DeckError
        For one that holds no run (with a hint to read_sweep for a sweep's directory).
    """
    directory = os.fspath(directory)
    if not os.path.isdir(directory):
        raise FileNotFoundError(2, "no such run directory", directory)
    if program is not None:
        program = program.replace("_quiet", "")
        if program not in PROGRAM_TABLE:
            raise DeckError(f"unknown program {program!r}: one of {', '.join(PROGRAMS)}")
        marker = PROGRAM_TABLE[program].marker
        if not os.path.exists(os.path.join(directory, marker)):
            raise DeckError(f"{directory}: no {marker}: {program} has not run there")
        return program, []
    found = []
    for prog, rec in PROGRAM_TABLE.items():
        p = os.path.join(directory, rec.marker)
        if os.path.exists(p):
            found.append((os.path.getmtime(p), prog))
    if not found:
        names = ", ".join(rec.marker for rec in PROGRAM_TABLE.values())
        hint = ""
        if os.path.isfile(os.path.join(directory, "cases.csv")):
            hint = " (it is a sweep's directory: read it with cellkit.read_sweep)"
        raise DeckError(f"{directory}: none of {names}: no run of {', '.join(PROGRAMS)} here{hint}")
    found.sort()
    notes = []
    if len(found) > 1:
        notes.append(f"{directory} holds the tables of {', '.join(p for _, p in found)}; "
                     f"using the newest, {found[-1][1]} (--program chooses)")
    return found[-1][1], notes


def find_deck(directory):
    """A deck lying in the run directory: `deck`, or the only `*.deck`; None without one."""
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
        try:
            run.h = read_deck(deck_path, program).element_size(program)
            run.deck_path = deck_path
        except DeckError as e:
            run.notes.append(f"{e}: map axes are in element sizes, not metres")
    else:
        run.notes.append(f"no deck in {directory} (give --deck): map axes are in element sizes, not metres")
    return run
