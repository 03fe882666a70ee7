"""Correlated random two-material maps: a thresholded Gaussian random field.

The field is a sum of M random plane waves (the randomisation method),

    g(x) = sqrt(2/M) · sum_m cos(k_m · x + phi_m),

with phases phi_m uniform in [0, 2 pi) and wave vectors k_m drawn from the
spectral density of the chosen covariance. Its covariance is exactly the
model's, E[g(x) g(x + r)] = E[cos(k · r)] = rho(r), and for large M it is
close to Gaussian. Because g is a function of position in metres, not of
element indices, the same seed gives the same physical medium on every mesh
of the same sample: a finer mesh samples it at more element centres.

Covariances, with s = sqrt((rx/ax)^2 + (ry/ay)^2) the lag in correlation
lengths (anisotropic lengths ax along x, ay along y):

    exponential   rho = exp(-s)
    gaussian      rho = exp(-s^2)
    vonkarman     rho = 2^(1-nu)/Gamma(nu) · s^nu · K_nu(s)   (nu = 1/2 is the exponential)

Their two-dimensional spectral densities (unit lengths) are Gaussian,
exp(-k^2/4)/(4 pi), and nu/pi · (1 + k^2)^-(nu+1), whose radial distribution
function 1 - (1 + k^2)^-nu inverts in closed form.

The map puts material 2 on the round(fraction·nx·ny) elements whose centres
carry the largest values of g, so the fraction is met to one element. The
threshold is then the (1 - fraction) quantile of g.

The measured correlation length of a map undoes the thresholding: for a
Gaussian field of correlation rho cut at the level t, the indicator of
{g > t} has the covariance

    C_I(rho) = 1/(2 pi) · integral_0^asin(rho) exp(-t^2 / (1 + sin theta)) dtheta,

increasing in rho. The indicator's covariance at each lag along an axis,
estimated from the map, is turned back into rho, and the length is the lag
at which rho falls to the model's value at one correlation length (1/e for
the exponential and the Gaussian), interpolated between lags.
"""

import math
from functools import lru_cache
from statistics import NormalDist

import numpy as np

from .deck import DeckError

COVARIANCES = ("exponential", "gaussian", "vonkarman")
MODES = 2000          # plane waves of a field
_CHUNK = 250          # plane waves summed at a time (bounds the memory of a 75 x 75 map to a few MB)


# ---------------------------------------------------------------- the model

def bessel_k(nu, x):
    """The modified Bessel function of the second kind K_nu(x), x > 0.

    K_nu(x) = integral_0^inf exp(-x cosh t) cosh(nu t) dt, by the trapezoidal
    rule up to where the integrand is below e^-50 of its value at t = 0.
    """
    x = np.asarray(x, dtype=float)
    top = np.arccosh(1.0 + 50.0 / np.maximum(x, 1e-12))
    u = np.linspace(0.0, 1.0, 4001)
    t = u[:, None] * top[None, ...] if x.ndim else u * top
    f = np.exp(-x * (np.cosh(t) - 1.0)) * np.cosh(nu * t)
    return np.exp(-x) * np.trapz(f, t, axis=0)


def correlation(covariance, s, nu=0.5):
    """The model's correlation at lags s (in correlation lengths)."""
    s = np.abs(np.asarray(s, dtype=float))
    if covariance == "exponential":
        return np.exp(-s)
    if covariance == "gaussian":
        return np.exp(-s * s)
    if covariance == "vonkarman":
        out = np.ones_like(s)
        pos = s > 0
        out[pos] = 2.0 ** (1.0 - nu) / math.gamma(nu) * s[pos] ** nu * bessel_k(nu, s[pos])
        return out
    raise DeckError(f"unknown covariance {covariance!r}: one of {', '.join(COVARIANCES)}")


def _one_length_value(covariance, nu):
    """rho at a lag of one correlation length: where the measured length is read."""
    return float(correlation(covariance, np.array([1.0]), nu)[0])


