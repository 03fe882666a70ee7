#include "core/reference/anal_layers.hpp"

#include <cmath>

namespace cell {

void anal_layers(double frec, const per_material<double>& mum, const per_material<double>& km,
                 const per_material<double>& ks, const per_material<double>& ros, const per_material<double>& kf,
                 const per_material<double>& rof, const per_material<double>& cappa,
                 const per_material<double>& eta, const per_material<double>& phi, double d1, double d2,
                 double& velocity, double& inv_q_1000, cplx& modulus, layered_variant variant) {
  const double omega = two_pi_single * frec;

  // Per layer: Biot coefficient, Biot modulus, dry and undrained P-wave moduli.
  per_material<double> alpha, M, H, Hu;
  for (int32_t j = 1; j <= 2; ++j) {
    alpha(j) = 1.0 - km(j) / ks(j);
    M(j) = 1.0 / ((alpha(j) - phi(j)) / ks(j) + phi(j) / kf(j));
    H(j) = 2.0 * mum(j) + (km(j) - 2.0 * mum(j) / 3.0);
    Hu(j) = 4.0 * mum(j) / 3.0 + (alpha(j) * alpha(j) * M(j) + km(j));
  }

  // Thickness fractions and the thickness-weighted bulk density.
  const double p1 = d1 / (d1 + d2);
  const double p2 = 1.0 - p1;
  const double rho_bar = (phi(1) * rof(1) + (1.0 - phi(1)) * ros(1)) * p1 +
                         (phi(2) * rof(2) + (1.0 - phi(2)) * ros(2)) * p2;

  cplx p;
  if (variant == layered_variant::shear) {
    // Shear along the layers loads them in series: harmonic mean, no fluid flow.
    p = {1.0 / (p1 / mum(1) + p2 / mum(2)), 0.0};
  } else {
    const per_material<double> d{{d1, d2}};
    per_material<double> r;
    per_material<cplx> I;
    for (int32_t j = 1; j <= 2; ++j) {
      const double N = H(j) * M(j) / Hu(j);
      // Wavenumber of the diffusive pressure wave: sqrt(i omega eta / (cappa N)).
      const cplx k = csqrt(cplx{0.0, omega} * eta(j) / cappa(j) / N);
      // coth of half the layer's phase thickness. Past Re z ~ 709 exp(z)
      // overflows and the quotient of the two exponentials is undefined;
      // there coth = (1 + exp(-2z)) / (1 - exp(-2z)), which only the
      // overflowing layers take, so every finite result keeps its bits.
      const cplx z = (k * 0.5) * d(j);
      const cplx E = cexp(z);
      const cplx Em = cexp(-z);
      cplx coth = div(E + Em, E - Em);
      if (!std::isfinite(E.re) || !std::isfinite(E.im)) {
        const cplx t = cexp(z * -2.0);
        coth = div(cplx{1.0, 0.0} + t, cplx{1.0, 0.0} - t);
      }
      // Flow impedance of the half-layer seen from the interface.
      I(j) = div(cplx{eta(j) / cappa(j), 0.0}, k) * coth;
      r(j) = alpha(j) * M(j) / Hu(j);
    }
    // Undrained (unrelaxed) limit: the layers in series with no flow between them.
    const double H_U = 1.0 / (p1 / Hu(1) + p2 / Hu(2));
    // Compliance: undrained part plus the relaxation driven by the contrast in r.
    const double dr = r(2) - r(1);
    const cplx flow = cplx{0.0, omega} * (d1 + d2) * (I(1) + I(2));
    const cplx Y = cplx{1.0 / H_U, 0.0} + div(cplx{2.0 * (dr * dr), 0.0}, flow);
    p = recip(Y);
  }

  velocity = 1.0 / recip(csqrt(p / rho_bar)).re;
  inv_q_1000 = 1000.0 * p.im / p.re;
  modulus = p;
}

}  // namespace cell
