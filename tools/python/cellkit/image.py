"""Material maps from images: a segmented picture of the sample, one material per grey level or colour.

An image (PNG, TIFF, or a numpy `.npy` array of shape (H, W) or (H, W, C)) is
read as it is drawn: row 0 is its top. Labels turn its pixel values into
material numbers: a grey value, a range of grey values or a colour each give
one material. Without labels, an image whose values are the material numbers
1 .. nmat themselves is taken as it is.

The labelled picture becomes the deck's nx x ny mesh by majority vote: every
pixel centre falls in one element, and each element takes the material most
of its pixels carry. A tie goes to the material of the pixel under the
element's centre when it is one of the tied, else to the lowest material
number among them; an element that holds no pixel centre (a mesh finer than
the image) takes the material of the pixel under its centre. The loss is the
fraction of the pixels whose material differs from their element's.

The map's first row (j = 1) is the sample's bottom, the image's first row its
top: the map is the picture flipped upside down.
"""

import os
import re
from dataclasses import dataclass, field

import numpy as np

from .deck import DeckError
from .program_table import PROGRAM_TABLE

MAX_SIDE = 3000  # the programs' --max-side limit


# ---------------------------------------------------------------- reading


@dataclass
class Picture:
    """The pixel values of an image, top row first.

    codes[r, c] indexes values; values[n] is a tuple of channel values
    (one for a grey image, three or four for a colour one).
    """
    source: str
    codes: np.ndarray
    values: list
    channels: int
    top: int            # the largest value a channel can take (255 for 8 bits), for full opacity
    counts: np.ndarray = field(default=None)

    @property
    def shape(self):
        return self.codes.shape

    def describe(self, n):
        return describe_value(self.values[n], self.channels, self.top)


def describe_value(value, channels, top=255):
    """A pixel value as the user writes it: 128, #ff0000, or 1000,0,0 for a colour beyond 8 bits."""
    if len(value) == 1:
        v = value[0]
        return str(int(v)) if float(v).is_integer() else repr(float(v))
    if top == 255 and all(0 <= v <= 255 for v in value):
        return "#" + "".join(f"{int(v):02x}" for v in value)
    return ",".join(str(int(v)) for v in value)


def _pil_array(path):
    from PIL import Image, UnidentifiedImageError
    try:
        with Image.open(path) as im:
            if getattr(im, "n_frames", 1) > 1:
                raise DeckError(f"{path}: the image holds {im.n_frames} frames; give a single picture")
            mode = im.mode
            if mode == "1":
                return np.array(im.convert("L")), 255
            if mode == "P":
                im = im.convert("RGBA")  # the palette, transparency included
                return np.array(im), 255
            if mode in ("L", "LA", "RGB", "RGBA"):
                return np.array(im), 255
            if mode.startswith("I;16"):
                return np.array(im).astype(np.int64), 65535
            if mode in ("I", "F"):
                return np.array(im), None
            raise DeckError(f"{path}: images of mode {mode} are not read; save it as grey, RGB or RGBA")
    except UnidentifiedImageError:
        raise DeckError(f"{path}: not an image cellkit can read (PNG, TIFF or .npy)") from None


def _tiff_array(path):
    import tifffile
    try:
        with tifffile.TiffFile(path) as tif:
            series = tif.series[0]
            axes = series.axes
            arr = series.asarray()
    except (tifffile.TiffFileError, ValueError) as e:
        raise DeckError(f"{path}: not a TIFF cellkit can read: {e}") from None
    if "S" in axes:  # the samples (colour channels) last
        arr = np.moveaxis(arr, axes.index("S"), -1)
        axes = axes.replace("S", "") + "S"
    keep = [a for a in axes if a in "YXS"]
    extra = {a: n for a, n in zip(axes, arr.shape) if a not in "YXS" and n > 1}
    if extra:
        raise DeckError(f"{path}: the TIFF holds more than one picture (axes {series.axes}, shape "
                        f"{series.shape}); give a single 2-D image")
    arr = arr.reshape([n for a, n in zip(axes, arr.shape) if a in keep])
    top = np.iinfo(arr.dtype).max if np.issubdtype(arr.dtype, np.integer) else None
    return arr, top


