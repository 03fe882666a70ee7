"""Columns every row of results.csv carries beside the varied values: the mesh and the map's fractions."""

from .deck import DeckError, parse_deck
from .matnum import parse_map


def mesh_columns(program, case):
    """nx, ny, h (m) and the fraction of each material in the case's map, as text; {} for an unreadable deck.

    The fractions are counted on the map the case ran on, so a random map's
    actual composition is on record, not the one asked for.
    """
    try:
        deck = parse_deck(case.deck_text, program, source=case.name)
        out = {"nx": str(deck.nx), "ny": str(deck.ny), "h": repr(float(deck.element_size(program)))}
    except (DeckError, ZeroDivisionError):
        return {}
    try:
        grid = parse_map(case.map_text, deck.nx, deck.ny)
    except (DeckError, ValueError):
        return out
    for m in range(1, max(deck.nmat, 1) + 1):
        out[f"fraction_{m}"] = repr(float((grid == m).sum()) / grid.size)
    return out
