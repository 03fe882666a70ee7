import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import decks
from cellkit import matnum
from cellkit.deck import DeckError, from_table, parse_deck, read_deck
from cellkit.frames import read_maps
from cellkit.image import image_map, majority
from conftest import REPO, TOOLS

CELLKIT = [os.path.join(TOOLS, "cellkit")]
R = decks.ROCK
# three materials told apart by their shear modulus, as the programs' mu map shows it
THREE = (dict(R, mum="6.0d9", **decks.BRINE), dict(R, mum="3.0d9", **decks.GAS), dict(R, mum="9.0d9", **decks.BRINE))
MU_GPA = {1: 6.0, 2: 3.0, 3: 9.0}

# 6 rows x 4 columns, top row first, as drawn: no row or column symmetry that would hide a flip or a transpose
PICTURE = np.array([[1, 1, 1, 3],
                    [1, 1, 2, 3],
                    [2, 2, 2, 3],
                    [2, 3, 3, 3],
                    [2, 2, 1, 1],
                    [2, 2, 2, 1]])
GREY = {1: 0, 2: 128, 3: 255}


def cellkit(args, cwd):
    return subprocess.run(CELLKIT + args, cwd=cwd, capture_output=True, text=True, timeout=300)


def write_png(path, materials, levels=GREY):
    Image.fromarray(np.vectorize(levels.get)(materials).astype(np.uint8)).save(path)


def three_phase_deck(tmp_path, nx=4, ny=6):
    deck = tmp_path / "deck"
    deck.write_text(decks.single_fluid(nx=nx, ny=ny, nl=(2, 2, 2), nfreq=1, materials=THREE))
    return deck