def read_picture(path):
    """The pixel values of an image file, top row first.

    Parameters
    ----------
    path : str or os.PathLike
        A PNG (or any picture PIL reads), a TIFF (.tif, .tiff) or a numpy
        array (.npy) of shape (H, W) or (H, W, C), C = 3 or 4. Integer
        values, or floats that are whole numbers.

    Returns
    -------
    Picture
        An opaque alpha channel is dropped, and a colour image whose pixels
        are all grey (equal channels) is read as grey.

    Raises
    ------
    DeckError
        For a file that cannot be read or holds no single 2-D picture.
    """
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise DeckError(f"{path}: no such image file")
    ext = os.path.splitext(path)[1].lower()
    if ext == ".npy":
        try:
            arr = np.load(path, allow_pickle=False)
        except ValueError as e:
            raise DeckError(f"{path}: not a numpy array file: {e}") from None
        top = np.iinfo(arr.dtype).max if np.issubdtype(arr.dtype, np.integer) else None
    elif ext in (".tif", ".tiff"):
        arr, top = _tiff_array(path)
    else:
        arr, top = _pil_array(path)
    return _picture(arr, top, path)


def _picture(arr, top, source):
    arr = np.asarray(arr)
    if arr.dtype == bool:
        arr = arr.astype(np.int64)
    if arr.ndim == 3 and arr.shape[2] == 1:
        arr = arr[:, :, 0]
    if arr.ndim not in (2, 3) or (arr.ndim == 3 and arr.shape[2] not in (2, 3, 4)) or 0 in arr.shape:
        raise DeckError(f"{source}: an array of shape {arr.shape}; a picture is (H, W) or (H, W, C) with "
                        "C = 3 (RGB) or 4 (RGBA)")
    if not np.issubdtype(arr.dtype, np.integer):
        if not np.issubdtype(arr.dtype, np.floating):
            raise DeckError(f"{source}: values of type {arr.dtype}; give integers")
        bad = ~np.isfinite(arr) | (arr != np.round(arr))
        if bad.any():
            r, c = np.argwhere(bad)[0][:2]
            raise DeckError(f"{source}: {int(bad.sum())} value(s) that are not whole numbers, the first "
                            f"{arr[r, c]!r} at row {r}, column {c} (from the top left): give integer labels")
        arr = arr.astype(np.int64)
    if top is None:
        top = 255 if arr.min() >= 0 and arr.max() <= 255 else int(arr.max())
    if arr.ndim == 3:
        if arr.shape[2] in (2, 4) and (arr[:, :, -1] == top).all():
            arr = arr[:, :, :-1]  # an opaque image: its alpha says nothing
        if arr.shape[2] == 2:  # grey with transparency: as RGBA, so that a pixel is 1, 3 or 4 values
            arr = arr[:, :, [0, 0, 0, 1]]
        if arr.shape[2] == 3 and (arr[:, :, 0] == arr[:, :, 1]).all() and (arr[:, :, 1] == arr[:, :, 2]).all():
            arr = arr[:, :, 0]  # grey pixels stored as colour
    h, w = arr.shape[:2]
    if arr.ndim == 2:
        values, codes, counts = np.unique(arr.ravel(), return_inverse=True, return_counts=True)
        values = values[:, None]
    else:
        values, codes, counts = np.unique(arr.reshape(h * w, -1), axis=0, return_inverse=True, return_counts=True)
    return Picture(source, codes.reshape(h, w), [tuple(int(x) for x in v) for v in values], values.shape[1], top,
                   counts)


# ---------------------------------------------------------------- labels

@dataclass(frozen=True)
class Label:
    """Pixels of one grey value, a range of grey values (low .. high) or one colour make one material."""
    low: tuple          # channel values; for a grey range, (low,)
    high: tuple         # = low but for a grey range
    material: int
    text: str           # as the user wrote it, for messages


_ENTRY = re.compile(r"(.+?)\s*=\s*([+-]?\d+)\Z")


