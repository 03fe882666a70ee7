"""Decks from a table of materials: one row per material, the unit of each column in its header.

The table is CSV (commas, or semicolons or tabs when the header holds no
comma). Its header names each column as a deck value with its unit in
parentheses or brackets: `km (GPa)`, `cappa [mD]`, `phi`. Lines that are
blank or start with '#' are skipped. An optional column `name` (or
`material`) labels the rows; its text goes into the comment of the row's
first value.

Units (case is ignored):

- moduli (ks, km, mum, kf, ko, kw): GPa, MPa, kPa, Pa
- permeability (cappa): mD, D, m^2 (m2)
- viscosity (eta, etao, etaw): cP, mPa s, Pa s (Pa.s, Pa·s)
- density (ros, rof, roo, row): g/cm3 (g/cm^3, g/cc), kg/m3 (kg/m^3)
- porosity and oil saturation (phi, sato): none, '-', '1' or '%'
- tortuosity (struc): none, '-' or '1'
- layer thickness (nl): none or 'elements'; without an nl column the
  layers share ny equally (the first ny mod nmat one row more)

The block is shearcell's and compcell's (rof, kf, eta) or satcell's (roo,
row, ko, kw, etao, etaw, sato), told by the fluid columns. Every value is
converted to SI and written with a comment naming the value and unit of the
table; the programs read the first item of each line and nothing after it.

Refused, with the line and column: a missing, unknown or repeated column, an
unknown unit, a missing or non-numeric value, a porosity outside (0, 1), an
oil saturation outside [0, 1], a tortuosity below 1, a modulus, permeability,
viscosity or density not above 0, a negative or fractional nl. A fluid
modulus above the grain modulus, or a frame modulus km not below ks (Biot
coefficient not above 0), gives a MaterialWarning.
"""

import csv
import io
import math
import os
import re
import warnings

from .deck import (DESCRIPTION, HEADER, MAX_MATERIALS, OIL_WATER, PROGRAMS, SINGLE_FLUID, DeckError, format_value,
                   parse_deck, short_real)
from .files import write_atomic
from .program_table import PROGRAM_TABLE


class MaterialWarning(UserWarning):
    """A material value the programs take but that is physically doubtful."""


MODULUS = {"gpa": 1e9, "mpa": 1e6, "kpa": 1e3, "pa": 1.0}
PERMEABILITY = {"md": 9.869233e-16, "d": 9.869233e-13, "m^2": 1.0, "m2": 1.0}
VISCOSITY = {"cp": 1e-3, "mpa s": 1e-3, "pa s": 1.0}
DENSITY = {"g/cm3": 1e3, "g/cm^3": 1e3, "g/cc": 1e3, "kg/m3": 1.0, "kg/m^3": 1.0}
FRACTION = {"": 1.0, "-": 1.0, "1": 1.0, "%": 1e-2}
NUMBER = {"": 1.0, "-": 1.0, "1": 1.0}
ELEMENTS = {"": 1.0, "elements": 1.0}

UNITS = {
    "nl": ELEMENTS, "ks": MODULUS, "km": MODULUS, "mum": MODULUS, "kf": MODULUS, "ko": MODULUS,
    "kw": MODULUS, "ros": DENSITY, "rof": DENSITY, "roo": DENSITY, "row": DENSITY,
    "cappa": PERMEABILITY, "eta": VISCOSITY, "etao": VISCOSITY, "etaw": VISCOSITY,
    "phi": FRACTION, "sato": FRACTION, "struc": NUMBER,
}

# The unit named in the deck's comments, as the user may write it.
SHOWN = {"gpa": "GPa", "mpa": "MPa", "kpa": "kPa", "pa": "Pa", "md": "mD", "d": "D", "m^2": "m^2", "m2": "m^2",
         "cp": "cP", "mpa s": "mPa s", "pa s": "Pa s", "g/cm3": "g/cm3", "g/cm^3": "g/cm3", "g/cc": "g/cm3",
         "kg/m3": "kg/m^3", "kg/m^3": "kg/m^3", "%": "%", "elements": "elements"}