def test_three_phase_image_runs_with_the_image_top_at_the_sample_top(tmp_path, program):
    exe = program("shearcell")
    three_phase_deck(tmp_path)
    write_png(tmp_path / "rock.png", PICTURE)
    r = cellkit(["matnum", "deck", "image", "rock.png", "--labels", "0=1,128=2,255=3"], tmp_path)
    assert r.returncode == 0, r.stderr
    assert "loss 0.00%" in r.stdout and "material 3: 25.00% of the image, 25.00% of the map" in r.stdout
    # the map file starts with the bottom row: the image's last row
    assert (tmp_path / "matnum").read_text().split()[:4] == ["2", "2", "2", "1"]
    r = cellkit(["run", "deck", "--program", "shearcell", "--exe", exe, "-q", "-o", "run"], tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    maps = read_maps(tmp_path / "run")
    assert np.array_equal(maps["material"].values[::-1], PICTURE)   # row -1 is the top of the sample
    # and the program put each material where the image has it
    assert np.allclose(maps["shear_modulus"].values[::-1], np.vectorize(MU_GPA.get)(PICTURE), rtol=1e-12)


@pytest.mark.parametrize("picture, nx, ny, grid, loss", [
    # 2 x 2 pixels an element: three votes to one, and a 2:2 tie that the pixel under the centre
    # (on a pixel corner: the one below and to the right of it in the image) settles
    ([[1, 1, 2, 1],
      [1, 2, 2, 1]], 2, 1, [[1, 1]], 3 / 8),
    ([[1, 2, 2, 1],
      [2, 1, 1, 2]], 2, 1, [[1, 2]], 4 / 8),
    # a tie the centre pixel is not part of: the lowest material number
    ([[2, 1, 3, 2, 1]], 1, 1, [[1]], 3 / 5),
    # 3 pixels onto 2 elements: centres at 1/3, 1 and 5/3 elements; element 2 ties 1:2, its centre is on pixel 3
    ([[1, 1, 2]], 2, 1, [[1, 2]], 1 / 3),
    # a mesh finer than the image: the pixel under each element centre, nothing lost
    ([[1, 2],
      [3, 1]], 4, 4, [[1, 1, 2, 2], [1, 1, 2, 2], [3, 3, 1, 1], [3, 3, 1, 1]], 0.0),
])
def test_majority_vote_tie_rule_and_loss(picture, nx, ny, grid, loss):
    got, lost = majority(np.array(picture), nx, ny)
    assert got.tolist() == grid and lost == pytest.approx(loss)


def test_downsampled_image_reports_its_loss(tmp_path):
    deck = three_phase_deck(tmp_path, nx=2, ny=3)
    write_png(tmp_path / "rock.png", PICTURE)
    made = image_map(tmp_path / "rock.png", read_deck(deck), "0=1 128=2 255=3")
    # 2 x 2 pixels an element, top row first
    assert made.grid[::-1].tolist() == [[1, 3], [2, 3], [2, 1]]
    assert made.loss == pytest.approx(5 / 24)
    assert made.image_fractions == {1: 8 / 24, 2: 10 / 24, 3: 6 / 24}


@pytest.mark.parametrize("labels, message", [
    ("0=1,128=2", r"1 value\(s\) that no label maps: 255 \(6 pixels\)"),
    ("0=1", r"2 value\(s\) that no label maps: 128 \(10 pixels\), 255 \(6 pixels\)"),
    ("0=1,128=2,255=4", r"label 255=4: material 4 is outside 1 \.\. 3"),
    ("0=1,100-200=2,128=3,255=3", "the value 128 is labelled 100-200=2 and 128=3"),
    (None, r"its values \(128 \(10 pixels\), 0 \(8 pixels\), 255 \(6 pixels\)\) are not the material numbers "
           r"1 \.\. 3 of .*give --labels"),
    ("0=1,128=2,#zz0000=3", "cannot read the pixel value '#zz0000'"),
])
def test_labels_that_do_not_fit_the_image_or_the_deck_are_refused(tmp_path, labels, message):
    deck = three_phase_deck(tmp_path)
    write_png(tmp_path / "rock.png", PICTURE)
    with pytest.raises(DeckError, match=message):
        image_map(tmp_path / "rock.png", read_deck(deck), labels)


def test_cli_refuses_unmapped_values_and_writes_nothing(tmp_path):
    three_phase_deck(tmp_path)
    write_png(tmp_path / "rock.png", PICTURE)
    r = cellkit(["matnum", "deck", "image", "rock.png", "--labels", "0=1,128=2"], tmp_path)
    assert r.returncode == 2 and "255 (6 pixels)" in r.stderr and not (tmp_path / "matnum").exists()


def test_label_syntaxes_and_file_formats_give_one_map(tmp_path):
    deck = read_deck(three_phase_deck(tmp_path))
    colours = {1: (200, 30, 30), 2: (0, 0, 255), 3: (128, 128, 128)}
    rgb = np.array([[colours[m] for m in row] for row in PICTURE], dtype=np.uint8)
    Image.fromarray(rgb).save(tmp_path / "rock.png")
    Image.fromarray(np.dstack([rgb, np.full(PICTURE.shape, 255, np.uint8)])).save(tmp_path / "rgba.png")
    import tifffile
    tifffile.imwrite(tmp_path / "rock.tif", rgb)
    np.save(tmp_path / "rock.npy", rgb)
    (tmp_path / "labels.txt").write_text("# quartz, brine, gas\n#c81e1e = 1   # red\n0,0,255=2\n128 = 3\n")
    for image, labels in (("rock.png", "#c81e1e=1,#0000ff=2,#808080=3"),
                          ("rock.png", "200,30,30=1; 0,0,255=2 128=3"),   # a grey value takes grey pixels
                          ("rgba.png", "#c81e1eff=1,0,0,255,255=2,128=3"),
                          ("rock.tif", str(tmp_path / "labels.txt")),
                          ("rock.npy", ["200,30,30=1", "0,0,255=2", "100-150=3"])):
        made = image_map(tmp_path / image, deck, labels)
        assert np.array_equal(made.grid[::-1], PICTURE), (image, labels)
    np.save(tmp_path / "numbers.npy", PICTURE.astype(float))  # already material numbers: taken as they are
    assert np.array_equal(image_map(tmp_path / "numbers.npy", deck).grid[::-1], PICTURE)


def test_native_mesh_is_one_square_element_per_pixel(tmp_path, program):
    exe = program("compcell")
    wide = np.tile(PICTURE, (15, 25))  # 90 rows x 100 columns: past the 75 x 75 of a plain run
    write_png(tmp_path / "rock.png", wide)
    for prog, lado in (("shearcell", 90 * 0.002), ("compcell", 100 * 0.002)):
        d = tmp_path / prog
        d.mkdir()
        three_phase_deck(d)
        r = cellkit(["matnum", "deck", "image", "../rock.png", "--labels", "0=1,128=2,255=3", "--native",
                     "--pixel-size", "0.002", "--program", prog], d)
        assert r.returncode == 0, r.stderr
        deck = read_deck(d / "deck")
        assert (deck.nx, deck.ny, deck["lado"]) == (100, 90, pytest.approx(lado))
        assert deck.element_size(prog) == pytest.approx(0.002)
        assert "ny (elements): elements along y, set by cellkit (was 6)" in (d / "deck").read_text()
        assert np.array_equal(matnum.read_map(d / "matnum", 100, 90, 3)[::-1], wide)
    # a 100 x 90 mesh runs: cellkit passes --max-side
    r = cellkit(["run", "deck", "--program", "compcell", "--exe", exe, "-q", "-o", "run"], tmp_path / "compcell")
    assert r.returncode == 0, r.stdout + r.stderr
    # lado is a height for one program and a width for the other: unknown program, no lado
    three_phase_deck(tmp_path)
    r = cellkit(["matnum", "deck", "image", "rock.png", "--labels", "0=1,128=2,255=3", "--native",
                 "--pixel-size", "0.002"], tmp_path)
    assert r.returncode == 2 and "name the program" in r.stderr
    assert parse_deck((tmp_path / "deck").read_text()).nx == 4 and not (tmp_path / "matnum").exists()


def test_shipped_image_example_is_its_picture_and_its_table():
    ex = os.path.join(REPO, "examples", "image")
    deck = from_table(os.path.join(ex, "materials.csv"), program="compcell", nx=60, ny=60, lado=0.2, nfreq=13)
    with open(os.path.join(ex, "deck")) as f:
        assert deck.text() == f.read()
    made = image_map(os.path.join(ex, "rock.png"), deck, os.path.join(ex, "labels"))
    assert np.array_equal(made.grid, matnum.read_map(os.path.join(ex, "matnum"), 60, 60, 4)) and made.loss == 0
    assert made.grid[-5, -15] == 4 and made.grid[5, -15] != 4   # the gas patch at the top right
