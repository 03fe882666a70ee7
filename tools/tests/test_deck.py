import pytest

import decks
from cellkit.deck import DeckError, parse_deck


@pytest.mark.parametrize("line, kind, value", [
    ("37.0d9", "real", 37.0e9),
    ("2.5D-3   a comment", "real", 2.5e-3),
    ("1e-13,comma ends the value", "real", 1e-13),
    ("\t  .5\r", "real", 0.5),
    ("2650.", "real", 2650.0),
    ("-7", "real", -7.0),
    ("+12   elements", "int", 12),
])
def test_values_read_as_the_programs_read_them(line, kind, value):
    text = decks.single_fluid(nx=4).splitlines()
    row = {"real": 0, "int": 4}[kind]  # fmin is a real, nx an integer
    text[row] = line
    d = parse_deck("\n".join(text) + "\n", "shearcell")
    assert d["fmin" if kind == "real" else "nx"] == value


def test_blank_lines_and_comments_do_not_shift_values():
    bare = "\n".join(ln.split()[0] for ln in decks.single_fluid().splitlines() if ln.strip()) + "\n"
    spaced = "\n\n".join(decks.single_fluid().splitlines())
    a, b = parse_deck(bare, "shearcell"), parse_deck(spaced, "shearcell")
    assert {k: v.value for k, v in a.values.items()} == {k: v.value for k, v in b.values.items()}
    assert b["kf(2)"] == 2.0e7 and b["nl(2)"] == 2


@pytest.mark.parametrize("change, message", [
    ((4, "4.0   nx"), 'line 5: found "4.0" where an integer without decimal point (nx) was expected'),
    ((9, "3.7x10   ks"), 'found "3.7x10" where a real number (ks) was expected'),
    ((9, ",3.7d10"), 'found ","'),
])
def test_unreadable_values_are_reported_with_line_and_text(change, message):
    text = decks.single_fluid().splitlines()
    text[change[0]] = change[1]
    with pytest.raises(DeckError, match=message.replace("(", r"\(").replace(")", r"\)")):
        parse_deck("\n".join(text), "shearcell")


def test_short_deck_says_what_was_expected():
    text = "\n".join(decks.single_fluid().splitlines()[:12])
    with pytest.raises(DeckError, match=r"input ends after line 12 where a real number \(mum\)"):
        parse_deck(text, "compcell")


def test_program_family_from_block_length():
    assert parse_deck(decks.single_fluid()).program == "shearcell"
    sat = parse_deck(decks.oil_water())
    assert sat.program == "satcell" and sat.map_file == "matnum_p55" and sat["sato(2)"] == 0.8
    with pytest.raises(DeckError, match="name the program"):
        parse_deck(decks.single_fluid() + "1\n")


def test_element_size_differs_between_programs():
    d = parse_deck(decks.single_fluid(nx=4, ny=8, lado="1.0"))
    assert d.element_size("shearcell") == 0.125  # lado is the height
    assert d.element_size("compcell") == 0.25    # lado is the width


def test_with_values_replaces_the_value_and_its_comment():
    d = parse_deck(decks.oil_water(), "satcell")
    e = d.with_values({"sato2": 0.5, "cappa(1)": 2e-14, "ny": 6.0})
    assert e["sato(2)"] == 0.5 and e["cappa(1)"] == 2e-14 and e["ny"] == 6
    assert e["sato(1)"] == 0.2
    line = e.lines[e.values["sato(2)"].line]
    assert line == "0.5   sato(2): oil saturation, set by cellkit (was 0.8)"
    line = e.lines[e.values["cappa(1)"].line]
    assert line == "2e-14   cappa(1) (m^2): permeability, set by cellkit (was 1.0d-13)"
    assert e.lines[e.values["sato(1)"].line] == d.lines[d.values["sato(1)"].line]
    assert d["sato(2)"] == 0.8  # the original deck is untouched


@pytest.mark.parametrize("change, message", [
    ({"nx": 4.5}, "integer"),
    ({"cappa": 1e-13}, r"say which material, cappa\(1\) or cappa\(2\)"),
    ({"porosity(1)": 0.1}, "no value named"),
    ({"nmat": 1}, "nmat cannot be varied"),
    ({"kf(1)": float("inf")}, "cannot be written"),
])
def test_with_values_refuses_what_the_deck_cannot_hold(change, message):
    with pytest.raises(DeckError, match=message):
        parse_deck(decks.single_fluid()).with_values(change)


@pytest.mark.parametrize("nmat, message", [
    (1, None), (3, None), (255, None),
    (0, r"nmat = 0; the programs take 1 \.\. 255 materials"),
    (256, r"nmat = 256; the programs take 1 \.\. 255 materials"),
])
def test_decks_of_one_to_255_materials(nmat, message):
    rock = dict(decks.ROCK, **decks.BRINE)
    if message is not None:
        text = decks.single_fluid(materials=(rock,)).replace("1   nmat", f"{nmat}   nmat")
        with pytest.raises(DeckError, match=message):
            parse_deck(text, "shearcell")
        return
    d = parse_deck(decks.single_fluid(nl=(1,) * nmat, materials=(rock,) * nmat))
    assert d.program == "shearcell" and d.nmat == nmat and d[f"eta({nmat})"] == 1e-3
    if nmat > 2:
        with pytest.raises(DeckError, match=rf"say which material, cappa\(1\) \.\. cappa\({nmat}\)"):
            d.with_values({"cappa": 1e-13})