HEADER_DEFAULTS = {"fmin": 1.0, "fmax": 1.0e4, "nfreq": 9, "lado": 0.2, "nx": 40, "ny": 40}
NAME_COLUMNS = ("name", "material")
# The fluid columns of each deck family: its block's lines after the frame's (which end at struc).
FLUID = {family: block[block.index("struc") + 1:]
         for family, block in (("shearcell", SINGLE_FLUID), ("satcell", OIL_WATER))}

_HEADER = re.compile(r"\s*([A-Za-z_]+)\s*(?:[(\[]\s*(.*?)\s*[)\]])?\s*\Z")


def _unit_key(text):
    """'Pa·s', 'Pa.s' and 'pa  s' give 'pa s'; 'm²' gives 'm^2'."""
    t = text.strip().lower().replace("²", "^2").replace("³", "3")
    t = re.sub(r"(?<=[a-z])\s*[·.*]\s*(?=[a-z])", " ", t)
    return re.sub(r"\s+", " ", t)


def _accepted(units):
    names = sorted({SHOWN.get(u, u) for u in units if u}, key=str.lower)
    return ", ".join(names) + (" or none" if "" in units else "")


def _columns(header, source):
    """{deck name: (column index, unit key, header text)} and the index of the name column."""
    out, name_col = {}, None
    for n, text in enumerate(header):
        where = f"{source}, column {n + 1} {text.strip()!r}"
        m = _HEADER.match(text)
        if not m:
            raise DeckError(f"{where}: write the column as NAME (UNIT), for example 'km (GPa)'")
        name, unit = m.group(1).lower(), _unit_key(m.group(2) or "")
        if name in NAME_COLUMNS and not unit:
            name_col = n
            continue
        if name not in UNITS:
            raise DeckError(f"{where}: unknown column {name!r}; the columns are "
                            + ", ".join(SINGLE_FLUID) + " (shearcell, compcell) or "
                            + ", ".join(OIL_WATER) + " (satcell), and an optional name")
        if name in out:
            raise DeckError(f"{where}: {name} is given twice (also column {out[name][0] + 1})")
        if unit not in UNITS[name]:
            what = DESCRIPTION[name][1]
            if not unit:
                raise DeckError(f"{where}: give the unit of {name} ({what}) in the header: "
                                f"{_accepted(UNITS[name])}")
            raise DeckError(f"{where}: unknown unit {m.group(2)!r} for {name} ({what}): "
                            f"{_accepted(UNITS[name])}")
        out[name] = (n, unit, text.strip())
    return out, name_col


def _family(columns, program, source):
    """'shearcell' (one pore fluid) or 'satcell' (oil and water) from the fluid columns."""
    have = {f: [c for c in cols if c in columns] for f, cols in FLUID.items()}
    if program is not None:
        family = PROGRAM_TABLE[program].deck_family
    elif have["shearcell"] and have["satcell"]:
        raise DeckError(f"{source}: the columns mix one pore fluid ({', '.join(have['shearcell'])}) with oil and "
                        f"water ({', '.join(have['satcell'])}): give one kind")
    else:
        family = "satcell" if have["satcell"] else "shearcell"
    other = "satcell" if family == "shearcell" else "shearcell"
    if have[other]:
        raise DeckError(f"{source}: column(s) {', '.join(have[other])} do not belong to a {program or family} "
                        f"deck, whose fluid columns are {', '.join(FLUID[family])}")
    block = SINGLE_FLUID if family == "shearcell" else OIL_WATER
    missing = [c for c in block if c != "nl" and c not in columns]
    if missing:
        raise DeckError(f"{source}: missing column(s) "
                        + ", ".join(f"{c} ({DESCRIPTION[c][1]})" for c in missing)
                        + f" of a {program or ('satcell' if family == 'satcell' else 'shearcell, compcell or anisocell')} deck")
    return family, block


