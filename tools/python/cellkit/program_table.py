"""The programs cellkit knows, one record each: every other module asks this table.

A record names the program's deck family (which material block it reads),
its material-map file, its completion code, the side that fixes the element
size, the tables it writes (columns and units), its parameter and pressure
maps, what its exit codes mean, the boundary modes it takes (--boundary),
and the table that tells a run directory of it apart (and whose rows count
the frequencies done).

This module imports nothing of cellkit, so that every module can use it.
"""

from dataclasses import dataclass, field

__all__ = ["Column", "Table", "MapFile", "Program", "PROGRAM_TABLE", "PROGRAMS", "program", "family_of",
           "SINGLE_FLUID", "OIL_WATER"]

# Material blocks: shearcell, compcell and anisocell have one pore fluid, satcell an oil/water
# mixture with its oil saturation.
SINGLE_FLUID = ("nl", "ks", "ros", "km", "mum", "phi", "cappa", "struc", "rof", "kf", "eta")
OIL_WATER = ("nl", "ks", "ros", "km", "mum", "phi", "cappa", "struc",
             "roo", "row", "ko", "kw", "etao", "etaw", "sato")


@dataclass(frozen=True)
class Column:
    """One column of a result table: an identifier, its unit (UDUNITS text, "1" for a pure
    number) and a long name."""
    name: str
    units: str
    long_name: str


@dataclass(frozen=True)
class Table:
    """A result table: one row per frequency (velocity_angles.freq: per frequency and angle;
    averages.freq: per frequency and test), 32-character fields."""
    file: str
    header: bool
    columns: tuple


@dataclass(frozen=True)
class MapFile:
    """A per-element map file: lines `i j value`.

    name is the variable of read_maps; scale turns the value on disk into units; shift is added
    to both indices (satcell's gradient map numbers the interior elements from 1).
    """
    file: str
    name: str
    long_name: str
    units: str
    scale: float = 1.0
    shift: int = 0


@dataclass(frozen=True)
class Program:
    """What cellkit knows of one program."""
    name: str
    deck_family: str          # "shearcell" (eleven lines a material) or "satcell" (fifteen)
    map_file: str             # the material map it reads
    done_code: int            # its exit code on completion
    size_along: str           # "ny" or "nx": h = lado / that count
    test: str                 # the harmonic test, in words
    wave: str                 # the wave of its velocity curve
    modulus: str              # the modulus of its curves: p55 or p33
    marker: str               # the table only this program writes: it tells a run directory apart
    curves: dict              # where the curves come from (see results.Run.curves)
    tables: tuple             # every result table it writes
    parameter_maps: tuple
    pressure_maps: tuple = ()  # (MapFile, frequency index) pairs: the map of the k-th frequency
    exit_meanings: dict = field(default_factory=dict)
    boundaries: tuple = ()     # the modes of its --boundary option, its default first (none: no option)
    load: str = ""            # the unit load of its test, to which its pressure maps are relative
    requested_pressure: str = None  # --pressure-maps: the prefix of fluid_pressure_K (i j Re p Im p), K from 1

    @property
    def material_lines(self):
        """The names of one material block of its deck, in order."""
        return OIL_WATER if self.deck_family == "satcell" else SINGLE_FLUID

    def table(self, file):
        """The Table of a file name."""
        for t in self.tables:
            if t.file == file:
                return t
        raise KeyError(file)


def _c(name, units, long_name):
    return Column(name, units, long_name)


F = _c("frequency_hz", "Hz", "frequency")


def _comparison_tables(mod, velocity, inv_q, modulus, v_fe, q_fe, p_fe, v_an, q_an, p_an, v_fe_units="km/s"):
    """The tables of the one-modulus programs: three with headers, FE beside the reference, then the
    headerless FE and analytic files (None: not written)."""
    wave = "shear" if mod == "p55" else "P"
    out = [
        Table(velocity, True, (F, _c("velocity_fe", "m/s", f"{wave} phase velocity, finite elements"),
                               _c("velocity_an", "m/s", f"{wave} phase velocity, layered reference"))),
        Table(inv_q, True, (F, _c("inv_q_fe", "1", "1/Q, finite elements"),
                            _c("inv_q_an_x1000", "1", "1000/Q, layered reference"))),
        Table(modulus, True, (F, _c(f"re_{mod}_fe", "Pa", f"Re {mod}, finite elements"),
                              _c(f"re_{mod}_an", "Pa", f"Re {mod}, layered reference"),
                              _c(f"im_{mod}_fe", "Pa", f"Im {mod}, finite elements"),
                              _c(f"im_{mod}_an", "Pa", f"Im {mod}, layered reference"))),
        Table(v_fe, False, (F, _c("velocity_fe", v_fe_units, f"{wave} phase velocity, finite elements"))),
        Table(q_fe, False, (F, _c("inv_q_fe", "1", "1/Q, finite elements"))),
    ]
    if p_fe:
        out.append(Table(p_fe, False, (F, _c(f"re_{mod}_fe", "Pa", f"Re {mod}"), _c(f"im_{mod}_fe", "Pa", f"Im {mod}"))))
    out += [Table(v_an, False, (F, _c("velocity_an", "km/s", f"{wave} phase velocity, layered reference"))),
            Table(q_an, False, (F, _c("inv_q_an_x1000", "1", "1000/Q, layered reference")))]
    if p_an:
        out.append(Table(p_an, False, (F, _c(f"re_{mod}_an", "Pa", f"Re {mod}, layered reference"),
                                       _c(f"im_{mod}_an", "Pa", f"Im {mod}, layered reference"))))
    return tuple(out)