def _key(text, where):
    t = text.strip()
    try:
        if t.startswith("#"):
            h = t[1:]
            if len(h) not in (6, 8) or not re.fullmatch(r"[0-9a-fA-F]+", h):
                raise ValueError
            v = tuple(int(h[k:k + 2], 16) for k in range(0, len(h), 2))
            return v, v
        parts = [p.strip() for p in t.split(",")]
        grey_range = re.fullmatch(r"([+-]?\d+)-([+-]?\d+)", t)
        if grey_range:
            a, b = grey_range.groups()
            if int(a) > int(b):
                raise DeckError(f"{where}: the grey range {t} runs downwards; write LOW-HIGH")
            return (int(a),), (int(b),)
        if len(parts) in (1, 3, 4):
            v = tuple(int(p) for p in parts)
            return v, v
    except ValueError:
        pass
    raise DeckError(f"{where}: cannot read the pixel value {t!r}: write a grey value (128), a grey range "
                    "(100-180), a colour #rrggbb or #rrggbbaa, or R,G,B or R,G,B,A")


def parse_labels(items, source="--labels"):
    """Labels from their text: entries VALUE=MATERIAL, where VALUE is a grey value (128), a grey range
    (100-180, both ends included), a colour #rrggbb / #rrggbbaa, or R,G,B / R,G,B,A.

    Entries are separated by commas, semicolons or blanks (a colour's own commas belong to it: each
    entry ends at its =MATERIAL). An item without '=' names a file holding entries, any number to a
    line; a '#' followed by a blank, or at the end of a line, starts a comment there.

    Parameters
    ----------
    items : str or sequence of str
        One --labels value, or several.
    source : str
        What to name in messages.

    Returns
    -------
    list of Label

    Raises
    ------
    DeckError
        For an entry that cannot be read, naming it.
    """
    if isinstance(items, str):
        items = [items]
    labels = []
    for item in items:
        if "=" not in item:
            path = item
            try:
                with open(path, encoding="utf-8") as f:
                    lines = f.read().splitlines()
            except OSError as e:
                raise DeckError(f"{source} {item!r}: neither entries VALUE=MATERIAL nor a readable file "
                                f"({e.strerror})") from None
            for n, line in enumerate(lines, start=1):
                line = re.sub(r"(^|\s)#(\s.*)?$", "", line)
                labels += _parse_entries(line, f"{path}, line {n}")
        else:
            labels += _parse_entries(item, source)
    if not labels:
        raise DeckError(f"{source}: no labels given")
    return labels


def _parse_entries(text, where):
    out = []
    pending = []
    text = re.sub(r"\s*=\s*", "=", text.strip())
    text = re.sub(r"(\d)\s*-\s*(\d)", r"\1-\2", text)
    for token in re.split(r"[;\s]*,[;\s]*|[;\s]+", text):
        if not token:
            continue
        if "=" not in token:
            pending.append(token)  # a colour's channel, completed by the token that ends in =MATERIAL
            continue
        entry = ",".join(pending + [token])
        pending = []
        m = _ENTRY.match(entry)
        if not m:
            raise DeckError(f"{where}: cannot read the label {entry!r}: write VALUE=MATERIAL")
        low, high = _key(m.group(1), f"{where}, label {entry!r}")
        out.append(Label(low, high, int(m.group(2)), entry))
    if pending:
        raise DeckError(f"{where}: {','.join(pending)!r} has no =MATERIAL")
    return out


def _matches(label, value, channels, top):
    """Whether a label takes a pixel value; a grey label takes grey colour pixels, a colour label with
    equal channels takes grey pixels, an RGB label takes opaque RGBA pixels."""
    low, high = label.low, label.high
    if len(low) == 1 and channels >= 3:  # a grey value on a colour image: a pixel with equal channels
        rgb = value[:3]
        ok = rgb[0] == rgb[1] == rgb[2] and low[0] <= rgb[0] <= high[0]
        return ok and (channels == 3 or value[3] == top)
    if len(low) == 1:
        return low[0] <= value[0] <= high[0]
    if channels == 1:  # a colour label on a grey image: only a grey colour, fully opaque
        return low[0] == low[1] == low[2] and value[0] == low[0] and (len(low) == 3 or low[3] == top)
    if len(low) == 3 and channels == 4:
        return value[:3] == low and value[3] == top
    if len(low) == 4 and channels == 3:
        return value == low[:3] and low[3] == top
    return value == low