def _check(name, v):
    """Why a value in SI makes no physical sense, or None."""
    if name == "phi" and not 0.0 < v < 1.0:
        return "a porosity lies strictly between 0 and 1"
    if name == "sato" and not 0.0 <= v <= 1.0:
        return "an oil saturation lies in 0 .. 1"
    if name == "struc" and v < 1.0:
        return "a tortuosity is at least 1"
    if name == "nl" and (v < 0 or not float(v).is_integer()):
        return "a layer thickness is a whole number of elements, 0 or more"
    if UNITS[name] in (MODULUS, PERMEABILITY, VISCOSITY, DENSITY) and not v > 0.0:
        return f"a {DESCRIPTION[name][1]} must be above 0"
    return None


def _read_rows(path):
    with open(path, encoding="utf-8-sig", newline="") as f:
        text = f.read()
    lines = [(n, ln) for n, ln in enumerate(text.splitlines(), start=1)
             if ln.strip() and not ln.lstrip().startswith("#")]
    if not lines:
        raise DeckError(f"{path}: the table is empty")
    head = lines[0][1]
    delimiter = "," if "," in head else (";" if ";" in head else ("\t" if "\t" in head else ","))
    rows = list(csv.reader(io.StringIO("\n".join(ln for _, ln in lines)), delimiter=delimiter))
    return [n for n, _ in lines], rows


def read_materials(path, program=None):
    """The materials of a table, in SI.

    Parameters
    ----------
    path : str or os.PathLike
        The CSV file.
    program : str, optional
        The program whose block the columns must make.

    Returns
    -------
    family : str
        'shearcell' (shearcell and compcell) or 'satcell'.
    materials : list of dict
        Per row: deck name -> (SI value, the table's text of it, the unit as shown); 'name' -> label or ''.

    Raises
    ------
    DeckError
        Naming every bad cell by line, material and column.
    """
    path = os.fspath(path)
    if program is not None and program not in PROGRAMS:
        raise DeckError(f"unknown program {program!r}: one of {', '.join(PROGRAMS)}")
    line_numbers, rows = _read_rows(path)
    columns, name_col = _columns(rows[0], path)
    family, block = _family(columns, program, path)
    body = list(zip(line_numbers[1:], rows[1:]))
    if not body:
        raise DeckError(f"{path}: the table has a header but no material")
    if len(body) > MAX_MATERIALS:
        raise DeckError(f"{path}: {len(body)} materials; the programs take at most {MAX_MATERIALS}")
    errors, materials = [], []
    for k, (line, row) in enumerate(body, start=1):
        mat = {"name": row[name_col].strip() if name_col is not None and name_col < len(row) else ""}
        for name in block:
            if name not in columns:
                continue
            col, unit, header = columns[name]
            where = f"{path}, line {line} (material {k}), column {header!r}"
            text = row[col].strip() if col < len(row) else ""
            if not text:
                errors.append(f"{where}: no value")
                continue
            try:
                raw = float(text)
            except ValueError:
                raw = math.nan
            if not math.isfinite(raw):
                errors.append(f"{where}: {text!r} is not a number")
                continue
            # rounded to 15 digits so that 100 mD is 9.869233e-14, not the product's last-bit noise
            v = float(f"{raw * UNITS[name][unit]:.15g}")
            why = _check(name, v)
            if why and name in ("phi", "sato") and not unit and 1.0 < v <= 100.0:
                why += f" (for a percentage write the column as '{name} (%)')"
            if why:
                errors.append(f"{where}: {text} {SHOWN.get(unit, '')}".rstrip() + f": {why}")
                continue
            mat[name] = (int(v) if name == "nl" else v, text, SHOWN.get(unit, ""))
        materials.append(mat)
    if errors:
        shown = errors[:20] + ([f"and {len(errors) - 20} more"] if len(errors) > 20 else [])
        raise DeckError("the table of materials cannot make a deck:\n  " + "\n  ".join(shown))
    if "nl" in columns and all(m["nl"][0] == 0 for m in materials):
        raise DeckError(f"{path}, column {columns['nl'][2]!r}: every nl is 0; one layer at least needs a thickness")
    for k, (mat, (line, _)) in enumerate(zip(materials, body), start=1):
        _warn_doubtful(mat, family, f"{path}, line {line} (material {k})")
    return family, materials