def wave_vectors(covariance, count, rng, nu=0.5):
    """count wave vectors (rows kx, ky) drawn from the spectral density of unit correlation lengths."""
    if covariance == "gaussian":
        return rng.normal(scale=math.sqrt(2.0), size=(count, 2))
    if covariance == "exponential":
        nu = 0.5
    elif covariance != "vonkarman":
        raise DeckError(f"unknown covariance {covariance!r}: one of {', '.join(COVARIANCES)}")
    u = rng.random(count)
    k = np.sqrt((1.0 - u) ** (-1.0 / nu) - 1.0)
    angle = rng.random(count) * 2.0 * math.pi
    return np.column_stack([k * np.cos(angle), k * np.sin(angle)])


def check_model(covariance, lengths, nu):
    if covariance not in COVARIANCES:
        raise DeckError(f"unknown covariance {covariance!r}: one of {', '.join(COVARIANCES)}")
    if not all(a > 0 for a in lengths):
        raise DeckError(f"correlation lengths must be positive, not {lengths}")
    if covariance == "vonkarman" and not nu > 0:
        raise DeckError(f"the von Karman exponent nu must be positive, not {nu}")


# ---------------------------------------------------------------- the field and the map

def gaussian_field(nx, ny, h, lengths, covariance="exponential", seed=1, nu=0.5, modes=MODES):
    """The field g at the element centres, shape (ny, nx); h and lengths (ax, ay) in metres."""
    check_model(covariance, lengths, nu)
    rng = np.random.default_rng(seed)
    k = wave_vectors(covariance, modes, rng, nu)
    phase = rng.random(modes) * 2.0 * math.pi
    kx = k[:, 0] / lengths[0]
    ky = k[:, 1] / lengths[1]
    x = (np.arange(nx) + 0.5) * h
    y = (np.arange(ny) + 0.5) * h
    g = np.zeros((ny, nx))
    for a in range(0, modes, _CHUNK):
        b = min(a + _CHUNK, modes)
        arg = (x[None, None, :] * kx[a:b, None, None] + y[None, :, None] * ky[a:b, None, None]
               + phase[a:b, None, None])
        g += np.cos(arg).sum(axis=0)
    return g * math.sqrt(2.0 / modes)


def threshold(field, fraction):
    """Material 2 on the round(fraction·size) largest values of the field, material 1 elsewhere."""
    if not 0.0 <= fraction <= 1.0:
        raise DeckError(f"the fraction of material 2 must lie in 0 .. 1, not {fraction}")
    count = int(round(fraction * field.size))
    order = np.argsort(-field, axis=None, kind="stable")
    mat = np.ones(field.size, dtype=int)
    mat[order[:count]] = 2
    return mat.reshape(field.shape)


def field_map(nx, ny, h, fraction, lengths, covariance="exponential", seed=1, nu=0.5, modes=MODES):
    """A two-material map of nx x ny elements of size h (m) cut from a seeded Gaussian field."""
    return threshold(gaussian_field(nx, ny, h, lengths, covariance, seed, nu, modes), fraction)


def random_field(deck, fraction, lengths, covariance="exponential", seed=1, nu=0.5, program=None):
    """The map of a deck; returns (map, notes). lengths (ax, ay) in metres."""
    if deck.nmat != 2:
        raise DeckError(f"random fields need two materials; the deck has nmat = {deck.nmat}")
    h = deck.element_size(program)
    grid = field_map(deck.nx, deck.ny, h, fraction, lengths, covariance, seed, nu)
    notes = []
    for axis, a, n in (("x", lengths[0], deck.nx), ("y", lengths[1], deck.ny)):
        if a < h:
            notes.append(f"the correlation length along {axis}, {a:g} m, is below the element size {h:g} m: "
                         "the mesh does not resolve the medium")
        elif a > n * h / 4:
            notes.append(f"the correlation length along {axis}, {a:g} m, exceeds a quarter of the sample "
                         f"({n * h:g} m): few correlated patches, the measured length is uncertain")
    return grid, notes


