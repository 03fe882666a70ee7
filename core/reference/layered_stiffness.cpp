#include "core/reference/layered_stiffness.hpp"

#include <cmath>
#include <vector>

#include "core/reference/anisotropic_gassmann.hpp"
#include "core/reference/backus_average.hpp"
#include "core/reference/relaxed_stack.hpp"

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
  const int32_t n = in.layers;
  double height = 0.0;
  for (int32_t j = 1; j <= n; ++j) height += in.d(j);
  std::vector<iso_layer> drained(static_cast<std::size_t>(n)), undrained(drained);
  std::vector<poro_layer> poro(drained.size());
  double phi_mean = 0.0, phi_over_kf = 0.0, fraction_below = 0.0;
  bool one_mineral = true;
  for (int32_t j = 1; j <= n; ++j) {
    // The last fraction is what the others leave, as anal_layers forms the
    // second of two.
    const double frac = j < n ? in.d(j) / height : 1.0 - fraction_below;
    fraction_below += frac;
    const double alpha = 1.0 - in.km(j) / in.ks(j);
    const double m = 1.0 / ((alpha - in.phi(j)) / in.ks(j) + in.phi(j) / in.kf(j));
    const double third = 2.0 * in.mum(j) / 3.0;
    const auto k = static_cast<std::size_t>(j - 1);
    drained[k] = {in.km(j) - third, in.mum(j), frac};
    undrained[k] = {in.km(j) + alpha * alpha * m - third, in.mum(j), frac};
    poro[k] = {in.km(j) - third, in.mum(j), alpha, m, frac};
    phi_mean += frac * in.phi(j);
    phi_over_kf += frac * in.phi(j) / in.kf(j);
    one_mineral = one_mineral && in.ks(j) == in.ks(1);
  }
  layered_limits lim;
  const double kf_uniform = phi_mean / phi_over_kf;
  lim.relaxed = one_mineral ? in_plane(anisotropic_gassmann(backus_average(drained), in.ks(1), kf_uniform, phi_mean))
                            : relaxed_stack(poro);
  lim.unrelaxed = in_plane(backus_average(undrained));
  return lim;
}

voigt_stiffness layered_stiffness(const layered_limits& lim, cplx p33_ref, cplx& relaxation) {
  const voigt_stiffness& u = lim.unrelaxed;
  const voigt_stiffness& r = lim.relaxed;
  const double span = u.p33.re - r.p33.re;
  relaxation = std::fabs(span) > 1e-12 * std::fabs(u.p33.re) ? (u.p33 - p33_ref) / span : cplx{};
  // An entry whose two limits agree (p55, and p15 and p35 of the layered
  // medium) does not relax: it keeps its value whatever the relaxation
  // function is, also where the reference is not finite. Where it is, the
  // bits are those of cu - 0 F.
  auto entry = [&](cplx cu, cplx cr) { return cu == cr ? cu : cu - (cu - cr) * relaxation; };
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
