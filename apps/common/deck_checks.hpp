// The physical checks of a deck, made once it is read and before any file is
// created: a run whose constants make no physical sense, or whose element
// matrices would not be finite, stops with a message that names the value,
// its line and the range it must lie in, and leaves an earlier run's files
// as they were.
#pragma once
#include "apps/common/deck.hpp"

namespace cell {

// Which material block the deck holds: one pore fluid (shearcell, compcell,
// anisocell) or oil and water with a saturation (satcell).
enum class deck_family { fluid, oil_water };

// The layer counts feed the layered reference's thicknesses nl(k) h and the
// number of periods of compcell's summary: a negative count, or every count
// 0, prints its line and stops the run (code 59). With one material,
// material 2's layer is material 1's.
void check_layer_counts(deck& dk);

// Every value of materials 1 .. nmat within its range (table in the .cpp),
// the grain modulus not below the frame's, the derived Biot modulus, eta/cappa
// and struc rof/phi finite and positive, lado finite and positive, and, with
// a sweep, omega = 2 pi f finite and omega eta/cappa a finite normal number
// at fmin and fmax for every material. A satcell deck's pore fluid is the
// mixture already stored in kf, rof and eta. The first value outside its
// range is a read error (code 2) naming the line of standard input.
void check_deck_physics(const deck& dk, deck_family family);

}  // namespace cell
