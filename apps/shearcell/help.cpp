/*
 * Defines the usage text that main.cpp passes to run_program together with the program's name and
 * its run function. The header declares the pointer extern, and including it here is what gives
 * this const definition external linkage: a const at namespace scope is otherwise local to its
 * source file, and main.cpp would not link.
 */
#include "apps/shearcell/help.hpp"

namespace cell::shearcell {

// A raw literal, so line breaks and indentation are kept as typed. The limits and exit codes are
// plain text and must be changed by hand with the checks.
const char* const help_text = R"(usage: shearcell < deck
       shearcell --help | --version

Harmonic shear test of a fluid-saturated porous sample: bottom clamped, no
flow across the sides, unit shear traction on the top, right and left sides.
For every frequency it prints and tabulates the shear modulus p55, the shear
velocity and 1/Q beside the periodic layered-medium reference.

Deck on standard input, one value per line (text after a blank or a comma is
a comment; blank lines are skipped; reals may use e, E, d, D exponents):
  fmin, fmax (Hz), nfreq, lado (sample height, m), nx, ny (1..75), nmat (1..255)
  then per material: nl (layer size in elements), ks, ros, km, mum, phi,
  cappa, struc, rof, kf, eta (SI units)

Reads:  matnum (nx*ny material numbers, rows from the bottom, one per line)
Writes: Vs55.freq inv_Qs55.freq p55.freq (with headers), v55_fe.freq
        inv_q55_fe.freq p55_fe.freq v55_AN.freq inv_q55_AN.freq p55_AN.freq,
        kav_global_gnu lambda_global_gnu mu_global_gnu alpha_global_gnu
        alpha_kav_global_gnu rho_bulk_global_gnu rho_f_global_gnu
        g_global_gnu viscosity_over_perm_global_gnu

Exit codes: 55 done; 2 deck or matnum unreadable, or fmin, fmax not above 0;
  3 a file or standard output cannot be written; 4 out of memory; 5 unknown
  argument; 6 another run under way in this directory; 9 ordering failed; 99
  factorisation failed; 222 material number outside 1..nmat (the element and
  value on stderr); 56 nx, 57 ny outside 1..75; 58 nmat outside 1..255.
)";

}  // namespace cell::shearcell