# ---------------------------------------------------------------- measuring a map

def measured_fraction(mat, material=2):
    mat = np.asarray(mat)
    return float((mat == material).sum()) / mat.size


def indicator_correlation(mat, axis, max_lag):
    """The normalised covariance of the indicator of material 2 at lags 0 .. max_lag elements along an axis.

    axis 1 is x (along a row), 0 is y. The mean is the map's own fraction; every
    pair of elements at the lag inside the sample counts once.
    """
    ind = (np.asarray(mat) == 2).astype(float)
    p = ind.mean()
    if p in (0.0, 1.0):
        return np.full(max_lag + 1, np.nan)
    d = ind - p
    n = ind.shape[axis]
    out = np.full(max_lag + 1, np.nan)
    for lag in range(min(max_lag, n - 1) + 1):
        a = np.take(d, range(0, n - lag), axis=axis)
        b = np.take(d, range(lag, n), axis=axis)
        out[lag] = float(np.mean(a * b)) / (p * (1.0 - p))
    return out


def gaussian_correlation(indicator, fraction):
    """The Gaussian field's correlation rho behind an indicator correlation, for a map cut at a fraction."""
    normalised, rho = _indicator_table(float(fraction))
    return np.interp(indicator, normalised, rho, left=-1.0, right=1.0)


@lru_cache(maxsize=64)
def _indicator_table(fraction):
    """(normalised indicator covariance, rho) on a grid of rho, increasing, for the cut at a fraction."""
    t = NormalDist().inv_cdf(1.0 - fraction)
    rho = np.linspace(-1.0, 1.0, 4001)[1:]  # at rho = -1 the integrand's denominator vanishes
    theta_top = np.arcsin(rho)
    u = np.linspace(0.0, 1.0, 401)
    theta = u[:, None] * theta_top[None, :]
    cov = np.trapz(np.exp(-t * t / (1.0 + np.sin(theta))), theta, axis=0) / (2.0 * math.pi)
    return cov / (fraction * (1.0 - fraction)), rho


def measured_length(mat, h, covariance="exponential", nu=0.5, axis=1):
    """The correlation length (m) along an axis (1: x, 0: y) read from a map; NaN when the map is too small.

    The lag at which the recovered field correlation first falls below the
    model's value at one correlation length, interpolated linearly in log rho
    between the lags either side. Lags up to half the sample count.
    """
    mat = np.asarray(mat)
    p = measured_fraction(mat)
    if p in (0.0, 1.0):
        return math.nan
    n = mat.shape[axis]
    ind = indicator_correlation(mat, axis, max(1, n // 2))
    rho = gaussian_correlation(ind, p)
    level = _one_length_value(covariance, nu)
    below = np.nonzero(rho < level)[0]
    if not below.size:
        return math.nan
    j = int(below[0])
    r0, r1 = rho[j - 1], rho[j]
    if r1 <= 0.0:
        frac = (r0 - level) / (r0 - r1)
    else:
        frac = (math.log(r0) - math.log(level)) / (math.log(r0) - math.log(r1))
    return (j - 1 + frac) * h


def measured_lengths(mat, h, covariance="exponential", nu=0.5):
    """(length along x, length along y) in metres."""
    return measured_length(mat, h, covariance, nu, axis=1), measured_length(mat, h, covariance, nu, axis=0)


def field_layout(deck, opts):
    """The map of a sweep's or cellkit matnum's `field` layout: options fraction, length (one value for
    both axes, or lengths (ax, ay)), covariance, nu, seed and program (which fixes h)."""
    lengths = opts.get("lengths")
    if opts.get("length") is not None:
        lengths = (opts["length"], opts["length"])
    return random_field(deck, opts["fraction"], lengths, opts.get("covariance", "exponential"),
                        int(opts.get("seed", 1)), opts.get("nu", 0.5), opts.get("program"))
