// shearcell's deck: header, count checks, eleven lines per material, h = lado/ny.
#pragma once
#include "apps/common/deck.hpp"

namespace cell::shearcell {

// Reads the deck from in and echoes it: the seven header values, then for each
// material (read and echoed block by block) nl, ks, ros, km, mum, phi, cappa,
// rof, kf, eta (struc is read, not echoed), then "h (m)".
void readata(value_reader& in, deck& dk);

}  // namespace cell::shearcell
