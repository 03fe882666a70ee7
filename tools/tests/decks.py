"""Small decks for the tests: a few elements, two or three frequencies."""

ROCK = dict(ks="3.7d10", ros="2650.", km="8.0d9", mum="6.0d9", phi="0.2", cappa="1.0d-13", struc="1.0")
BRINE = dict(rof="1000.", kf="2.25d9", eta="1.0d-3")
GAS = dict(rof="100.", kf="2.0d7", eta="2.0d-5")


def single_fluid(nx=4, ny=4, nl=(2, 2), nfreq=2, fmin="1.0", fmax="1.0d3", lado="0.1",
                 materials=(dict(ROCK, **BRINE), dict(ROCK, **GAS))):
    """A shearcell/compcell deck, every value with a comment after it."""
    lines = [f"{fmin}   fmin (Hz)", f"{fmax}   fmax", f"{nfreq}   nfreq", f"{lado}   lado (m)",
             f"{nx}   nx", f"{ny}   ny", f"{len(materials)}   nmat", ""]
    for k, m in enumerate(materials, start=1):
        lines.append(f"{nl[k - 1]}   nl({k})")
        for name in ("ks", "ros", "km", "mum", "phi", "cappa", "struc", "rof", "kf", "eta"):
            lines.append(f"{m[name]}   {name}({k})")
        lines.append("")
    return "\n".join(lines) + "\n"


def oil_water(nx=4, ny=4, nl=(2, 2), nfreq=2, sato=("0.2", "0.8"), mum=("6.0d9", "6.0d9")):
    """A satcell deck."""
    lines = ["1.0   fmin", "1.0d3   fmax", f"{nfreq}   nfreq", "0.1   lado", f"{nx}   nx", f"{ny}   ny",
             "2   nmat"]
    for k in (1, 2):
        m = dict(ROCK, mum=mum[k - 1], roo="850.", row="1000.", ko="1.5d9", kw="2.25d9", etao="5.0d-3",
                 etaw="1.0d-3", sato=sato[k - 1])
        lines.append(f"{nl[k - 1]}   nl({k})")
        for name in ("ks", "ros", "km", "mum", "phi", "cappa", "struc", "roo", "row", "ko", "kw", "etao",
                     "etaw", "sato"):
            lines.append(f"{m[name]}   {name}({k})")
    return "\n".join(lines) + "\n"
