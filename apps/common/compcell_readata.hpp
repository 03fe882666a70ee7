// The deck of compcell (and of anisocell, which reads the same one): the
// shearcell layout, read whole before anything is echoed.
// h = lado/nx (the width over nx); lado then becomes the height ny h.
#pragma once
#include "apps/common/deck.hpp"

namespace cell::compcell {

void readata(value_reader& in, deck& dk);

}  // namespace cell::compcell