def _warn_doubtful(mat, family, where):
    ks = mat["ks"][0]
    for fluid in ("kf",) if family == "shearcell" else ("ko", "kw"):
        if mat[fluid][0] > ks:
            warnings.warn(MaterialWarning(
                f"{where}: the fluid modulus {fluid} = {short_real(mat[fluid][0])} Pa is above the grain "
                f"modulus ks = {short_real(ks)} Pa"), stacklevel=3)
    if mat["km"][0] >= ks:
        warnings.warn(MaterialWarning(
            f"{where}: the frame modulus km = {short_real(mat['km'][0])} Pa is not below the grain modulus "
            f"ks = {short_real(ks)} Pa: the Biot coefficient 1 - km/ks is not above 0"), stacklevel=3)


def _line(token, name, comment):
    return f"{token:<10} {name}: {comment}"


def deck_text(family, materials, source, header):
    """The deck's text: the header values, then one block per material, every value commented."""
    lines = []
    for name, kind in HEADER:
        v = len(materials) if name == "nmat" else header[name]
        unit, meaning = DESCRIPTION[name]
        extra = f"; deck written by cellkit from {os.path.basename(source)}" if name == "fmin" else ""
        lines.append(_line(format_value(v, kind, name), f"{name}{f' ({unit})' if unit else ''}", meaning + extra))
    ny, n = header["ny"], len(materials)
    for k, mat in enumerate(materials, start=1):
        lines.append("")
        block = SINGLE_FLUID if family == "shearcell" else OIL_WATER
        for name in block:
            unit, meaning = DESCRIPTION[name]
            label = f"{name}({k}){f' ({unit})' if unit else ''}"
            if name == "nl" and "nl" not in mat:
                v, comment = ny // n + (1 if k <= ny % n else 0), f"{meaning}, an equal share of ny = {ny}"
            else:
                v, text, shown = mat[name]
                comment = f"{meaning}, from {text}{f' {shown}' if shown else ''}"
            if name == "nl" and mat["name"]:
                comment += f"; material {k}: {mat['name']}"
            lines.append(_line(format_value(v, "int" if name == "nl" else "real", name), label, comment))
    return "\n".join(lines) + "\n"


def deck_from_table(table, out=None, program=None, force=False, **header):
    """A deck from a table of materials; see cellkit.deck.from_table."""
    unknown = set(header) - set(HEADER_DEFAULTS)
    if unknown:
        raise DeckError(f"unknown header value(s) {', '.join(sorted(unknown))}: "
                        f"give {', '.join(HEADER_DEFAULTS)}")
    values = dict(HEADER_DEFAULTS, **{k: v for k, v in header.items() if v is not None})
    for name, ok, why in (("fmin", values["fmin"] > 0, "above 0"), ("fmax", values["fmax"] >= values["fmin"],
                                                                    "at least fmin"),
                          ("nfreq", values["nfreq"] >= 1, "at least 1"), ("lado", values["lado"] > 0, "above 0"),
                          ("nx", values["nx"] >= 1, "at least 1"), ("ny", values["ny"] >= 1, "at least 1")):
        if not ok:
            raise DeckError(f"{name} = {values[name]}: it must be {why}")
    family, materials = read_materials(table, program)
    text = deck_text(family, materials, os.fspath(table), values)
    deck = parse_deck(text, family, source=os.fspath(out) if out is not None else "deck")
    if out is not None:
        if os.path.exists(out) and not force:
            raise DeckError(f"{out} exists: give another path, or --force (force=True) to replace it")
        write_atomic(out, text)
    return deck
