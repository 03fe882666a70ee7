// compcell's deck: the shearcell layout, read whole before anything is echoed.
// h = lado/nx (the width over nx); lado then becomes the height ny h.
#pragma once
#include "apps/common/deck.hpp"

namespace cell::compcell {

void readata(value_reader& in, deck& dk);

// The layer counts feed the number of periods ny/(nl(1) + nl(2)) and the
// layer thicknesses: a negative count or a zero sum is rejected (code 59).
// With one material, material 2's layer is material 1's.
void check_layers(deck& dk);

}  // namespace cell::compcell
