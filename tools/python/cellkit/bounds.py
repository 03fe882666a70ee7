"""Relaxed and unrelaxed moduli of a sample of any number of materials, from its volume fractions alone.

Where the layered reference does not describe the map (an inclusion, random
patches, a stack of other fractions), the figures show instead the two limits
between which a frequency sweep moves:

- relaxed (low frequency): the fluid pressure has equalised over the sample,
  so the pore fluids act as one mixed fluid (Wood: the pore-volume-weighted
  harmonic mean of the fluid moduli) in Gassmann's relation applied to the
  Hill-averaged frame; the same on the Reuss and on the Voigt frames gives
  its range, wide when the frames differ much (stiff grains in a loose,
  connected pore frame lie near the Reuss end, far below Hill);
- unrelaxed (high frequency): no fluid moves between the materials, each is
  undrained (Gassmann with its own fluid), and the sample takes the Hill
  average of the undrained moduli, inside their Reuss and Voigt averages.

The modulus is the one the program measures: p55 = μ for shear, and the
plane-wave modulus p33 = K + 4μ/3 for compression. Velocities use the
volume-averaged bulk density.
"""

import math
from dataclasses import dataclass


def gassmann(kd, ks, phi, kf):
    """Undrained bulk modulus Kd + α²M, α = 1 − Kd/Ks, 1/M = (α − φ)/Ks + φ/Kf."""
    alpha = 1.0 - kd / ks
    m = 1.0 / ((alpha - phi) / ks + phi / kf)
    return kd + alpha * alpha * m


def voigt(values, fractions):
    return sum(f * v for v, f in zip(values, fractions))


def reuss(values, fractions):
    return 1.0 / sum(f / v for v, f in zip(values, fractions) if f > 0)


def hill(values, fractions):
    """The mean of the Voigt (arithmetic) and Reuss (harmonic) averages."""
    return 0.5 * (voigt(values, fractions) + reuss(values, fractions))


@dataclass(frozen=True)
class Material:
    ks: float
    ros: float
    km: float
    mum: float
    phi: float
    kf: float
    rof: float

    @property
    def density(self):
        return (1.0 - self.phi) * self.ros + self.phi * self.rof


def materials_of(deck):
    """The materials of a deck; satcell's pore fluid is its oil/water mixture (Wood modulus,
    saturation-weighted density), as the program and its reference take it."""
    out = []
    for k in range(1, deck.nmat + 1):
        g = lambda name: deck[f"{name}({k})"]  # noqa: E731
        if deck.program == "satcell":
            s = g("sato")
            kf = 1.0 / ((1.0 - s) / g("kw") + s / g("ko"))
            rof = (1.0 - s) * g("row") + s * g("roo")
        else:
            kf, rof = g("kf"), g("rof")
        out.append(Material(g("ks"), g("ros"), g("km"), g("mum"), g("phi"), kf, rof))
    return out


@dataclass(frozen=True)
class Limits:
    relaxed: float      # modulus, Pa
    unrelaxed: float    # Hill average of the undrained moduli
    reuss: float        # the Reuss and Voigt averages of the undrained moduli, between which
    voigt: float        # any arrangement of the undrained materials lies
    density: float      # kg/m^3
    relaxed_reuss: float = None   # relaxed on the Reuss and on the Voigt averages of the frames
    relaxed_voigt: float = None

    def velocity(self, modulus):
        return math.sqrt(modulus / self.density)


def limits(materials, fractions, compression):
    """Relaxed and unrelaxed modulus (p33 when compression, else p55) for the volume fractions."""
    f = [float(x) for x in fractions]
    phi = voigt([m.phi for m in materials], f)
    pore = [fk * m.phi for fk, m in zip(f, materials)]
    pore = [p / sum(pore) for p in pore]
    kf_mixed = reuss([m.kf for m in materials], pore)
    density = voigt([m.density for m in materials], f)

    def relaxed_on(average):
        kd, ks, mu = (average([getattr(m, a) for m in materials], f) for a in ("km", "ks", "mum"))
        if compression:
            return gassmann(kd, ks, phi, kf_mixed) + 4.0 * mu / 3.0
        return mu  # shear changes no volume: the fluid does not stiffen the frame
    if compression:
        undrained = [gassmann(m.km, m.ks, m.phi, m.kf) + 4.0 * m.mum / 3.0 for m in materials]
    else:
        undrained = [m.mum for m in materials]
    return Limits(relaxed_on(hill), hill(undrained, f), reuss(undrained, f), voigt(undrained, f), density,
                  relaxed_on(reuss), relaxed_on(voigt))
