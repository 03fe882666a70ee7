/*
 * Walks the elements once, writing the pressure modulus and, from real parts already stored in
 * pres, the gradient modulus of interior elements.
 */
#include "apps/satcell/pressure_maps.hpp"

#include <cmath>

#include "apps/common/fluid_pressure.hpp"
#include "apps/common/free_format.hpp"

namespace cell::satcell {

void write_pressure_maps(int32_t nx, int32_t ny, double h, const xnod_table& xnod, std::span<const cplx> z,
                         const element_fields& fields, field& pres, out_file& pressure_map, out_file& gradient_map) {
  pres.sized_to(nx, ny);
  for (int32_t j = 1; j <= ny; ++j) {
    for (int32_t i = 1; i <= nx; ++i) {
      const cplx p = fluid_pressure(i, j, nx, h, xnod, z, fields);
      // Stored before the differences below, which read this entry as well as the earlier
      // neighbours.
      pres(i, j) = p.re;
      pressure_map.write_line(line().num(i).num(j).num(cabs(p)).str());
      // A grid with fewer than three elements in either direction has no interior, so it produces
      // no gradient lines.
      if (i >= 2 && i <= nx - 1 && j >= 2 && j <= ny - 1) {
        const double derx = (pres(i, j) - pres(i - 1, j)) / h;
        const double dery = (pres(i, j) - pres(i, j - 1)) / h;
        const double grad_mod = std::sqrt(derx * derx + dery * dery);
        gradient_map.write_line(line().num(i - 1).num(j - 1).num(grad_mod).str());
      }
    }
  }
  pressure_map.flush();
  gradient_map.flush();
}

}  // namespace cell::satcell
