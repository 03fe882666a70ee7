#include "core/reference/relaxed_stack.hpp"

namespace cell {

voigt_stiffness relaxed_stack(std::span<const poro_layer> layers) {
  double a = 0.0, b = 0.0, c = 0.0, h = 0.0, g = 0.0, c11 = 0.0, inv_mu = 0.0;
  for (const poro_layer& l : layers) {
    const double H = l.lambda + 2.0 * l.mu;
    a += l.fraction / H;
    b += l.fraction * (l.lambda / H);
    c += l.fraction * (l.alpha / H);
    h += l.fraction * (2.0 * l.mu * l.alpha / H);
    g += l.fraction * (1.0 / l.M + l.alpha * l.alpha / H);
    c11 += l.fraction * (4.0 * l.mu * (l.lambda + l.mu) / H);
    inv_mu += l.fraction / l.mu;
  }
  // Strain across the layers at unit sigma33 and eps11 = 0 once the fluid
  // content balance has fixed the pressure, p = -(c sigma33 + h eps11)/g.
  const double p33 = 1.0 / (a - c * c / g);
  const double p13 = (b + c * h / g) * p33;
  voigt_stiffness s;
  s.p33 = {p33, 0.0};
  s.p13 = {p13, 0.0};
  s.p11 = {c11 + b * p13 + h * (c * p13 + h) / g, 0.0};
  s.p55 = {1.0 / inv_mu, 0.0};
  return s;
}

}  // namespace cell
