// satcell's deck: the seven header lines, the count checks, fifteen lines per
// material (the frame, then oil, water and the oil saturation), h = lado/ny.
#pragma once
#include "apps/common/deck.hpp"

namespace cell::satcell {

// Reads the deck from in and echoes it: the six header values bare, "nmat "
// nmat, then the counts are checked (nmat, nx, ny; codes 55, 56, 57). For
// each material " i  " k, then every value of its block echoed right after
// its read, the six fluid values labelled. Last, h bare and "h =  " h.
void readata(value_reader& in, deck& dk);

}  // namespace cell::satcell
