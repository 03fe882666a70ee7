"""Every shipped example through `cellkit run`, read_run, read_maps and `cellkit plot`, checked
against the program table (the files on disk, their columns) and against the key result rows its
README gives."""

import os
import re
import subprocess

import numpy as np
import pytest

import cellkit
from cellkit.matnum import read_map
from cellkit.program_table import PROGRAM_TABLE
from conftest import REPO, TOOLS, require_program

CELLKIT = os.path.join(TOOLS, "cellkit")
EXAMPLES = os.path.join(REPO, "examples")
NAMES = sorted(n for n in os.listdir(EXAMPLES) if os.path.isfile(os.path.join(EXAMPLES, n, "program")))
PNG = b"\x89PNG\r\n\x1a\n"


def program_of(name):
    with open(os.path.join(EXAMPLES, name, "program")) as f:
        return f.read().strip()


def key_rows(name):
    """The rows of the README's key-results table: {frequency: {column: value}}."""
    with open(os.path.join(EXAMPLES, name, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Key results", 1)[1]
    lines = [ln for ln in section.splitlines() if ln.startswith("|")]
    header = [c.strip().strip("`") for c in lines[0].strip("|").split("|")]
    rows = {}
    for ln in lines[2:]:
        cells = [float(c) for c in ln.strip("|").split("|")]
        rows[cells[0]] = dict(zip(header[1:], cells[1:]))
    assert header[0] == "frequency_hz" and rows, f"{name}: no key rows"
    return rows


def test_every_program_of_the_table_has_a_shipped_example():
    assert {program_of(n) for n in NAMES} == set(PROGRAM_TABLE)


def test_every_example_has_a_readme_with_command_figure_and_rows():
    for name in NAMES:
        text = open(os.path.join(EXAMPLES, name, "README.md"), encoding="utf-8").read()
        assert f"tools/cellkit run examples/{name}/deck" in text, name
        figures = re.findall(r"!\[[^\]]*\]\(([^)]+)\)", text)
        assert figures and all(os.path.isfile(os.path.join(EXAMPLES, name, f)) for f in figures), name
        key_rows(name)


@pytest.mark.parametrize("name", NAMES)
def test_example_runs_reads_and_plots(name, tmp_path):
    program = program_of(name)
    rec = PROGRAM_TABLE[program]
    env = dict(os.environ, **{program.upper(): require_program(program)})
    out = tmp_path / name
    r = subprocess.run([CELLKIT, "run", os.path.join(EXAMPLES, name, "deck"), "--dir", str(out), "-q"],
                       capture_output=True, text=True, timeout=600, env=env)
    assert r.returncode == 0, r.stdout + r.stderr

    # the files the program table names, each table with its columns
    deck = cellkit.read_deck(out / "deck", program)
    for t in rec.tables:
        lines = (out / t.file).read_text().splitlines()
        assert lines[0].lstrip().startswith("Frequency") == t.header, t.file
        rows = lines[1:] if t.header else lines
        per_frequency = {"velocity_angles.freq": 19, "averages.freq": 3}.get(t.file, 1)
        assert len(rows) == deck["nfreq"] * per_frequency, t.file
        assert {len(row) for row in rows} == {32 * len(t.columns)}, t.file
    for m in rec.parameter_maps:
        assert len((out / m.file).read_text().splitlines()) >= deck.nx * deck.ny, m.file

    df = cellkit.read_run(out)
    assert df.attrs["program"] == program and df.index.name == "frequency_hz" and len(df) == deck["nfreq"]
    assert df.attrs["record"]["complete"] and set(df.columns) <= set(df.attrs["units"])
    for f, values in key_rows(name).items():
        row = df.loc[df.index[np.isclose(df.index, f, rtol=1e-5)][0]]
        for column, v in values.items():
            assert row[column] == pytest.approx(v, rel=1e-5, abs=1e-12), (f, column)

    maps = cellkit.read_maps(out)
    np.testing.assert_array_equal(maps["material"].values, read_map(out / rec.map_file, deck.nx, deck.ny))
    assert {m.name for m in rec.parameter_maps} <= set(maps.data_vars)
    assert maps.sizes["x"] == deck.nx and maps["x"].values[0] == pytest.approx(deck.element_size(program) / 2)
    if rec.pressure_maps:
        assert maps["pressure"].dims == ("frequency_hz", "y", "x")
        np.testing.assert_array_equal(maps["frequency_hz"].values, df.index[:maps.sizes["frequency_hz"]])

    r = subprocess.run([CELLKIT, "plot", str(out)], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0 and "outside the figure" not in r.stderr, r.stderr
    drawn = set(os.listdir(out / "plots"))
    figures = {"stiffness.png", "polar.png"} if program == "anisocell" else {"curves.png"}
    figures |= {f"map_{m.file}.png" for m in rec.parameter_maps} | {f"map_{rec.map_file}.png"}
    figures |= {f"map_{m.file}.png" for m, k in rec.pressure_maps if k < deck["nfreq"]}
    assert drawn == figures
    for f in drawn:
        assert (out / "plots" / f).read_bytes()[:8] == PNG


def test_readme_keeps_the_set_up_commands_and_its_links_resolve():
    text = open(os.path.join(REPO, "README.md"), encoding="utf-8").read()
    assert len(text.splitlines()) <= 200
    for command in ("scripts/install-deps && cmake -S . -B build -G Ninja && cmake --build build && "
                    "tools/cellkit run examples/compression/deck && tools/cellkit plot runs/compression",
                    "scripts/install-deps && cmake -S . -B build -G Ninja && cmake --build build && "
                    "ctest --test-dir build --output-on-failure -j4"):
        assert f"\n    {command}\n" in text
    for target in re.findall(r"\]\(([^)#]+)\)", text):
        assert os.path.exists(os.path.join(REPO, target)), target
