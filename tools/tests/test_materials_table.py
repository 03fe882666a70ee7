import os
import re
import subprocess

import pytest

from cellkit import matnum
from cellkit.deck import DeckError, from_table, read_deck
from cellkit.materials_table import MaterialWarning
from conftest import TOOLS, run_in

CELLKIT = [os.path.join(TOOLS, "cellkit")]

COLUMNS = ["name", "nl", "ks (GPa)", "ros (g/cm3)", "km (GPa)", "mum (GPa)", "phi", "cappa (mD)", "struc",
           "rof (kg/m3)", "kf (GPa)", "eta (cP)"]
ROWS = [["brine sand", "10", "37", "2.65", "8", "6", "0.2", "100", "1", "1000", "2.25", "1"],
        ["gas sand", "20", "37", "2.65", "4", "3", "0.25", "1000", "1", "100", "0.02", "0.02"]]


def write_table(path, columns=COLUMNS, rows=ROWS):
    path.write_text("\n".join(", ".join(r) for r in [columns] + rows) + "\n")
    return path


def changed(column, header, text):
    """The table with one column's header replaced (None: the column dropped) and material 2's cell set."""
    n = [c.split(" ")[0] for c in COLUMNS].index(column)
    cols, rows = list(COLUMNS), [list(r) for r in ROWS]
    if header is None:
        return cols[:n] + cols[n + 1:], [r[:n] + r[n + 1:] for r in rows]
    cols[n] = header
    if text is not None:
        rows[1][n] = text
    return cols, rows


@pytest.mark.parametrize("column, header, text, kind, expect", [
    # units converted to SI, in material 2 (line 3 of the file)
    ("km", "km (GPa)", "8", "value", 8e9),
    ("km", "km (MPa)", "8000", "value", 8e9),
    ("km", "km [pa]", "8e9", "value", 8e9),
    ("cappa", "cappa (mD)", "100", "value", 9.869233e-14),
    ("cappa", "cappa (D)", "0.1", "value", 9.869233e-14),
    ("cappa", "cappa (m^2)", "1e-13", "value", 1e-13),
    ("eta", "eta (cP)", "1.5", "value", 1.5e-3),
    ("eta", "eta (Pa s)", "0.0015", "value", 1.5e-3),
    ("eta", "eta (Pa·s)", "1.5e-3", "value", 1.5e-3),
    ("ros", "ros (g/cm3)", "2.65", "value", 2650.0),
    ("rof", "rof (kg/m^3)", "1030", "value", 1030.0),
    ("phi", "phi", "0.25", "value", 0.25),
    ("phi", "phi (%)", "25", "value", 0.25),
    # values that make no physical sense: the cell is named
    ("phi", "phi", "1.2", "cell", "a porosity lies strictly between 0 and 1"),
    ("phi", "phi", "0", "cell", "a porosity lies strictly between 0 and 1"),
    ("phi", "phi", "25", "cell", r"for a percentage write the column as 'phi \(%\)'"),
    ("km", "km (GPa)", "-1", "cell", "must be above 0"),
    ("mum", "mum (GPa)", "0", "cell", "must be above 0"),
    ("cappa", "cappa (mD)", "0", "cell", "permeability must be above 0"),
    ("eta", "eta (cP)", "0", "cell", "viscosity must be above 0"),
    ("rof", "rof (kg/m3)", "-5", "cell", "density must be above 0"),
    ("struc", "struc", "0.5", "cell", "a tortuosity is at least 1"),
    ("nl", "nl", "2.5", "cell", "a whole number of elements"),
    ("km", "km (GPa)", "eight", "cell", "'eight' is not a number"),
    ("km", "km (GPa)", "nan", "cell", "'nan' is not a number"),
    ("km", "km (GPa)", "", "cell", "no value"),
    # the header: units and columns
    ("km", "km (bar)", None, "table", r"column 5 'km \(bar\)': unknown unit 'bar' for km .*GPa, kPa, MPa, Pa"),
    ("km", "km", None, "table", r"column 5 'km': give the unit of km"),
    ("cappa", "kappa (mD)", None, "table", "unknown column 'kappa'"),
    ("kf", None, None, "table", r"missing column\(s\) kf \(fluid bulk modulus\)"),
    ("eta", "sato", None, "table", "mix one pore fluid"),
])
def test_units_are_converted_and_nonsense_refused(tmp_path, column, header, text, kind, expect):
    table = write_table(tmp_path / "materials.csv", *changed(column, header, text))
    if kind == "value":
        deck = from_table(table, out=tmp_path / "deck")
        assert deck[f"{column}(2)"] == expect
        line = deck.lines[deck.values[f"{column}(2)"].line]
        assert f"from {text}" in line
        assert read_deck(tmp_path / "deck")[f"{column}(2)"] == expect   # as the programs read it
        return
    if kind == "cell":
        expect = re.escape(f"{table}, line 3 (material 2), column '{header}': ") + ".*" + expect
    with pytest.raises(DeckError, match=expect):
        from_table(table, out=tmp_path / "deck")
    assert not (tmp_path / "deck").exists()


def test_fluid_stiffer_than_the_grains_is_a_warning(tmp_path):
    cols, rows = changed("kf", "kf (GPa)", "40")
    with pytest.warns(MaterialWarning, match=r"line 3 \(material 2\): the fluid modulus kf = 4e\+10 Pa is above "
                                             r"the grain modulus ks = 3.7e\+10 Pa"):
        deck = from_table(write_table(tmp_path / "m.csv", cols, rows))
    assert deck["kf(2)"] == 4e10


def test_deck_new_writes_a_satcell_deck_the_program_runs(tmp_path, program):
    exe = program("satcell")
    cols = ["ks (GPa)", "ros (kg/m3)", "km (GPa)", "mum (GPa)", "phi (%)", "cappa (D)", "struc", "roo (g/cm3)",
            "row (g/cm3)", "ko (GPa)", "kw (GPa)", "etao (cP)", "etaw (cP)", "sato"]
    rock = ["37", "2650", "8", "6", "20", "0.1", "1", "0.85", "1.0", "1.5", "2.25", "5", "1"]
    write_table(tmp_path / "ow.csv", cols, [rock + ["0.2"], rock + ["0.8"], rock + ["0.5"]])
    args = ["deck", "new", "--materials", "ow.csv", "--program", "satcell", "--nx", "5", "--ny", "7", "--nfreq",
            "1", "--lado", "0.05"]
    r = subprocess.run(CELLKIT + args, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    deck = read_deck(tmp_path / "deck")
    assert deck.program == "satcell" and deck.nmat == 3 and (tmp_path / "program").read_text() == "satcell\n"
    assert [deck.nl(k) for k in (1, 2, 3)] == [3, 2, 2]   # no nl column: ny shared out
    assert (deck["phi(1)"], deck["cappa(2)"], deck["etao(3)"], deck["sato(3)"]) == (0.2, 9.869233e-14, 5e-3, 0.5)
    assert deck["lado"] == 0.05 and (deck.nx, deck.ny, deck["nfreq"]) == (5, 7, 1)
    grid, _ = matnum.layers(deck)
    matnum.write_map(tmp_path / "matnum_p55", grid)
    run_in(tmp_path, exe, 33)
    # an existing deck is kept unless --force
    before = (tmp_path / "deck").read_text()
    r = subprocess.run(CELLKIT + args + ["--nx", "6"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and "exists" in r.stderr and (tmp_path / "deck").read_text() == before
