"""Input decks of the programs, read by the programs' own rules.

One value per line; a read takes the first item of the next line that holds
one, so anything after the value and a blank, tab or comma is a comment, and
blank lines are skipped. Reals may use the exponent letters e, E, d and D;
integers are written without a decimal point.

A deck is kept together with its text, so that a value can be replaced on its
own line while every comment of the user's deck stays where it was.
"""

import re
from dataclasses import dataclass, field

from .program_table import OIL_WATER, PROGRAM_TABLE, PROGRAMS, SINGLE_FLUID

__all__ = ["Deck", "DeckError", "Value", "parse_deck", "read_deck", "from_table", "compose", "unit_of",
           "canonical_name", "format_value"]

HEADER = (
    ("fmin", "real"),
    ("fmax", "real"),
    ("nfreq", "int"),
    ("lado", "real"),
    ("nx", "int"),
    ("ny", "int"),
    ("nmat", "int"),
)

# Old names of the program table's facts, kept for the scripts that use them.
MATERIAL_LINES = {name: p.material_lines for name, p in PROGRAM_TABLE.items()}
MAP_FILE = {name: p.map_file for name, p in PROGRAM_TABLE.items()}
DONE_CODE = {name: p.done_code for name, p in PROGRAM_TABLE.items()}

# The unit and meaning of every deck value, for run records and the comments of substituted values.
DESCRIPTION = {
    "fmin": ("Hz", "first frequency"), "fmax": ("Hz", "last frequency"),
    "nfreq": ("", "frequencies, evenly spaced in log10"), "lado": ("m", "sample size"),
    "nx": ("elements", "elements along x"), "ny": ("elements", "elements along y"),
    "nmat": ("", "materials"),
    "nl": ("elements", "layer thickness"), "ks": ("Pa", "grain bulk modulus"), "ros": ("kg/m^3", "grain density"),
    "km": ("Pa", "dry-frame bulk modulus"), "mum": ("Pa", "dry-frame shear modulus"), "phi": ("", "porosity"),
    "cappa": ("m^2", "permeability"), "struc": ("", "tortuosity"), "rof": ("kg/m^3", "fluid density"),
    "kf": ("Pa", "fluid bulk modulus"), "eta": ("Pa s", "fluid viscosity"), "roo": ("kg/m^3", "oil density"),
    "row": ("kg/m^3", "water density"), "ko": ("Pa", "oil bulk modulus"), "kw": ("Pa", "water bulk modulus"),
    "etao": ("Pa s", "oil viscosity"), "etaw": ("Pa s", "water viscosity"), "sato": ("", "oil saturation"),
}


def unit_of(name):
    """The unit of a deck value.

    Parameters
    ----------
    name : str
        A deck name, ``'cappa(2)'`` or ``'nx'``.

    Returns
    -------
    str
        ``'m^2'`` for ``'cappa(2)'``; ``''`` for a pure number.
    """
    return DESCRIPTION[name.split("(")[0]][0]


MAX_MATERIALS = 255  # the programs' material capacity: map values 1 .. nmat
MAX_ELEMENTS = 75  # along x and along y

_REAL = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eEdD][+-]?\d+)?\Z")
_INT = re.compile(r"[+-]?\d+\Z")
_NAME = re.compile(r"([a-z]+)(?:\((\d+)\)|(\d+))?\Z")


class DeckError(ValueError):
    """A deck that the programs would refuse, or a request that does not fit the deck."""


def parse_real(token):
    """The value of a real token of the deck, or None when the programs would not read it."""
    if not _REAL.match(token):
        return None
    value = float(token.replace("d", "e").replace("D", "e"))
    if value in (float("inf"), float("-inf")):
        return None  # too large for a double
    return value


def parse_int(token):
    """The value of an integer token (32-bit), or None."""
    if not _INT.match(token):
        return None
    value = int(token)
    if not -2**31 <= value < 2**31:
        return None
    return value


