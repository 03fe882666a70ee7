#include "apps/anisocell/stiffness_fit.hpp"

#include <cmath>

#include "core/common/complex_least_squares.hpp"
#include "core/common/symmetric_eigen.hpp"

namespace cell::anisocell {

namespace {
double abs2(cplx a) { return a.re * a.re + a.im * a.im; }
}  // namespace

stiffness_fit fit_stiffness(const three_states& t) {
  // Unknowns (p11, p13, p33, p15, p35, p55); per test the rows of sxx, syy, sxy.
  std::array<cplx, 9 * 6> a{};
  std::array<cplx, 9> b{};
  double s2 = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& e = t[k].strain;
    cplx* row = &a[k * 18];
    row[0] = e[0], row[1] = e[1], row[3] = e[2];           // sxx = p11 exx + p13 eyy + p15 gxy
    row[6 + 1] = e[0], row[6 + 2] = e[1], row[6 + 4] = e[2];  // syy = p13 exx + p33 eyy + p35 gxy
    row[12 + 3] = e[0], row[12 + 4] = e[1], row[12 + 5] = e[2];  // sxy = p15 exx + p35 eyy + p55 gxy
    for (std::size_t r = 0; r < 3; ++r) {
      b[3 * k + r] = t[k].stress[r];
      s2 += abs2(t[k].stress[r]);
    }
  }
  std::array<cplx, 6> x{};
  stiffness_fit f;
  double res = 0.0;
  f.status = complex_least_squares(9, 6, a, b, x, res);
  if (f.status != 0) {
    // No single stiffness can be solved for: the tables show not-a-number.
    const cplx nan{std::nan(""), std::nan("")};
    f.c = {nan, nan, nan, nan, nan, nan};
    f.residual = f.reciprocity_gap = f.passivity = std::nan("");
    return f;
  }
  f.c = {x[0], x[1], x[2], x[3], x[4], x[5]};
  f.residual = res / std::sqrt(s2);

  const cplx p13_1 = div(t[0].stress[0], t[0].strain[1]);
  const cplx p31_2 = div(t[1].stress[1], t[1].strain[0]);
  f.reciprocity_gap = std::sqrt(abs2(p13_1 - p31_2)) / std::sqrt(abs2(f.c.p13));

  std::array<std::array<double, 3>, 3> im{};
  double largest = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      im[r][c] = f.c(r, c).im;
      largest = std::fmax(largest, std::sqrt(abs2(f.c(r, c))));
    }
  f.passivity = symmetric_eigenvalues(im)[0] / largest;
  return f;
}

}  // namespace cell::anisocell
