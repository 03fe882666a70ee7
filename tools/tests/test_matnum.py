import os
import subprocess

import numpy as np
import pytest

import decks
import tables
from cellkit import matnum
from cellkit.deck import DeckError, parse_deck, read_deck
from conftest import REPO, TOOLS, run_in

CELLKIT = [os.path.join(TOOLS, "cellkit")]


def example_map(name, file="matnum"):
    d = read_deck(os.path.join(REPO, "examples", name, "deck"))
    return d, matnum.read_map(os.path.join(REPO, "examples", name, file), d.nx, d.ny, d.nmat)


def test_shipped_layered_example_is_the_default_symmetric_period():
    d, shipped = example_map("layered")
    grid, notes = matnum.layers(d)
    assert np.array_equal(grid, shipped) and notes == []
    assert list(grid[:, 0]) == [1] * 10 + [2] * 20 + [1] * 10


def test_shipped_inclusion_example_is_one_centred_inclusion():
    d, shipped = example_map("inclusion")
    grid, notes = matnum.inclusions(d, radius=10)
    assert np.array_equal(grid, shipped) and notes == []


def same_rock(n):
    return tuple(dict(decks.ROCK, **decks.BRINE) for _ in range(n))


@pytest.mark.parametrize("ny, nl, start, column", [
    (6, (2, 1), "half", [1, 2, 1, 1, 2, 1]),
    (6, (2, 1), "whole", [1, 1, 2, 1, 1, 2]),
    (6, (4, 2), "half", [1, 1, 2, 2, 1, 1]),
    (4, (1, 1), "whole", [1, 2, 1, 2]),
    # three materials and more: half of layer 1, layers 2 .. nmat, the other half of layer 1, repeated
    (7, (2, 3, 2), "half", [1, 2, 2, 2, 3, 3, 1]),
    (14, (2, 3, 2), "half", [1, 2, 2, 2, 3, 3, 1] * 2),
    (7, (2, 3, 2), "whole", [1, 1, 2, 2, 2, 3, 3]),
    (9, (2, 0, 1), "half", [1, 3, 1] * 3),           # a layer of no thickness is left out
    (6, (2, 1, 1, 1, 1), "half", [1, 2, 3, 4, 5, 1]),
])
def test_layer_rows_from_the_bottom(ny, nl, start, column):
    d = parse_deck(decks.single_fluid(nx=3, ny=ny, nl=nl, materials=same_rock(len(nl))))
    grid, notes = matnum.layers(d, start)
    assert grid.shape == (ny, 3)
    assert (grid == np.array(column)[:, None]).all()
    stacked = len(nl) > 2 and ny > sum(nl) and nl[1] > 0   # periods that exchange fluid when stacked
    assert [n for n in notes if "stacked periods exchange fluid" in n] == ([notes[0]] if stacked else [])
    assert sum("whole end layers" in n for n in notes) == (start == "whole")
    assert len(notes) == stacked + (start == "whole")


def test_three_layers_of_matnum_layers_are_the_reference_sample(tmp_path, program):
    """compcell on the default layout meets the reference at low frequency; the same layers started whole
    at the bottom, a different sealed sample, do not."""
    exe = program("compcell")
    three = (dict(decks.ROCK, **decks.BRINE), dict(decks.ROCK, km="4.0d9", mum="3.0d9", cappa="1.0d-12", **decks.GAS),
             dict(decks.ROCK, km="12.0d9", mum="9.0d9", **decks.BRINE))
    text = decks.single_fluid(nx=2, ny=12, nl=(4, 4, 4), nfreq=2, fmin="1.0", fmax="10.0", materials=three)
    error = {}
    for start in ("half", "whole"):
        d = tmp_path / start
        d.mkdir()
        (d / "deck").write_text(text)
        grid, _ = matnum.layers(parse_deck(text), start)
        matnum.write_map(d / "matnum", grid)
        run_in(d, exe, 33)
        p = tables.table(d / "p33.freq")
        error[start] = abs((p[0, 1] - p[0, 2]) + 1j * (p[0, 3] - p[0, 4])) / abs(p[0, 2] + 1j * p[0, 4])
    assert error["half"] < 2e-4 < 2e-3 < error["whole"], error


def test_vertical_layers_run_along_x():
    d = parse_deck(decks.single_fluid(nx=6, ny=2, nl=(4, 2)))
    grid, _ = matnum.layers(d, "half", "vertical")
    assert grid.tolist() == [[1, 1, 2, 2, 1, 1]] * 2


def test_layers_that_do_not_tile_the_sample_are_reported():
    d = parse_deck(decks.single_fluid(nx=2, ny=10, nl=(3, 4)))
    _, notes = matnum.layers(d)
    assert any("does not tile ny = 10" in n and "ny = 7 or ny = 14 would tile" in n for n in notes)
    assert any("nl(1) = 3 is odd" in n for n in notes)
    with pytest.raises(DeckError, match="positive"):
        matnum.layers(parse_deck(decks.single_fluid(nl=(0, 0))))


