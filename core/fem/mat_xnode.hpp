// Numbering of the global unknowns of an nx x ny mesh of square elements.
#pragma once
#include <cstdint>

#include "core/common/arrays.hpp"

namespace cell {

// Fills rows 1 .. nx*ny of xnod. Unknowns are numbered node line by node line
// from the bottom: along line j, ux, uy and the w_y of the edge to the right of
// each node; then the w_x of the nx + 1 vertical edges of element row j.
void mat_xnode(int32_t nx, int32_t ny, xnod_table& xnod);

}  // namespace cell
