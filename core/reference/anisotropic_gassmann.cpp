/*
 * Stiffens a dry transversely isotropic frame by the fluid held in its pores, in closed form.
 */
#include "core/reference/anisotropic_gassmann.hpp"

namespace cell {

ti_stiffness anisotropic_gassmann(const ti_stiffness& dry, double k0, double kf, double phi) {
  const double k1 = (dry.c11 + dry.c12 + dry.c13) / 3.0;  // also K_2: c22 = c11, c23 = c13
  const double k3 = (dry.c13 + dry.c13 + dry.c33) / 3.0;
  const double k_reuss = (2.0 * dry.c11 + 2.0 * dry.c12 + 4.0 * dry.c13 + dry.c33) / 9.0;
  const double den = (k0 / kf) * phi * (k0 - kf) + (k0 - k_reuss);
  const double a1 = k0 - k1, a3 = k0 - k3;
  // The copy carries c55 and c66 over. c11 and c12 gain the same term, so c12 = c11 - 2 c66 still
  // holds.
  ti_stiffness s = dry;
  s.c11 = dry.c11 + a1 * a1 / den;
  s.c12 = dry.c12 + a1 * a1 / den;
  s.c13 = dry.c13 + a1 * a3 / den;
  s.c33 = dry.c33 + a3 * a3 / den;
  return s;
}

}  // namespace cell
