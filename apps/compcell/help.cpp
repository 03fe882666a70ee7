/*
 * Holds the usage text of compcell as one constant: the deck, the files read and written, and the
 * exit codes.
 */
#include "apps/compcell/help.hpp"

namespace cell::compcell {

// In a raw string line breaks and blanks are output as typed, so a note placed inside would be
// printed too. The text starts right after the opening parenthesis to avoid an empty first line,
// and its last line break ends the output. Limits such as 1..75 and the exit codes are plain words
// here, not taken from constants, so a change to the checks has to be repeated by hand.
const char* const help_text = R"(usage: compcell < deck
       compcell --help | --version

Harmonic compression test of a fluid-saturated porous sample: sides and
bottom on rollers, no flow across the sides, unit normal stress on the top.
For every frequency it prints and tabulates the plane-wave modulus p33, the
P velocity and 1/Q beside the periodic layered-medium reference, with
relative errors, and maps the fluid pressure of the first ten frequencies.

Deck on standard input, one value per line (text after a blank or a comma is
a comment; blank lines are skipped; reals may use e, E, d, D exponents):
  fmin, fmax (Hz), nfreq, lado (sample WIDTH, m: h = lado/nx), nx, ny (1..75),
  nmat (1..255)
  then per material: nl (layer thickness in element rows), ks, ros, km, mum,
  phi, cappa, struc, rof, kf, eta (SI units)

Reads:  matnum (nx*ny material numbers, rows from the bottom, one per line)
Writes: vp33.freq inv_qp33.freq p33.freq (with headers), vp33_fe.freq
        inv_qp33_fe.freq vp33_AN.freq inv_qp33_AN.freq, the nine
        *_global_gnu parameter maps, fort.7 (mean density) and fort.50 ..
        fort.59 (fluid-pressure maps of frequencies 1 .. 10)

Exit codes: 33 done; 2 deck or matnum unreadable, or fmin, fmax not above 0;
  3 a file or standard output cannot be written; 4 out of memory; 5 unknown
  argument; 6 another run under way in this directory; 9 ordering failed; 99
  factorisation failed; 222 material number outside 1..nmat (the element and
  value on stderr); 56 nx, 57 ny outside 1..75; 58 nmat outside 1..255; 59 a
  negative nl or every nl 0.
)";

}  // namespace cell::compcell
