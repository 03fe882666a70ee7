#include "apps/common/fluid_pressure.hpp"

namespace cell {

cplx fluid_pressure(int32_t i, int32_t j, int32_t nx, double h, const xnod_table& xnod, std::span<const cplx> z,
                    const element_fields& f) {
  const int32_t e = i + (j - 1) * nx;
  auto zk = [&](int32_t k) { return z[static_cast<std::size_t>(xnod(e, k) - 1)]; };
  // Summed left to right: z2 - z1 + z3 - z4 - z5 - z6 + z7 + z8.
  const cplx sum_u = zk(2) - zk(1) + zk(3) - zk(4) - zk(5) - zk(6) + zk(7) + zk(8);
  const cplx div_u = sum_u / (h + h);
  const cplx div_w = (zk(10) - zk(9) - zk(11) + zk(12)) / h;
  return -(f.d_g(i, j) * div_u) - f.kav_g(i, j) * div_w;
}

}  // namespace cell