def test_inclusion_grid_and_cut_inclusions():
    d = parse_deck(decks.single_fluid(nx=8, ny=4))
    grid, notes = matnum.inclusions(d, radius=1.0, grid=(2, 1))
    # element centres within 1 of (2, 2) and (6, 2): the 2 x 2 blocks around each centre
    expect = np.ones((4, 8), dtype=int)
    expect[1:3, 1:3] = 2
    expect[1:3, 5:7] = 2
    assert np.array_equal(grid, expect) and notes == []
    _, notes = matnum.inclusions(d, radius=3.0, centres=[(0.0, 0.0)])
    assert any("cut by the sample's side" in n for n in notes)


def test_random_patches_meet_the_fraction_and_repeat_with_the_seed():
    d = parse_deck(decks.single_fluid(nx=30, ny=20))
    a, _ = matnum.random_patches(d, 0.3, 4, seed=7)
    b, _ = matnum.random_patches(d, 0.3, 4, seed=7)
    c, _ = matnum.random_patches(d, 0.3, 4, seed=8)
    assert (a == 2).sum() == 180 and np.array_equal(a, b) and not np.array_equal(a, c)

    def unlike_neighbours(g):
        return (g[:, 1:] != g[:, :-1]).sum() + (g[1:, :] != g[:-1, :]).sum()
    fine, _ = matnum.random_patches(d, 0.3, 1, seed=7)
    assert unlike_neighbours(a) < unlike_neighbours(fine) / 2  # larger patches, fewer boundaries
    with pytest.raises(DeckError, match="0 .. 1"):
        matnum.random_patches(d, 1.5, 4, seed=7)


def test_file_is_one_number_per_line_rows_from_the_bottom(tmp_path):
    grid = np.array([[1, 2, 2], [1, 1, 2]])  # row j = 1 first
    path = tmp_path / "matnum"
    matnum.write_map(path, grid)
    assert path.read_text() == "1\n2\n2\n1\n1\n2\n"
    assert np.array_equal(matnum.read_map(path, 3, 2, 2), grid)
    with pytest.raises(DeckError, match="6 material numbers where the mesh of 3 x 3 needs 9"):
        matnum.read_map(path, 3, 3)


def run(cmd, cwd, stdin=None):
    with open(stdin) if stdin else open(os.devnull) as f:
        return subprocess.run(cmd, cwd=cwd, stdin=f, capture_output=True, text=True, timeout=120)


def read_map_file(path, nx, ny):
    """A program's map file (i j value per line) as a (ny, nx) array."""
    out = np.zeros((ny, nx))
    with open(path) as f:
        for n, line in enumerate(f):
            if n == nx * ny:
                break
            i, j, v = line.split()
            out[int(j) - 1, int(i) - 1] = float(v)
    return out


def test_shearcell_reads_the_map_cellkit_writes(tmp_path, program):
    exe = program("shearcell")
    soft = dict(decks.ROCK, mum="3.0d9", **decks.GAS)
    (tmp_path / "deck").write_text(
        decks.single_fluid(nx=6, ny=4, nfreq=1, materials=(dict(decks.ROCK, **decks.BRINE), soft)))
    r = run(CELLKIT + ["matnum", "deck", "inclusion", "--radius", "1.2", "--centre", "4.5,1"], tmp_path)
    assert r.returncode == 0, r.stderr
    assert "wrote" in r.stdout and (tmp_path / "matnum").exists()
    grid = matnum.read_map(tmp_path / "matnum", 6, 4)
    assert 0 < (grid == 2).sum() < 24 and not np.array_equal(grid, grid[:, ::-1])  # no symmetry to hide a flip
    r = run([exe], tmp_path, stdin=tmp_path / "deck")
    assert r.returncode == 55, r.stdout + r.stderr
    mu = read_map_file(tmp_path / "mu_global_gnu", 6, 4)
    assert np.array_equal(mu, np.where(grid == 2, 3.0e9, 6.0e9))


def test_satcell_reads_matnum_p55_that_cellkit_writes(tmp_path, program):
    exe = program("satcell")
    (tmp_path / "deck").write_text(decks.oil_water(nx=5, ny=3, nfreq=1))
    r = run(CELLKIT + ["matnum", str(tmp_path / "deck"), "random", "--fraction", "0.4", "--patch", "1", "--seed", "3",
                       "-o", str(tmp_path)], REPO)
    assert r.returncode == 0, r.stderr
    assert "for satcell" in r.stdout and "material 2: 6 elements" in r.stdout
    grid = matnum.read_map(tmp_path / "matnum_p55", 5, 3)
    r = run([exe], tmp_path, stdin=tmp_path / "deck")
    assert r.returncode == 33, r.stdout + r.stderr
    assert np.array_equal(read_map_file(tmp_path / "matnum_p55_gnu", 5, 3), grid)


def test_cli_refuses_a_layout_the_deck_cannot_take(tmp_path):
    one = decks.single_fluid(materials=(dict(decks.ROCK, **decks.BRINE),))
    (tmp_path / "deck").write_text(one)
    r = run(CELLKIT + ["matnum", "deck", "inclusion", "--radius", "1"], tmp_path)
    assert r.returncode == 2 and "need two materials" in r.stderr and not (tmp_path / "matnum").exists()
