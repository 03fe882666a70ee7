#include "core/fem/cell_numbering.hpp"

#include "core/fem/mat_xnode.hpp"

namespace cell {

namespace {

// Local unknowns of an element held at zero on each side it touches under
// the kinematic condition: the two nodes' ux and uy and the edge's normal w.
// Local order: 1..4 ux and 5..8 uy at bottom-left, bottom-right, top-right,
// top-left; 9, 10 w_x on the left and right edges; 11, 12 w_y on the bottom
// and top edges.
struct held_side {
  bool (*touches)(int32_t i, int32_t j, int32_t nx, int32_t ny);
  int local[5];
};
constexpr held_side kinematic_sides[] = {
    {[](int32_t i, int32_t, int32_t, int32_t) { return i == 1; }, {1, 4, 5, 8, 9}},
    {[](int32_t i, int32_t, int32_t nx, int32_t) { return i == nx; }, {2, 3, 6, 7, 10}},
    {[](int32_t, int32_t j, int32_t, int32_t) { return j == 1; }, {1, 2, 5, 6, 11}},
    {[](int32_t, int32_t j, int32_t, int32_t ny) { return j == ny; }, {3, 4, 7, 8, 12}},
};

void number_periodic(int32_t nx, int32_t ny, cell_numbering& out) {
  out.n = 4 * nx * ny;
  out.xnod.sized_to(nx * ny);
  // First of the four unknowns of node (i, j), the indices taken around the cell.
  auto node = [nx, ny](int32_t i, int32_t j) { return 4 * ((i - 1) % nx + nx * ((j - 1) % ny)) + 1; };
  for (int32_t i = 1; i <= nx; ++i)
    for (int32_t j = 1; j <= ny; ++j) {
      const int32_t e = i + (j - 1) * nx;
      const int32_t corner[4] = {node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)};
      for (int32_t k = 0; k < 4; ++k) {
        out.xnod(e, k + 1) = corner[k];
        out.xnod(e, k + 5) = corner[k] + 1;
      }
      out.xnod(e, 9) = node(i, j) + 3;       // w_x left edge
      out.xnod(e, 10) = node(i + 1, j) + 3;  // w_x right edge
      out.xnod(e, 11) = node(i, j) + 2;      // w_y bottom edge
      out.xnod(e, 12) = node(i, j + 1) + 2;  // w_y top edge
    }
  out.fixed.assign(static_cast<std::size_t>(out.n), 0);
  out.fixed[0] = out.fixed[1] = 1;
}

void number_kinematic(int32_t nx, int32_t ny, cell_numbering& out) {
  out.n = neq_of(nx, ny);
  mat_xnode(nx, ny, out.xnod);
  out.fixed.assign(static_cast<std::size_t>(out.n), 0);
  for (int32_t i = 1; i <= nx; ++i)
    for (int32_t j = 1; j <= ny; ++j)
      for (const held_side& s : kinematic_sides)
        if (s.touches(i, j, nx, ny))
          for (const int k : s.local) out.fixed[static_cast<std::size_t>(out.xnod(i + (j - 1) * nx, k) - 1)] = 1;
}

}  // namespace

void number_cell(cell_boundary b, int32_t nx, int32_t ny, cell_numbering& out) {
  if (b == cell_boundary::periodic)
    number_periodic(nx, ny, out);
  else
    number_kinematic(nx, ny, out);
}

}  // namespace cell
