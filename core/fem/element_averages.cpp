/*
 * Recovers strains and stresses from a solved field by differencing an element's corner and edge
 * unknowns, applying that element's own moduli, and averaging over the elements. The field and
 * xnod must use the same numbering.
 */
#include "core/fem/element_averages.hpp"

namespace cell {

voigt_state element_average(int32_t i, int32_t j, int32_t nx, double h, const xnod_table& xnod,
                            std::span<const cplx> z, const element_fields& f) {
  const int32_t e = i + (j - 1) * nx;
  auto zk = [&](int32_t k) { return z[static_cast<std::size_t>(xnod(e, k) - 1)]; };
  const double h2 = h + h;
  // Corners 1..4: bottom-left, bottom-right, top-right, top-left; ux 1..4, uy 5..8.
  const cplx exx = (zk(2) - zk(1) + zk(3) - zk(4)) / h2;
  // Top minus bottom on both vertical sides, hence the division by 2h: uy = y with h = 1 gives (1
  // - 0 + 1 - 0) / 2 = 1.
  const cplx eyy = (zk(8) - zk(5) + zk(7) - zk(6)) / h2;
  const cplx dux_dy = (zk(4) - zk(1) + zk(3) - zk(2)) / h2;
  const cplx duy_dx = (zk(6) - zk(5) + zk(7) - zk(8)) / h2;
  const cplx gxy = dux_dy + duy_dx;
  const cplx div_u = exx + eyy;
  // Each direction has a single pair of edge unknowns, so this divides by h, not 2h.
  const cplx div_w = (zk(10) - zk(9) - zk(11) + zk(12)) / h;

  const double lam = f.lambda_g(i, j), mu = f.mum_g(i, j), d = f.d_g(i, j);
  const cplx iso = lam * div_u + d * div_w;
  voigt_state s;
  s.strain = {exx, eyy, gxy};
  // gxy is already twice the shear strain, so it takes mu where the normal strains take 2 mu.
  s.stress = {iso + (mu + mu) * exx, iso + (mu + mu) * eyy, mu * gxy};
  return s;
}

voigt_state sample_average(int32_t nx, int32_t ny, double h, const xnod_table& xnod, std::span<const cplx> z,
                           const element_fields& f) {
  const double count = static_cast<double>(nx) * static_cast<double>(ny);
  voigt_state sum;
  for (int32_t i = 1; i <= nx; ++i)
    for (int32_t j = 1; j <= ny; ++j) {
      const voigt_state e = element_average(i, j, nx, h, xnod, z, f);
      for (std::size_t k = 0; k < 3; ++k) {
        sum.stress[k] = sum.stress[k] + e.stress[k] / count;
        sum.strain[k] = sum.strain[k] + e.strain[k] / count;
      }
    }
  return sum;
}

}  // namespace cell