def first_item(line):
    """The item a read takes from a line: text up to the first blank, tab or comma.

    None for a line that holds nothing; a leading comma is the item itself, so
    that it is reported as the text found.
    """
    stripped = line.rstrip("\r").lstrip(" \t")
    if not stripped:
        return None
    if stripped[0] == ",":
        return ","
    return re.split(r"[ \t,]", stripped, maxsplit=1)[0]


@dataclass
class Value:
    name: str      # "nx", "sato(2)"
    kind: str      # "int" or "real"
    value: object
    line: int      # 0-based index into Deck.lines


@dataclass
class Deck:
    program: str               # the deck family: "shearcell" (one pore fluid, also compcell's and
    #                            anisocell's deck) or "satcell" (oil and water)
    lines: list                # the text, one entry per line, without line ends
    values: dict = field(default_factory=dict)   # name -> Value, in reading order
    source: str = "deck"
    program_given: bool = True  # False when the program was inferred from the block length

    def __getitem__(self, name):
        return self.values[self.resolve(name)].value

    def get(self, name, default=None):
        try:
            return self[name]
        except DeckError:
            return default

    def resolve(self, name):
        """The key of a value: 'sato(2)', 'sato2' and 'SATO(2)' all give 'sato(2)'.

        A material value without its number ('cappa') is accepted only when the
        deck has one material.
        """
        key = canonical_name(name)
        if key in self.values:
            return key
        if key in MATERIAL_LINES[self.program] and self.get("nmat", 0) == 1:
            return f"{key}(1)"
        if key in MATERIAL_LINES[self.program]:
            n = self.get("nmat", 2)
            which = f"{key}(1) or {key}(2)" if n == 2 else f"{key}(1) .. {key}({n})"
            raise DeckError(f"{name!r}: say which material, {which}")
        raise DeckError(f"{self.source}: no value named {name!r} in this {self.program} deck "
                        f"({describe_names(self)})")

    @property
    def nx(self):
        return self["nx"]

    @property
    def ny(self):
        return self["ny"]

    @property
    def nmat(self):
        return self["nmat"]

    def nl(self, k):
        return self[f"nl({k})"]

    @property
    def map_file(self):
        return MAP_FILE[self.program]

    def element_size(self, program=None):
        """The element size h in metres.

        Parameters
        ----------
        program : str, optional
            The program that reads the deck (default: the deck's family): compcell and
            anisocell divide lado (the width) by nx, the shear programs by ny.

        Returns
        -------
        float
        """
        program = program or self.program
        return self["lado"] / self[PROGRAM_TABLE[program].size_along]

    def text(self):
        return "\n".join(self.lines) + "\n"

    def with_values(self, changes):
        """A copy of the deck with the named values replaced on their own lines.

        changes: name -> number. The comment of a replaced value names it and
        the value it replaces; every other line stays as it was. The number of
        materials cannot change: it fixes which lines the blocks occupy.
        """
        lines = list(self.lines)
        for raw_name, number in changes.items():
            name = self.resolve(raw_name)
            if name == "nmat":
                raise DeckError("nmat cannot be varied: it fixes the layout of the material blocks")
            v = self.values[name]
            token = format_value(number, v.kind, name)
            line = lines[v.line]
            start = len(line) - len(line.lstrip(" \t"))
            old = first_item(line)
            # the old comment may describe the old value ("about 100 mD"): it gives way to one
            # that names the value, its unit and what the deck held before
            unit, meaning = DESCRIPTION[name.split("(")[0]]
            unit = f" ({unit})" if unit else ""
            lines[v.line] = (f"{line[:start]}{token}   {name}{unit}: {meaning}, set by cellkit "
                             f"(was {old})")
        return parse_deck("\n".join(lines) + "\n", self.program, source=self.source)