def label_picture(picture, labels, nmat, deck_source="the deck"):
    """The material number of every pixel.

    Parameters
    ----------
    picture : Picture
    labels : list of Label or None
        None: the image's values must be the material numbers 1 .. nmat.
    nmat : int
        The deck's number of materials: every label's material lies in 1 .. nmat.
    deck_source : str
        The deck's name, for messages.

    Returns
    -------
    materials : ndarray of int, shape (H, W)
        Top row first.
    notes : list of str
        Labels that match no pixel.

    Raises
    ------
    DeckError
        For a material outside 1 .. nmat, a value two labels give different
        materials, or values no label maps (each with its pixel count).
    """
    notes = []
    if labels is None:
        grey = picture.channels == 1
        per_value = np.array([v[0] if grey else -1 for v in picture.values])
        if not grey or (per_value < 1).any() or (per_value > nmat).any():
            shown = _listing(picture, range(len(picture.values)))
            raise DeckError(f"{picture.source}: its values ({shown}) are not the material numbers 1 .. {nmat} "
                            f"of {deck_source}: give --labels VALUE=MATERIAL,... (e.g. --labels "
                            f"{picture.describe(0)}=1)")
        return per_value[picture.codes], notes
    for lab in labels:
        if not 1 <= lab.material <= nmat:
            raise DeckError(f"label {lab.text}: material {lab.material} is outside 1 .. {nmat} "
                            f"(nmat of {deck_source})")
    per_value = np.zeros(len(picture.values), dtype=np.int64)
    used = set()
    for n, value in enumerate(picture.values):
        hits = [lab for lab in labels if _matches(lab, value, picture.channels, picture.top)]
        materials = {lab.material for lab in hits}
        if len(materials) > 1:
            raise DeckError(f"{picture.source}: the value {picture.describe(n)} is labelled "
                            + " and ".join(f"{lab.text}" for lab in hits) + ": give it one material")
        if hits:
            per_value[n] = hits[0].material
            used.update(hits)
    unmapped = np.flatnonzero(per_value == 0)
    if unmapped.size:
        raise DeckError(f"{picture.source}: {unmapped.size} value(s) that no label maps: "
                        f"{_listing(picture, unmapped)}; give each a material with --labels")
    for lab in labels:
        if lab not in used:
            notes.append(f"label {lab.text} matches no pixel of {picture.source}")
    return per_value[picture.codes], notes


def _listing(picture, indices, room=12):
    """'64 (1200 pixels), 200 (3 pixels)', the most frequent first, at most room of them."""
    order = sorted(indices, key=lambda n: (-picture.counts[n], n))
    text = ", ".join(f"{picture.describe(n)} ({picture.counts[n]} pixel{'s' if picture.counts[n] != 1 else ''})"
                     for n in order[:room])
    if len(order) > room:
        rest = int(sum(picture.counts[n] for n in order[room:]))
        text += f" and {len(order) - room} more value(s) ({rest} pixels)"
    return text


# ---------------------------------------------------------------- resampling


def _cells(n_pixels, n_elements):
    """The element each pixel centre falls in: floor((p + 1/2)·n_elements/n_pixels), in integers."""
    return ((2 * np.arange(n_pixels) + 1) * n_elements) // (2 * n_pixels)


