"""Material maps: which material each element of the sample is made of.

A map is an integer array of shape (ny, nx): entry [j - 1, i - 1] is the
material of element (i, j), i along x, j along y, j = 1 at the bottom. On disk
(`matnum`, `matnum_p55`) it is one integer per line, rows from the bottom,
i inner: line (j - 1)·nx + i holds element (i, j), which is the C order of the
array.

Every layout returns the map and a list of notes: things the user should know
about the map that do not stop it being written (a period that does not tile
the sample, an inclusion that is cut by the boundary).
"""

import numpy as np

from .deck import DeckError, first_item, parse_int
from .files import write_atomic


def _layer_pattern(n, nls, start):
    """The material of each of n element rows (or columns) of the periodic stack of layers nl(1) .. nl(N).

    One period holds nls[k - 1] rows of material k, k = 1 .. N, in order.
    start='half': the sample starts half way through layer 1, so that it
    holds half of layer 1 at the bottom, layers 2 .. N, the other half of
    layer 1 at the top, and so on periodically: the sealed ends sit in the
    middle of layer 1, where the reference's sealed stack has its ends (with
    two layers, the planes of symmetry of the infinite stack, where no fluid
    crosses). start='whole': a whole layer of material 1 first.
    """
    nls = list(nls)
    period = sum(nls)
    shift = nls[0] - nls[0] // 2 if start == "half" else 0
    q = (np.arange(n) + shift) % period
    # the first layer whose upper edge lies above q; a zero-thickness layer holds no row
    return np.searchsorted(np.cumsum(nls), q, side="right") + 1


def _nl_sum(nls):
    return " + ".join(f"nl({k})" for k in range(1, len(nls) + 1)) if len(nls) <= 3 else f"nl(1) + .. + nl({len(nls)})"


def _layer_notes(n, axis_name, nls, start):
    notes = []
    period = sum(nls)
    nl1 = nls[0]
    if n % period:
        whole, rest = divmod(n, period)
        notes.append(
            f"{_nl_sum(nls)} = {period} does not tile {axis_name} = {n}: the sample holds {whole} "
            f"whole period(s) and {rest} row(s) of another, so the map is not a whole number of "
            "periods of the stack the analytic reference describes ("
            + " or ".join(f"{axis_name} = {m}" for m in (whole * period, (whole + 1) * period)
                          if 0 < m <= 75) + " would tile)")
    if start == "half" and nl1 % 2:
        bottom = nl1 // 2
        notes.append(
            f"nl(1) = {nl1} is odd: half a layer is not a whole number of element rows; the first "
            f"end layer has {bottom} row(s) of material 1, the other {nl1 - bottom}"
            if n % period == 0 else
            f"nl(1) = {nl1} is odd: the first end layer has {bottom} row(s) of material 1")
    return notes


def _mirror_symmetric(nls):
    """Whether one period, half of layer 1, layers 2 .. N, half of layer 1, reads the same from the top.

    Then the ends of a period are planes of symmetry of the stacked periods,
    no fluid crosses them, and any number of periods is the sealed sample of
    the reference. Layers of zero thickness are left out. Two layers always
    are; three or more in general are not, and stacked periods exchange fluid.
    """
    inner = [(k, n) for k, n in enumerate(nls[1:], start=2) if n > 0]
    return inner == inner[::-1]


def _stacking_note(n, axis_name, nls):
    """The note for a map of more than one period of layers that are not mirror-symmetric."""
    period = sum(nls)
    if len(nls) < 3 or n <= period or _mirror_symmetric(nls):
        return []
    return [f"{axis_name} = {n} holds {n / period:.3g} periods of {period} rows: the layered reference describes "
            f"one sealed period ({axis_name} = {period}); layers 2 .. {len(nls)} are not mirror-symmetric, so "
            "stacked periods exchange fluid across their boundaries and the result departs from it between the "
            "relaxed and unrelaxed limits"]


def _layer_sizes(deck):
    """nl(1) .. nl(nmat), refused when one is negative or all are zero."""
    nls = [deck.nl(k) for k in range(1, deck.nmat + 1)]
    if min(nls) < 0 or sum(nls) == 0:
        raise DeckError(", ".join(f"nl({k}) = {v}" for k, v in enumerate(nls, start=1))
                        + ": layer thicknesses must not be negative, and one at least must be positive")
    return nls