def canonical_name(name):
    """'sato(2)', 'sato2' and 'SATO(2)' give 'sato(2)'; a bare material name stays bare."""
    m = _NAME.match(name.strip().lower())
    if not m:
        return name
    base, k1, k2 = m.groups()
    k = k1 or k2
    if base in {n for n, _ in HEADER}:
        return base if k is None else name
    if base in SINGLE_FLUID or base in OIL_WATER:
        return base if k is None else f"{base}({int(k)})"
    return name


def describe_names(deck):
    return "its values: " + " ".join(deck.values)


def format_value(number, kind, name):
    """The text of a number as the programs read it back unchanged."""
    if kind == "int":
        if isinstance(number, float):
            if not number.is_integer():
                raise DeckError(f"{name} is an integer; {number!r} is not")
            number = int(number)
        token = str(int(number))
        if parse_int(token) is None:
            raise DeckError(f"{name} = {number!r} does not fit a 32-bit integer")
        return token
    token = short_real(float(number))
    if parse_real(token) is None:
        raise DeckError(f"{name} = {number!r} cannot be written in a deck")
    return token


def short_real(v):
    """The shorter of the plain and the exponent form that reads back as the same double: 0.25, 2e+07."""
    plain = repr(v)
    for digits in range(17):
        expo = f"{v:.{digits}e}"
        if float(expo) == v:
            break
    return expo if len(expo) < len(plain) else plain


def _value_lines(lines):
    """(index, item) of every line that holds a value, in order."""
    for idx, line in enumerate(lines):
        item = first_item(line)
        if item is not None:
            yield idx, item


def infer_program(lines, source="deck"):
    """Which family a deck belongs to, from the length of its material blocks.

    Returns 'satcell' for fifteen lines per material, 'shearcell' for eleven
    (shearcell and compcell read the same deck). A deck whose length fits
    neither, for example one with values after the last block, needs the
    program named.
    """
    items = list(_value_lines(lines))
    if len(items) < len(HEADER):
        raise DeckError(f"{source}: the deck ends after {len(items)} values; the header has {len(HEADER)}")
    nmat = parse_int(items[6][1])
    if nmat is None:
        raise DeckError(f"{source}, line {items[6][0] + 1}: found \"{items[6][1]}\" where an integer "
                        "without decimal point (nmat) was expected")
    rest = len(items) - len(HEADER)
    if rest == len(SINGLE_FLUID) * nmat:
        return "shearcell"
    if rest == len(OIL_WATER) * nmat:
        return "satcell"
    raise DeckError(f"{source}: {rest} values follow the header of {nmat} material(s); a shearcell or "
                    f"compcell deck has {len(SINGLE_FLUID) * nmat}, a satcell deck "
                    f"{len(OIL_WATER) * nmat}: name the program (--program)")


def parse_deck(text, program=None, source="deck"):
    """Read a deck as the given program does (or as the program its length indicates).

    Parameters
    ----------
    text : str
        The deck's text.
    program : str, optional
        Any program of the suite; its deck family decides the material block. Default: the
        family the length of the blocks indicates.
    source : str
        The name the messages give the deck.

    Returns
    -------
    Deck
        Its ``program`` is the deck family, ``'shearcell'`` or ``'satcell'``.

    Raises
    ------
    DeckError
        For a deck the programs would refuse, naming the line and the text found.
    """
    lines = text.splitlines()
    given = program is not None
    if program is None:
        program = infer_program(lines, source)
    if program not in PROGRAMS:
        raise DeckError(f"unknown program {program!r}: one of {', '.join(PROGRAMS)}")
    program = PROGRAM_TABLE[program].deck_family
    items = _value_lines(lines)
    deck = Deck(program=program, lines=lines, source=source, program_given=given)
    last_line = [0]

    def take(name, kind):
        what = "a real number" if kind == "real" else "an integer without decimal point"
        expected = f"{what} ({name.split('(')[0]})"
        try:
            idx, item = next(items)
        except StopIteration:
            where = f"after line {last_line[0]}" if last_line[0] else "before its first line"
            raise DeckError(f"{source}: input ends {where} where {expected} was expected") from None
        last_line[0] = idx + 1
        value = parse_real(item) if kind == "real" else parse_int(item)
        if value is None:
            raise DeckError(f"{source}, line {idx + 1}: found \"{item}\" where {expected} was expected")
        deck.values[name] = Value(name, kind, value, idx)

    for name, kind in HEADER:
        take(name, kind)
    nmat = deck.nmat
    if not 1 <= nmat <= MAX_MATERIALS:
        raise DeckError(f"{source}: nmat = {nmat}; the programs take 1 .. {MAX_MATERIALS} materials")
    for k in range(1, nmat + 1):
        for name in MATERIAL_LINES[program]:
            take(f"{name}({k})", "int" if name == "nl" else "real")
    return deck


