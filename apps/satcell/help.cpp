/*
 * Holds the help text that main hands to run_program, as a single constant for both builds of the
 * program.
 */
#include "apps/satcell/help.hpp"

namespace cell::satcell {

// A const at namespace scope is local to its source file by default; the extern declaration in the
// included header is what lets main.cpp link to it. The raw string keeps line breaks and quotes as
// typed, and a closing parenthesis directly followed by a double quote would end it early. The
// program name stays a placeholder because main chooses between two names. The deck order, file
// names, limits and exit codes are plain text here, so a change to block_lines, to the result
// tables or to the checks has to be repeated by hand.
const char* const help_text = R"(usage: {program} < deck
       {program} --help | --version

Harmonic shear test of a porous sample whose pores hold oil and water: bottom
clamped, no flow across the sides, unit shear traction on the top, right and
left sides. Each material's pore fluid is the oil/water mixture of its oil
saturation. For every frequency it prints and tabulates the shear modulus p55,
the shear velocity and 1/Q beside the periodic layered-medium reference, and
at the first frequency it maps the fluid pressure and its gradient.
(satcell_quiet is the same program without the three extraction lines
" ctita ", " cmu ", " rob_med " per frequency.)

Deck on standard input, one value per line (text after a blank or a comma is
a comment; blank lines are skipped; reals may use e, E, d, D exponents):
  fmin, fmax (Hz), nfreq, lado (sample height, m), nx, ny (1..75), nmat (1..255)
  then per material: nl (layer size in elements), ks, ros, km, mum, phi,
  cappa, struc, roo, row, ko, kw, etao, etaw, sato (SI units; sato is the
  fraction of the pore space filled with oil)

Reads:  matnum_p55 (nx*ny material numbers, rows from the bottom, one per line)
Writes: vp55.freq q55.freq p55.freq (with headers), vp55_fe.freq
        inv_q55_fe.freq p55_fe.freq vp55_AN.freq inv_qp55_AN.freq p55_AN.freq,
        fluid_pressure_eff_fluid and mod_grad_pressure_1_phase_1rst_freq
        (first frequency), matnum_p55_gnu (the map as read, then frequency and
        1000/Q per frequency), kav_global_gnu lambda_global_gnu mu_global_gnu
        alpha_global_gnu alpha_kav_global_gnu (moduli in GPa)
        rho_bulk_global_gnu rho_f_global_gnu g_global_gnu b_global_gnu

Exit codes: 33 done; 2 deck or matnum_p55 unreadable, or fmin, fmax not
  above 0; 3 a file or standard output cannot be written; 4 out of memory; 5
  unknown argument; 6 another run under way in this directory; 9 ordering
  failed; 99 factorisation failed; 222 material number outside 1..nmat (the
  element and value on stderr); 55 nmat outside 1..255; 56 nx, 57 ny outside
  1..75.
)";

}  // namespace cell::satcell