def _under(n_elements, n_pixels):
    """The pixel under each element centre: floor((e + 1/2)·n_pixels/n_elements), in integers (on a
    pixel boundary, the pixel after it)."""
    return np.minimum(((2 * np.arange(n_elements) + 1) * n_pixels) // (2 * n_elements), n_pixels - 1)


def majority(materials, nx, ny):
    """Resample a picture of material numbers to nx x ny elements by majority vote.

    Parameters
    ----------
    materials : array_like of int, shape (H, W)
        Material numbers, top row first.
    nx, ny : int
        The mesh.

    Returns
    -------
    grid : ndarray of int, shape (ny, nx)
        Top row first, as the picture (flip it for a map).
    loss : float
        The fraction of the pixels whose material differs from their element's.

    Notes
    -----
    Every pixel centre falls in one element; the element takes the material
    most of its pixels carry. A tie goes to the material of the pixel under
    the element's centre when it is among the tied, else to the lowest
    material number among them. An element holding no pixel centre takes
    the material of the pixel under its centre.
    """
    mat = np.asarray(materials)
    h, w = mat.shape
    row, col = _cells(h, ny), _cells(w, nx)
    element = (row[:, None] * nx + col[None, :]).ravel()
    centre = mat[np.ix_(_under(ny, h), _under(nx, w))].ravel()
    # votes: (element, material) pairs with their pixel counts
    pair = element.astype(np.int64) * (int(mat.max()) + 1) + mat.ravel()
    keys, votes = np.unique(pair, return_counts=True)
    e_of, m_of = np.divmod(keys, int(mat.max()) + 1)
    not_centre = (m_of != centre[e_of]).astype(np.int64)
    order = np.lexsort((m_of, not_centre, -votes, e_of))  # most votes, then the centre's, then lowest
    first = np.unique(e_of[order], return_index=True)[1]
    grid = centre.copy()  # elements without a pixel centre
    grid[e_of[order][first]] = m_of[order][first]
    loss = float((mat.ravel() != grid[element]).mean())
    return grid.reshape(ny, nx), loss


# ---------------------------------------------------------------- the map


@dataclass
class ImageMap:
    """A map made from an image, with what it cost."""
    grid: np.ndarray          # (ny, nx), bottom row first, as the map file holds it
    picture_shape: tuple      # (H, W) pixels
    image_fractions: dict     # material -> fraction of the pixels
    loss: float               # fraction of the pixels whose material differs from their element's
    notes: list


def image_map(path, deck, labels=None, native=False):
    """The material map of a deck from an image.

    Parameters
    ----------
    path : str or os.PathLike
        The image (PNG, TIFF or .npy).
    deck : Deck
        Gives nmat, and nx, ny unless native.
    labels : list of Label, str, sequence of str, or None
        Pixel values to materials (parse_labels' text is accepted); None: the
        values are the material numbers already.
    native : bool
        One element per pixel: the mesh is the image's W x H, not the deck's.

    Returns
    -------
    ImageMap

    Raises
    ------
    DeckError
        For an unreadable image, labels that do not fit it or the deck, or
        (native) an image wider or taller than the programs' 3000 elements.
    """
    if isinstance(labels, str) or (labels is not None and not all(isinstance(lab, Label) for lab in labels)):
        labels = parse_labels(labels)
    picture = read_picture(path)
    materials, notes = label_picture(picture, labels, deck.nmat, deck.source)
    h, w = materials.shape
    fractions = {int(m): float(c) / materials.size for m, c in zip(*np.unique(materials, return_counts=True))}
    if native:
        if max(h, w) > MAX_SIDE:
            raise DeckError(f"{path}: {w} x {h} pixels; the programs take at most {MAX_SIDE} elements a side: "
                            "resample it to the deck's mesh (without --native)")
        grid, loss = materials, 0.0
    else:
        nx, ny = deck.nx, deck.ny
        if nx < 1 or ny < 1:
            raise DeckError(f"{deck.source}: nx = {nx}, ny = {ny}: no mesh to resample to")
        grid, loss = majority(materials, nx, ny)
        if w * ny != h * nx:
            notes.append(f"the image is {w} x {h} pixels, the mesh {nx} x {ny} square elements: the picture "
                         f"is stretched {nx / w * h / ny:.3g} times along x relative to y")
    return ImageMap(np.ascontiguousarray(grid[::-1]), (h, w), fractions, loss, notes)


def native_values(deck, picture_shape, program, pixel_size=None):
    """The deck values that give one square element of side pixel_size per pixel.

    nx, ny are the image's width and height. lado is the sample's height
    ny·pixel_size for the shear programs (h = lado/ny) and its width
    nx·pixel_size for compcell and anisocell (h = lado/nx); without a pixel size lado
    stays, and h is what it gives.

    Parameters
    ----------
    deck : Deck
    picture_shape : tuple of int
        (H, W) pixels.
    program : str or None
        The program the deck is for; needed for lado when the image is not
        square (None for a square one).
    pixel_size : float, optional
        Metres.

    Returns
    -------
    dict
        name -> value, for Deck.with_values.
    """
    h, w = picture_shape
    values = {"nx": w, "ny": h}
    if pixel_size is not None:
        if not pixel_size > 0:
            raise DeckError(f"--pixel-size {pixel_size}: give a size in metres above 0")
        if program is None and w != h:
            raise DeckError(f"the image is {w} x {h} pixels: lado is the sample's height for shearcell and "
                            "satcell, its width for compcell: name the program (--program)")
        across = program is not None and PROGRAM_TABLE[program].size_along == "nx"
        values["lado"] = (w if across else h) * pixel_size
    return values
