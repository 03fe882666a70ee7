// Numberings of the unknowns of the cell tests, in which the solid
// displacement is a prescribed mean strain plus a fluctuation and the
// fluctuation alone is solved for (cell_system.hpp).
#pragma once
#include <cstdint>
#include <vector>

#include "core/common/arrays.hpp"

namespace cell {

// How the fluctuation is held on the sample's boundary.
enum class cell_boundary {
  // One cell of an infinite periodic medium: opposite sides carry the same
  // unknowns (the node at (nx + 1, j) is the node at (1, j), the right edge's
  // w_x is the left edge's, and likewise top and bottom), so the fluctuation
  // and the normal fluid flux are periodic. The rigid translation, the only
  // null space, is removed by holding node (1, 1).
  periodic,
  // The mean strain on the whole boundary: the fluctuation vanishes at every
  // boundary node and no fluid crosses the sides.
  kinematic,
};

struct cell_numbering {
  int32_t n = 0;                     // unknowns
  xnod_table xnod;                   // element e, local unknown 1 .. 12 -> unknown 1 .. n
  std::vector<unsigned char> fixed;  // fixed[k - 1] = 1: unknown k is held at zero
};

// Periodic: 4 nx ny unknowns, for node (i, j), i = 1 .. nx, j = 1 .. ny, at
// 4 (i - 1 + nx (j - 1)) + 1 .. + 4: ux, uy, the w_y of the edge to its right
// and the w_x of the edge above it. Kinematic: the numbering of mat_xnode.
void number_cell(cell_boundary b, int32_t nx, int32_t ny, cell_numbering& out);

}  // namespace cell
