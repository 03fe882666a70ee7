"""Figures that cannot mislead: round-off drawn as zero, the reference only where it applies, bounds
otherwise, text inside every image, maps the right way up; and the limits they draw."""

import numpy as np
import pytest

import decks
from conftest import REPO, require_program
from cellkit import bounds, matnum
from cellkit.deck import parse_deck
from cellkit.plot import clipped_texts, curves_figure, map_figure, plot_run, render, run_context
from cellkit.results import open_run
from cellkit.runner import execute
from matplotlib.figure import Figure


def run_case(tmp_path, program, deck_text, grid, name="run"):
    record, directory = execute(deck_text, grid, program, tmp_path / name, exe=require_program(program),
                                progress=False)
    assert record["complete"], record
    return open_run(directory)


def panel_texts(ax):
    return " ".join(t.get_text() for t in ax.texts)


def test_zero_attenuation_is_drawn_as_a_zero_line_and_said_so(tmp_path):
    # the shipped layered shear example: 1/Q and Im p55 are zero, the tables hold round-off
    deck = (REPO + "/examples/layered/deck")
    record, directory = execute(deck, None, "shearcell", tmp_path / "layered", exe=require_program("shearcell"),
                                progress=False)
    run = open_run(directory)
    curves = run.curves()
    assert np.any(curves.inv_q_fe != 0) and np.abs(curves.inv_q_fe).max() < 1e-10  # round-off on disk
    fig = curves_figure(run, curves)
    ax_v, ax_q, ax_re, ax_im = fig.axes[:4]
    for ax in (ax_q, ax_im):
        fe, an = ax.get_lines()
        assert (fe.get_ydata() == 0).all() and (an.get_ydata() == 0).all()
        assert "zero to round-off" in panel_texts(ax)
        assert ax.get_ylim() == (-1.0, 1.0)
    assert "zero to round-off" not in panel_texts(ax_v) + panel_texts(ax_re)


def test_real_attenuation_is_drawn_as_it_is(tmp_path):
    grid = np.repeat(np.array([1, 2, 2, 1])[:, None], 4, axis=1)
    run = run_case(tmp_path, "compcell", decks.single_fluid(nfreq=3), grid)
    curves = run.curves()
    fig = curves_figure(run, curves)
    ax_q, ax_side = fig.axes[1], fig.axes[4]
    np.testing.assert_array_equal(ax_q.get_lines()[0].get_ydata(), curves.inv_q_fe)
    assert "zero" not in panel_texts(ax_q)
    assert ax_side.get_yscale() == "log" and ax_side.get_title() == "finite elements against the reference"
    err = ax_side.get_lines()[0].get_ydata()  # velocity
    np.testing.assert_allclose(err, np.abs(curves.velocity_fe / curves.velocity_an - 1), rtol=1e-9)


def test_pressure_round_off_is_a_zero_map(tmp_path):
    # satcell, one frame in both layers: shear moves no fluid, the pressures are round-off
    grid = np.repeat(np.array([1, 2, 2, 1])[:, None], 4, axis=1)
    run = run_case(tmp_path, "satcell", decks.oil_water(), grid)
    emap = [m for m in run.pressure_maps() if m.file == "fluid_pressure_eff_fluid"][0]
    values = np.array(list(emap.values.values()))
    assert values.max() < 1e-9  # Pa, against the unit load
    fig = map_figure(run, emap, 4, 4)
    image = np.asarray(fig.axes[0].get_images()[0].get_array())
    assert (image == 0).all() and "zero to round-off" in fig.axes[0].get_title()


def test_reference_withheld_for_an_inclusion_with_the_bounds_of_its_fractions(tmp_path):
    text = decks.single_fluid(nx=8, ny=8, nl=(4, 4), nfreq=2)
    grid, _ = matnum.inclusions(parse_deck(text, "shearcell"), 2.5)
    run = run_case(tmp_path, "compcell", text, grid)
    ctx = run_context(run)
    assert "not horizontal layers" in ctx.withheld
    fig = curves_figure(run, run.curves(), ctx)
    ax_v, ax_q, ax_re, ax_im, ax_side = fig.axes
    labels = [ln.get_label() for ax in fig.axes[:4] for ln in ax.get_lines()]
    assert "layered reference" not in labels
    assert [ln.get_label() for ln in ax_q.get_lines()] == ["finite elements"]
    # one frame with brine or gas: the relaxed modulus (Gassmann-Wood) and the unrelaxed (one shear
    # modulus: the harmonic mean of the undrained moduli) hold for any arrangement, inside Hill's bounds
    lim = run.assessment().limits
    drawn = {ln.get_label(): ln.get_ydata()[0] for ln in ax_re.get_lines()}
    assert drawn["relaxed (Gassmann, fluids mixed)"] == pytest.approx(lim.relaxed / 1e9, rel=1e-12)
    assert drawn["unrelaxed (one μ: exact)"] == pytest.approx(lim.unrelaxed / 1e9, rel=1e-12)
    assert lim.relaxed < lim.lower <= lim.unrelaxed <= lim.upper
    f2 = float((grid == 2).mean())
    assert "Layered reference not drawn" in panel_texts(ax_side)
    assert clipped_texts(fig) == []  # the reason and the limits fit beside the panels
    assert f"material 2 ({f2:.1%})" in fig._supxlabel.get_text()


