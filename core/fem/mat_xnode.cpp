#include "core/fem/mat_xnode.hpp"

namespace cell {

void mat_xnode(int32_t nx, int32_t ny, xnod_table& xnod) {
  // R(j): first unknown of node line j minus one; each element row adds 4 nx + 3.
  auto R = [nx](int32_t j) { return (j - 1) * (4 * nx + 3); };
  xnod.sized_to(nx * ny);
  for (int32_t i = 1; i <= nx; ++i) {
    for (int32_t j = 1; j <= ny; ++j) {
      const int32_t e = i + (j - 1) * nx;
      xnod(e, 1) = R(j) + 3 * (i - 1) + 1;       // ux bottom-left
      xnod(e, 2) = R(j) + 3 * i + 1;             // ux bottom-right
      xnod(e, 3) = R(j + 1) + 3 * i + 1;         // ux top-right
      xnod(e, 4) = R(j + 1) + 3 * (i - 1) + 1;   // ux top-left
      xnod(e, 5) = R(j) + 3 * (i - 1) + 2;       // uy bottom-left
      xnod(e, 6) = R(j) + 3 * i + 2;             // uy bottom-right
      xnod(e, 7) = R(j + 1) + 3 * i + 2;         // uy top-right
      xnod(e, 8) = R(j + 1) + 3 * (i - 1) + 2;   // uy top-left
      xnod(e, 9) = R(j) + 3 * nx + 2 + i;        // w_x left edge
      xnod(e, 10) = R(j) + 3 * nx + 3 + i;       // w_x right edge
      xnod(e, 11) = R(j) + 3 * i;                // w_y bottom edge
      xnod(e, 12) = R(j + 1) + 3 * i;            // w_y top edge
    }
  }
}

}  // namespace cell