def layers(deck, start="half", direction="horizontal"):
    """Periodic layers of nl(1) .. nl(nmat) elements, stacked along y (horizontal) or x (vertical).

    Parameters
    ----------
    deck : Deck
        Gives nx, ny, nmat and the layer thicknesses nl(k), in elements.
    start : {'half', 'whole'}
        'half' (default): half of layer 1 at the bottom, layers 2 .. nmat,
        the other half of layer 1 at the top, repeated periodically (the
        stack the layered reference describes); 'whole': a whole layer of
        material 1 first, then layers 2 .. nmat, repeated.
    direction : {'horizontal', 'vertical'}
        Layers stacked along y, or the same along x.

    Returns
    -------
    grid : ndarray of int, shape (ny, nx)
        The map, bottom row first.
    notes : list of str
        A period that does not tile the sample, an odd nl(1) that cannot be
        halved.
    """
    if start not in ("half", "whole"):
        raise DeckError(f"start must be 'half' or 'whole', not {start!r}")
    nx, ny = deck.nx, deck.ny
    if deck.nmat == 1:
        return np.ones((ny, nx), dtype=int), ["the deck has one material: the map is homogeneous"]
    nls = _layer_sizes(deck)
    whole = ([] if start != "whole" else [
        "whole end layers: the sealed ends lie on interfaces, not on the planes of symmetry of the stack, so "
        "under compression the layered reference (half of layer 1 at each end) is not this sample's limit and "
        "cellkit withholds it; in shear the order of the layers does not matter"])
    if direction == "horizontal":
        col = _layer_pattern(ny, nls, start)
        return (np.repeat(col[:, None], nx, axis=1),
                _layer_notes(ny, "ny", nls, start) + _stacking_note(ny, "ny", nls) + whole)
    if direction == "vertical":
        row = _layer_pattern(nx, nls, start)
        notes = [n.replace("element rows", "element columns").replace("row(s)", "column(s)")
                 for n in _layer_notes(nx, "nx", nls, start)]
        return np.repeat(row[None, :], ny, axis=0), notes
    raise DeckError(f"direction must be 'horizontal' or 'vertical', not {direction!r}")


def inclusions(deck, radius, grid=(1, 1), centres=None):
    """Circular inclusions of material 2 in material 1.

    radius in elements. An element belongs to an inclusion when its centre is
    within radius of the inclusion's centre. Centres, in element units from the
    lower left corner, are given, or else those of a kx x ky array of equal
    cells (by default one inclusion in the centre of the sample).
    """
    _need_two_materials(deck, "inclusions")
    nx, ny = deck.nx, deck.ny
    if not radius > 0:
        raise DeckError(f"the radius must be positive, not {radius}")
    if centres is None:
        kx, ky = grid
        if kx < 1 or ky < 1:
            raise DeckError(f"the inclusion grid must be at least 1 x 1, not {kx} x {ky}")
        centres = [((a + 0.5) * nx / kx, (b + 0.5) * ny / ky) for b in range(ky) for a in range(kx)]
    x = np.arange(nx) + 0.5
    y = np.arange(ny) + 0.5
    inside = np.zeros((ny, nx), dtype=bool)
    notes = []
    for n, (cx, cy) in enumerate(centres, start=1):
        disc = (x[None, :] - cx) ** 2 + (y[:, None] - cy) ** 2 <= radius * radius
        if not disc.any():
            notes.append(f"inclusion {n} at ({cx:g}, {cy:g}) holds no element centre")
        if (inside & disc).any():
            notes.append(f"inclusion {n} at ({cx:g}, {cy:g}) overlaps another")
        if cx - radius < 0 or cx + radius > nx or cy - radius < 0 or cy + radius > ny:
            notes.append(f"inclusion {n} at ({cx:g}, {cy:g}) with radius {radius:g} is cut by the sample's side")
        inside |= disc
    return np.where(inside, 2, 1), notes