@pytest.mark.parametrize("program, deck", [
    ("compcell", decks.single_fluid(nx=75, ny=75, nl=(15, 10), nfreq=2)),  # two pressure maps
    ("satcell", decks.oil_water(nx=75, ny=75, nl=(15, 10), nfreq=2)),     # pressure and its gradient
], ids=["compcell", "satcell"])
def test_every_image_of_a_75_by_75_run_keeps_its_text_inside(tmp_path, program, deck):
    grid = np.repeat(matnum._layer_pattern(75, (15, 10), "half")[:, None], 75, axis=1)
    run = run_case(tmp_path, program, deck, grid)
    written, notes = plot_run(run.directory, str(tmp_path / "figs"))
    assert len(written) == 13  # curves, material, nine parameters, two pressure maps
    assert not [n for n in notes if "outside" in n], notes
    # drawn in parallel, each image is the one a single process draws
    for what, stem in (("curves", "curves"), ("mu_global_gnu", "map_mu_global_gnu")):
        files, _, _ = render(dict(directory=run.directory, program=program, deck=None, pdf=False,
                                  out_dir=str(tmp_path), what=what, mesh=(75, 75)))
        with open(files[0], "rb") as alone, open(tmp_path / "figs" / f"{stem}.png", "rb") as pooled:
            assert alone.read() == pooled.read(), stem


def test_the_text_check_sees_a_text_that_leaves_the_figure():
    fig = Figure(figsize=(4, 3))
    fig.text(0.97, 0.5, "a label too long for the edge")
    assert clipped_texts(fig) == ["'a label too long for the edge'"]


def test_material_map_is_drawn_the_right_way_up(tmp_path):
    grid = np.ones((4, 5), dtype=int)
    grid[3, 0] = 2  # element (1, ny): the top-left corner
    run = run_case(tmp_path, "shearcell", decks.single_fluid(nx=5, ny=4), grid)
    fig = map_figure(run, run.material_map(5, 4), 5, 4)
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    canvas = FigureCanvasAgg(fig)
    canvas.draw()
    pixels = np.asarray(canvas.buffer_rgba())
    ax = fig.axes[0]
    box = ax.get_window_extent()
    height = pixels.shape[0]

    def colour_at(fx, fy):  # a point of the axes, as fractions of its width and height from lower left
        x = int(box.x0 + fx * box.width)
        y = int(height - (box.y0 + fy * box.height))
        return tuple(pixels[y, x, :3])
    top_left, bottom_left, top_right = colour_at(0.1, 0.875), colour_at(0.1, 0.125), colour_at(0.9, 0.875)
    assert top_left == (0x4a, 0x7f, 0xb0)  # material 2's colour
    assert bottom_left == top_right == (0xd9, 0xc5, 0x8b)


@pytest.mark.parametrize("nl, rows, why", [
    ((2, 2), [1, 2, 2, 1, 1, 2, 2, 1], None),          # symmetric periods
    ((2, 2), [1, 1, 2, 2, 1, 1, 2, 2], "not on planes of symmetry"),  # whole layers first: ends on interfaces
    ((2, 2), [2, 1, 1, 2, 2, 1, 1, 2], None),                # half of layer 2 at the ends: the same infinite stack
    ((3, 2), [1, 2, 2, 1, 1], None),                  # an odd end layer, split as evenly as rows allow
    ((2, 2), [1, 1, 1, 2, 2, 2, 1, 1], "not nl(1) = 2 rows"),
    ((2, 1), [1, 1, 2, 1, 1, 2, 1, 1], "not a whole number of periods"),
    # three layers: one sealed period, half of layer 1 at each end, either way up
    ((2, 3, 2), [1, 2, 2, 2, 3, 3, 1], None),
    ((2, 3, 2), [1, 3, 3, 2, 2, 2, 1], None),
    ((3, 3, 2), [1, 1, 2, 2, 2, 3, 3, 1], None),       # an odd nl(1) split either way
    ((2, 3, 2), [1, 1, 2, 2, 2, 3, 3], "not half of layer 1, layers 2 .. 3 and the other half"),
    ((2, 3, 2), [1, 2, 2, 2, 3, 3, 3], "not half of layer 1, layers 2 .. 3 and the other half"),
    ((2, 3, 2), [1, 2, 2, 2, 3, 3, 1] * 2, "exchange fluid across their boundaries"),
    ((2, 0, 2), [1, 3, 3, 1] * 2, None),               # 1, 3, 1 reads the same from the top: periods stack
    ((2, 3, 2), [1, 2, 2, 3, 3, 1], "ny = 6 is not a whole number of periods nl(1) + nl(2) + nl(3) = 7"),
])
def test_which_maps_are_the_stack_the_reference_describes(nl, rows, why):
    materials = tuple(dict(decks.ROCK, **decks.BRINE) for _ in nl)
    deck = parse_deck(decks.single_fluid(nx=3, ny=len(rows), nl=nl, materials=materials), "shearcell")
    grid = np.repeat(np.array(rows)[:, None], 3, axis=1)
    found = matnum.stack_mismatch(deck, grid)
    assert found is None if why is None else why in found, found
    vertical = np.repeat(np.array([1, 2, 1])[None, :], len(rows), axis=0)
    assert "not horizontal layers" in matnum.stack_mismatch(deck, vertical)