def read_deck(path, program=None):
    """Read a deck file as the given program does.

    Parameters
    ----------
    path : str or os.PathLike
        The deck file.
    program : str, optional
        As for parse_deck.

    Returns
    -------
    Deck

    Raises
    ------
    FileNotFoundError
        For a path that does not exist.
    DeckError
        For a deck the programs would refuse.
    """
    with open(path, encoding="utf-8", errors="replace") as f:
        return parse_deck(f.read(), program, source=str(path))


def check_mesh(deck):
    """The mesh limits every program enforces; raises DeckError."""
    for name in ("nx", "ny"):
        n = deck[name]
        if not 1 <= n <= MAX_ELEMENTS:
            raise DeckError(f"{deck.source}: {name} = {n}; the programs take 1 .. {MAX_ELEMENTS} elements")


def from_table(table, out=None, program=None, force=False, **header):
    """A deck from a table of materials, one row per material, units in the column headers.

    Every value is converted to SI and written with a comment naming the
    value and unit it came from. See cellkit.materials_table for the columns,
    the units accepted and the checks; a value that makes no physical sense
    is refused with its line and column, a doubtful one (a fluid stiffer
    than the grains) gives a warning (MaterialWarning).

    Parameters
    ----------
    table : str or os.PathLike
        The CSV file.
    out : str or os.PathLike, optional
        Where to write the deck (atomically); None writes nothing.
    program : str, optional
        'shearcell', 'compcell' or 'satcell': the block the columns must
        make (default: told by the fluid columns).
    force : bool
        Replace an existing file at out.
    **header
        fmin, fmax, nfreq, lado, nx, ny (defaults in materials_table.HEADER_DEFAULTS).

    Returns
    -------
    Deck
        The deck as the programs read it; its text() is what was written.

    Raises
    ------
    DeckError
        For a table that cannot make a deck, naming every bad cell.
    """
    from .materials_table import deck_from_table
    return deck_from_table(table, out=out, program=program, force=force, **header)


def compose(header, materials, program="compcell", comments=True):
    """The text of a deck from its values.

    Parameters
    ----------
    header : dict
        fmin, fmax, nfreq, lado, nx, ny (nmat is the number of materials).
    materials : sequence of dict
        One dict a material with every name of the program's block (nl, ks, ..., in SI).
    program : str
        The program the deck is for; its family decides the block.
    comments : bool
        Write each value's name and unit after it.

    Returns
    -------
    str
        The deck, which parse_deck reads back to the same values.
    """
    block = PROGRAM_TABLE[program].material_lines
    values = dict(header, nmat=len(materials))
    lines = []

    def put(name, kind, value):
        unit = DESCRIPTION[name.split("(")[0]][0]
        token = format_value(value, kind, name)
        lines.append(f"{token}   {name}" + (f" ({unit})" if unit else "") if comments else token)

    for name, kind in HEADER:
        put(name, kind, values[name])
    for k, mat in enumerate(materials, start=1):
        missing = [n for n in block if n not in mat]
        if missing:
            raise DeckError(f"material {k}: no value for {', '.join(missing)}")
        for name in block:
            put(f"{name}({k})", "int" if name == "nl" else "real", mat[name])
    return "\n".join(lines) + "\n"