def _parameter_maps(to_gpa, last_name):
    """The nine per-element parameter maps (read in GPa; the value on disk times to_gpa)."""
    return (
        MapFile("kav_global_gnu", "biot_modulus", "Biot modulus M", "GPa", to_gpa),
        MapFile("lambda_global_gnu", "undrained_lambda", "undrained Lamé parameter λ", "GPa", to_gpa),
        MapFile("mu_global_gnu", "shear_modulus", "shear modulus μ", "GPa", to_gpa),
        MapFile("alpha_global_gnu", "biot_coefficient", "Biot coefficient α", "1"),
        MapFile("alpha_kav_global_gnu", "alpha_m", "α·M", "GPa", to_gpa),
        MapFile("rho_bulk_global_gnu", "bulk_density", "bulk density", "kg/m^3"),
        MapFile("rho_f_global_gnu", "fluid_density", "fluid density", "kg/m^3"),
        MapFile("g_global_gnu", "inertial_density", "tortuosity·ρf/φ", "kg/m^3"),
        MapFile(last_name, "viscosity_over_permeability", "viscosity over permeability η/κ", "Pa s/m^2"),
    )


PA_MAPS = _parameter_maps(1e-9, "viscosity_over_perm_global_gnu")

# What an exit code means, for every program; each program's own codes are added below.
COMMON_EXITS = {
    2: ("the deck or the material map is missing, short or unreadable, the map holds more values than the mesh, "
        "fmin, fmax not above 0, or a deck value outside its physical range"),
    3: "a result or map file, or standard output, cannot be written",
    4: "out of memory: the arrays cannot be allocated, or the mesh needs more memory than is at hand",
    5: "unknown argument or bad option value",
    6: "another run is under way in the run directory",
    7: "a result would be NaN, infinite or too wide for its table field",
    9: "the ordering failed",
    56: "nx outside 1 .. 75 (or the --max-side given)",
    57: "ny outside 1 .. 75 (or the --max-side given)",
    99: "the factorisation or solve failed",
    222: "a material number outside 1 .. nmat in the map",
    59: "a layer thickness nl is negative, or every nl is 0",
}
NMAT = "nmat outside 1 .. 255"


def _exits(done, **extra):
    out = dict(COMMON_EXITS)
    out.update({int(k[1:]): v for k, v in extra.items()})
    out[done] = "normal completion"
    return out


_STIFFNESS = ("p11", "p13", "p33", "p15", "p35", "p55")
_LAYERED = ("p11", "p13", "p33", "p55")
_ANGLE_QUANTITIES = (("qp_velocity", "m/s", "qP phase velocity"), ("qp_inv_q", "1", "qP 1/Q"),
                     ("qsv_velocity", "m/s", "qSV phase velocity"), ("qsv_inv_q", "1", "qSV 1/Q"))
_AVERAGES = (("sxx", "Pa", "⟨σxx⟩"), ("syy", "Pa", "⟨σyy⟩"), ("sxy", "Pa", "⟨σxy⟩"),
             ("exx", "1", "⟨εxx⟩"), ("eyy", "1", "⟨εyy⟩"), ("gxy", "1", "⟨2εxy⟩"))

ANISOCELL_TABLES = (
    Table("stiffness.freq", True, (F,) + tuple(
        _c(f"{part}_{e}_fit", "Pa", f"{part.capitalize()} {e}, fitted to the three tests")
        for e in _STIFFNESS for part in ("re", "im"))),
    Table("p33.freq", True, (F, _c("re_p33_fe", "Pa", "Re p33, finite elements"),
                             _c("re_p33_an", "Pa", "Re p33, layered reference"),
                             _c("im_p33_fe", "Pa", "Im p33, finite elements"),
                             _c("im_p33_an", "Pa", "Im p33, layered reference"))),
    Table("stiffness_layered.freq", True, (F,) + tuple(
        _c(f"{part}_{e}_layered", "Pa", f"{part.capitalize()} {e} of the layered C(ω)")
        for e in _LAYERED for part in ("re", "im")) + tuple(
        _c(f"{e}_{limit}", "Pa", f"{e}, {limit} limit of the layered medium")
        for limit in ("relaxed", "unrelaxed") for e in _LAYERED)),
    Table("fit.freq", True, (F, _c("fit_residual", "1", "fit residual |A c - s| / |s|"),
                             _c("reciprocity_gap", "1", "reciprocity gap"),
                             _c("passivity", "1", "smallest eigenvalue of Im C over the largest |C|"))),
    Table("velocity_angles.freq", True, (F, _c("angle_deg", "degree", "angle from the vertical")) + tuple(
        _c(f"{q}_{src}", u, f"{ln}, {'finite elements' if src == 'fe' else 'layered C(ω)'}")
        for src in ("fe", "an") for q, u, ln in _ANGLE_QUANTITIES)),
    Table("averages.freq", True, (F, _c("test", "1", "test: 1 vertical, 2 horizontal compression, 3 shear"))
          + tuple(_c(f"{part}_{q}", u, f"{part.capitalize()} {ln}") for q, u, ln in _AVERAGES
                  for part in ("re", "im"))),
)

