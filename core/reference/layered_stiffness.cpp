#include "core/reference/layered_stiffness.hpp"

#include <cmath>

#include "core/reference/anisotropic_gassmann.hpp"
#include "core/reference/backus_average.hpp"

namespace cell {

namespace {
voigt_stiffness in_plane(const ti_stiffness& c) {
  voigt_stiffness v;
  v.p11 = {c.c11, 0.0};
  v.p13 = {c.c13, 0.0};
  v.p33 = {c.c33, 0.0};
  v.p55 = {c.c55, 0.0};
  return v;
}
}  // namespace

layered_limits layered_stiffness_limits(const layered_inputs& in) {
  const double f1 = in.d(1) / (in.d(1) + in.d(2));
  const per_material<double> frac{{f1, 1.0 - f1}};
  iso_layer drained[2], undrained[2];
  double phi_mean = 0.0, phi_over_kf = 0.0;
  for (int32_t j = 1; j <= 2; ++j) {
    const double alpha = 1.0 - in.km(j) / in.ks(j);
    const double m = 1.0 / ((alpha - in.phi(j)) / in.ks(j) + in.phi(j) / in.kf(j));
    const double third = 2.0 * in.mum(j) / 3.0;
    drained[j - 1] = {in.km(j) - third, in.mum(j), frac(j)};
    undrained[j - 1] = {in.km(j) + alpha * alpha * m - third, in.mum(j), frac(j)};
    phi_mean += frac(j) * in.phi(j);
    phi_over_kf += frac(j) * in.phi(j) / in.kf(j);
  }
  const ti_stiffness dry = backus_average(drained);
  layered_limits lim;
  lim.relaxed = in_plane(anisotropic_gassmann(dry, in.ks(1), phi_mean / phi_over_kf, phi_mean));
  lim.unrelaxed = in_plane(backus_average(undrained));
  return lim;
}

voigt_stiffness layered_stiffness(const layered_limits& lim, cplx p33_ref, cplx& relaxation) {
  const voigt_stiffness& u = lim.unrelaxed;
  const voigt_stiffness& r = lim.relaxed;
  const double span = u.p33.re - r.p33.re;
  relaxation = std::fabs(span) > 1e-12 * std::fabs(u.p33.re) ? (u.p33 - p33_ref) / span : cplx{};
  auto entry = [&](cplx cu, cplx cr) { return cu - (cu - cr) * relaxation; };
  voigt_stiffness c;
  c.p11 = entry(u.p11, r.p11);
  c.p13 = entry(u.p13, r.p13);
  c.p33 = entry(u.p33, r.p33);
  c.p15 = entry(u.p15, r.p15);
  c.p35 = entry(u.p35, r.p35);
  c.p55 = entry(u.p55, r.p55);
  return c;
}

}  // namespace cell
