/*
 * Solves the 2 x 2 Christoffel eigenproblem in closed form and turns each complex root into a
 * velocity and an attenuation.
 */
#include "core/reference/christoffel.hpp"

#include <cmath>

namespace cell {

namespace {
plane_wave wave_of(cplx v2) {
  plane_wave w;
  w.v2 = v2;
  w.velocity = 1.0 / recip(csqrt(v2)).re;
  w.inv_q = v2.im / v2.re;
  return w;
}
}  // namespace

wave_pair christoffel(const voigt_stiffness& c, double rho, double theta_deg) {
  const double t = theta_deg * (3.141592653589793 / 180.0);
  const double s = std::sin(t), co = std::cos(t);
  const double ss = s * s, sc = s * co, cc = co * co;
  const cplx g11 = c.p11 * ss + (c.p15 + c.p15) * sc + c.p55 * cc;
  const cplx g33 = c.p55 * ss + (c.p35 + c.p35) * sc + c.p33 * cc;
  const cplx g13 = c.p15 * ss + (c.p13 + c.p55) * sc + c.p35 * cc;
  const cplx diff = g11 - g33;
  // At theta = 0 with p35 = 0 and real p33 > p55, the root is p33 - p55, so qp gets p33 / rho and
  // qsv p55 / rho.
  const cplx root = csqrt(diff * diff + 4.0 * (g13 * g13));
  const cplx sum = g11 + g33;
  wave_pair w;
  w.qp = wave_of((sum + root) / (2.0 * rho));
  w.qsv = wave_of((sum - root) / (2.0 * rho));
  return w;
}

}  // namespace cell