PROGRAM_TABLE = {
    "shearcell": Program(
        name="shearcell", deck_family="shearcell", map_file="matnum", done_code=55, size_along="ny",
        test="bottom clamped, no flow across the sides, unit shear traction on top, left and right",
        wave="shear", modulus="p55", marker="Vs55.freq",
        curves=dict(velocity="Vs55.freq", inv_q="inv_Qs55.freq", modulus="p55.freq"),
        tables=_comparison_tables("p55", "Vs55.freq", "inv_Qs55.freq", "p55.freq", "v55_fe.freq",
                                  "inv_q55_fe.freq", "p55_fe.freq", "v55_AN.freq", "inv_q55_AN.freq",
                                  "p55_AN.freq"),
        parameter_maps=PA_MAPS, exit_meanings=_exits(55, c58=NMAT),
        load="1 Pa shear traction on top, left and right", requested_pressure="fluid_pressure_"),
    "compcell": Program(
        name="compcell", deck_family="shearcell", map_file="matnum", done_code=33, size_along="nx",
        test="sides and bottom on rollers, no flow across the sides, unit compression on top",
        wave="compressional", modulus="p33", marker="vp33.freq",
        curves=dict(velocity="vp33.freq", inv_q="inv_qp33.freq", modulus="p33.freq"),
        tables=_comparison_tables("p33", "vp33.freq", "inv_qp33.freq", "p33.freq", "vp33_fe.freq",
                                  "inv_qp33_fe.freq", None, "vp33_AN.freq", "inv_qp33_AN.freq", None),
        parameter_maps=PA_MAPS,
        pressure_maps=tuple((MapFile(f"fort.{49 + k}", "pressure", "fluid pressure |p|", "Pa"), k - 1)
                            for k in range(1, 11)),
        exit_meanings=_exits(33, c58=NMAT), load="1 Pa compression on top",
        requested_pressure="fluid_pressure_"),
    "satcell": Program(
        name="satcell", deck_family="satcell", map_file="matnum_p55", done_code=33, size_along="ny",
        test="the shear test with an oil/water mixture in the pores",
        wave="shear", modulus="p55", marker="vp55.freq",
        curves=dict(velocity="vp55.freq", inv_q="q55.freq", modulus="p55.freq"),
        tables=_comparison_tables("p55", "vp55.freq", "q55.freq", "p55.freq", "vp55_fe.freq",
                                  "inv_q55_fe.freq", "p55_fe.freq", "vp55_AN.freq", "inv_qp55_AN.freq",
                                  "p55_AN.freq", v_fe_units="m/s"),
        parameter_maps=_parameter_maps(1.0, "b_global_gnu"),
        pressure_maps=((MapFile("fluid_pressure_eff_fluid", "pressure", "fluid pressure |p|", "Pa"), 0),
                       (MapFile("mod_grad_pressure_1_phase_1rst_freq", "pressure_gradient", "|grad Re p|",
                                "Pa/m", shift=1), 0)),
        exit_meanings=_exits(33, c55=NMAT),
        load="1 Pa shear traction on top, left and right", requested_pressure="fluid_pressure_"),
    "anisocell": Program(
        name="anisocell", deck_family="shearcell", map_file="matnum", done_code=13, size_along="nx",
        test="vertical compression, horizontal compression and shear on the same sample",
        wave="qP (vertical)", modulus="p33", marker="stiffness.freq",
        curves=dict(angles="velocity_angles.freq", modulus="p33.freq"),
        tables=ANISOCELL_TABLES, parameter_maps=PA_MAPS,
        exit_meanings=_exits(13, c58=NMAT), boundaries=("traction", "periodic", "kinematic"),
        load="unit mean stress of each test"),
}

PROGRAMS = tuple(PROGRAM_TABLE)


def program(name):
    """The record of a program.

    Parameters
    ----------
    name : str
        A program's name; a build's ``_quiet`` suffix (``satcell_quiet``) is dropped.

    Returns
    -------
    Program

    Raises
    ------
    KeyError
        For a name that is no program of the suite.
    """
    key = name.replace("_quiet", "") if isinstance(name, str) else name
    try:
        return PROGRAM_TABLE[key]
    except KeyError:
        raise KeyError(f"unknown program {name!r}: one of {', '.join(PROGRAMS)}") from None


def family_of(name):
    """The deck family of a program: 'shearcell' (one pore fluid) or 'satcell' (oil and water)."""
    return program(name).deck_family