def random_patches(deck, fraction, patch, seed):
    """Random patches of material 2 filling the given fraction of the elements.

    A white-noise field (seeded, so the map is reproducible) is smoothed with a
    Gaussian of standard deviation patch/2 elements, which makes blobs about
    `patch` elements across; the round(fraction·nx·ny) elements with the
    largest values become material 2, so the fraction is met to one element.
    """
    _need_two_materials(deck, "random patches")
    if not 0.0 <= fraction <= 1.0:
        raise DeckError(f"the fraction of material 2 must lie in 0 .. 1, not {fraction}")
    if not patch > 0:
        raise DeckError(f"the patch size must be positive, not {patch}")
    nx, ny = deck.nx, deck.ny
    rng = np.random.default_rng(seed)
    field = _smooth(rng.standard_normal((ny, nx)), patch / 2.0)
    count = int(round(fraction * nx * ny))
    order = np.argsort(-field, axis=None, kind="stable")
    mat = np.ones(nx * ny, dtype=int)
    mat[order[:count]] = 2
    notes = []
    if patch > max(nx, ny):
        notes.append(f"patch size {patch:g} exceeds the sample ({nx} x {ny} elements): expect one or two blobs")
    return mat.reshape(ny, nx), notes


def _smooth(field, sigma):
    """Separable Gaussian smoothing with mirrored edges (no wrap-around)."""
    if sigma < 0.3:
        return field
    half = max(1, int(np.ceil(3.0 * sigma)))
    t = np.arange(-half, half + 1)
    kernel = np.exp(-0.5 * (t / sigma) ** 2)
    kernel /= kernel.sum()
    for axis in (0, 1):
        pad = [(0, 0), (0, 0)]
        pad[axis] = (half, half)
        padded = np.pad(field, pad, mode="symmetric")
        field = np.apply_along_axis(lambda v: np.convolve(v, kernel, mode="valid"), axis, padded)
    return field


def _need_two_materials(deck, what):
    if deck.nmat != 2:
        raise DeckError(f"{what} need two materials; the deck has nmat = {deck.nmat}")


def to_text(mat):
    """The file text: one material number per line, rows from the bottom."""
    return "\n".join(str(int(v)) for v in np.asarray(mat).ravel()) + "\n"


def write_map(path, mat):
    """Write a map file (one material number per line, rows from the bottom), whole or not at all."""
    return write_atomic(path, to_text(mat), encoding="ascii")


def parse_map(text, nx, ny, nmat=None, source="matnum"):
    """Read a map as the programs do: nx·ny integers, the first item of each non-blank line."""
    values = []
    need = nx * ny
    for idx, line in enumerate(text.splitlines()):
        if len(values) == need:
            break
        item = first_item(line)
        if item is None:
            continue
        v = parse_int(item)
        if v is None:
            raise DeckError(f"{source}, line {idx + 1}: found \"{item}\" where an integer without "
                            "decimal point (material number) was expected")
        if nmat is not None and not 1 <= v <= nmat:
            raise DeckError(f"{source}, line {idx + 1}: material {v} outside 1 .. {nmat} "
                            "(the program stops with code 222)")
        values.append(v)
    if len(values) < need:
        raise DeckError(f"{source}: {len(values)} material numbers where the mesh of {nx} x {ny} "
                        f"needs {need}")
    return np.array(values, dtype=int).reshape(ny, nx)


def read_map(path, nx, ny, nmat=None):
    with open(path, encoding="utf-8", errors="replace") as f:
        return parse_map(f.read(), nx, ny, nmat, source=str(path))


def summary(mat, h=None):
    """Counts and fractions of each material, one line each."""
    mat = np.asarray(mat)
    ny, nx = mat.shape
    total = mat.size
    out = [f"{nx} x {ny} elements" + (f" of {h:g} m ({nx * h:g} m x {ny * h:g} m)" if h else "")]
    for m in sorted(set(mat.ravel().tolist())):
        n = int((mat == m).sum())
        out.append(f"material {m}: {n} elements ({n / total:.1%})")
    return out


def picture(mat):
    """The map as text, top row first, one character per element."""
    return "\n".join("".join(str(int(v)) for v in row) for row in np.asarray(mat)[::-1])


def stack_mismatch(deck, mat, program="compcell"):
    """Why a map is not the sealed stack of layers the layered reference describes, or None.

    The rule is applicability.layered_reference's (for compression by default: whole periods in
    order, both sealed ends on planes of symmetry of the stack; for shearcell and satcell the
    fractions of the rows).

    Parameters
    ----------
    deck : Deck
    mat : array_like of int, shape (ny, nx)
        The map, bottom row first.
    program : str

    Returns
    -------
    str or None
        The reason, or None when the map is the stack.
    """
    from .applicability import layered_reference
    return layered_reference(deck, mat, program)[0]
