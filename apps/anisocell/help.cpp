/*
 * Holds the usage text of anisocell as one constant string, which main passes to run_program
 * together with the program's name. The header's extern declaration has to be seen before the
 * definition: a const pointer at namespace scope would otherwise be local to this file, and main
 * would not link.
 */
#include "apps/anisocell/help.hpp"

namespace cell::anisocell {

// The raw literal keeps line breaks and indentation exactly as typed, and a closing parenthesis
// followed directly by a double quote would end it early. Nothing ties the text to the code, so a
// change to the table names, to angle_count or angle_step_deg, or to an exit code has to be
// repeated here by hand.
const char* const help_text = R"(usage: anisocell < deck
       anisocell --help | --version

Three harmonic tests per frequency on the same fluid-saturated sample:
vertical compression (the compcell test), horizontal compression (the same
test turned by 90 degrees) and shear (the shearcell test). From the volume
averages of strain and total stress it fits the symmetric complex stiffness
p11, p13, p33, p15, p35, p55 (least squares over nine equations) and gives
the qP and qSV phase velocity and 1/Q at 0, 5, ..., 90 degrees from the
vertical, beside the closed forms of the layered medium of the deck's
materials (one layer of nl(k) rows per material; relaxed limit at one
uniform pore pressure).

Deck on standard input: the compcell deck (lado is the sample WIDTH, m:
h = lado/nx), then per material: nl, ks, ros, km, mum, phi, cappa, struc,
rof, kf, eta (SI units).

Reads:  matnum (nx*ny material numbers, rows from the bottom, one per line)
Writes: stiffness.freq stiffness_layered.freq p33.freq fit.freq
        velocity_angles.freq averages.freq (all with headers) and the nine
        *_global_gnu parameter maps

--boundary B: traction (the default) runs the three tests above; periodic
takes the sample as one cell of a periodic medium (a mean strain plus a
periodic fluctuation, periodic normal fluid flux) and kinematic imposes the
mean strain on the whole boundary (no flow across it): the three unit mean
strains share one matrix, one factorisation and three solves a frequency.

Exit codes: 13 done; 2 deck or matnum unreadable; 3 a file cannot be
  written; 4 out of memory; 5 unknown argument; 9 ordering failed; 99
  factorisation failed; 222 material number outside 1..nmat (the element and
  value on stderr); 56 nx, 57 ny outside 1..75; 58 nmat outside 1..255; 59 a
  negative nl or every nl 0.
)";

}  // namespace cell::anisocell