def test_every_material_of_a_map_has_a_colour_of_its_own(tmp_path):
    n = 14  # past the named colours
    grid = np.repeat(np.arange(1, n + 1)[None, :], 2, axis=0)  # one column of each material
    materials = tuple(dict(decks.ROCK, **decks.BRINE) for _ in range(n))
    run = run_case(tmp_path, "shearcell", decks.single_fluid(nx=n, ny=2, nl=(1,) * n, materials=materials), grid)
    fig = map_figure(run, run.material_map(n, 2), n, 2)
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    canvas = FigureCanvasAgg(fig)
    canvas.draw()
    pixels = np.asarray(canvas.buffer_rgba())
    box = fig.axes[0].get_window_extent()
    y = int(pixels.shape[0] - (box.y0 + 0.5 * box.height))
    seen = [tuple(pixels[y, int(box.x0 + (k + 0.5) / n * box.width), :3]) for k in range(n)]
    assert len(set(seen)) == n and seen[:2] == [(0xd9, 0xc5, 0x8b), (0x4a, 0x7f, 0xb0)]


def test_gassmann_limits():
    ks, kf, phi = 37e9, 2.25e9, 0.2
    # no frame: the suspension's Wood average; a frame as stiff as its grains: the fluid adds nothing
    assert bounds.gassmann(0.0, ks, phi, kf) == pytest.approx(1 / ((1 - phi) / ks + phi / kf), rel=1e-14)
    assert bounds.gassmann(ks, ks, phi, kf) == pytest.approx(ks, rel=1e-14)
    brine = bounds.Material(ks=ks, ros=2650.0, km=8e9, mum=6e9, phi=phi, kf=kf, rof=1000.0)
    gas = bounds.Material(ks=ks, ros=2650.0, km=8e9, mum=6e9, phi=phi, kf=2e7, rof=100.0)
    one = bounds.limits([brine], [1.0], compression=True)
    assert one.relaxed == one.unrelaxed == one.reuss == one.voigt == pytest.approx(
        bounds.gassmann(8e9, ks, phi, kf) + 8e9, rel=1e-14)
    mixed = bounds.limits([brine, gas], [0.3, 0.7], compression=True)
    wood = 1 / (0.3 / kf + 0.7 / 2e7)  # equal porosities: pore volume as the element volume
    assert mixed.relaxed == pytest.approx(bounds.gassmann(8e9, ks, phi, wood) + 8e9, rel=1e-12)
    undrained = [bounds.gassmann(8e9, ks, phi, k) + 8e9 for k in (kf, 2e7)]
    assert mixed.unrelaxed == pytest.approx(bounds.hill(undrained, [0.3, 0.7]), rel=1e-14)
    assert mixed.relaxed < mixed.reuss < mixed.unrelaxed < mixed.voigt  # mixing the fluids relaxes below any undrained mix
    assert mixed.density == pytest.approx(0.3 * brine.density + 0.7 * gas.density, rel=1e-14)
    shear = bounds.limits([brine, gas], [0.3, 0.7], compression=False)
    assert shear.relaxed == shear.unrelaxed == 6e9
    # the relaxed range: a line for one frame, wide for stiff grains in a loose frame, Hill inside it
    assert mixed.relaxed_reuss == pytest.approx(mixed.relaxed, rel=1e-14) == mixed.relaxed_voigt
    loose = bounds.Material(ks=ks, ros=2650.0, km=0.5e9, mum=0.3e9, phi=0.6, kf=kf, rof=1000.0)
    grains = bounds.Material(ks=ks, ros=2650.0, km=34e9, mum=40e9, phi=0.03, kf=kf, rof=1000.0)
    both = bounds.limits([grains, loose], [0.5, 0.5], compression=True)
    assert both.relaxed_reuss < both.reuss and 3 * both.relaxed_reuss < both.relaxed < both.relaxed_voigt
