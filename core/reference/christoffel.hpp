// Plane waves of a 2-D anisotropic viscoelastic solid (x-z plane, z the
// vertical y of the sample): the Christoffel equation with complex stiffness.
#pragma once
#include "core/common/cplx.hpp"
#include "core/common/voigt.hpp"

namespace cell {

// One wave: its complex squared velocity v^2, the phase velocity
// 1/Re(1/sqrt(v^2)) and 1/Q = Im(v^2)/Re(v^2).
struct plane_wave {
  cplx v2;
  double velocity = 0.0;
  double inv_q = 0.0;
};

struct wave_pair {
  plane_wave qp, qsv;
};

// Propagation at theta degrees from the vertical, n = (sin theta, cos theta).
// Gamma11 = p11 s^2 + 2 p15 s c + p55 c^2, Gamma33 = p55 s^2 + 2 p35 s c +
// p33 c^2, Gamma13 = p15 s^2 + (p13 + p55) s c + p35 c^2;
// rho v^2 = (Gamma11 + Gamma33 +- sqrt((Gamma11 - Gamma33)^2 + 4 Gamma13^2))/2,
// the principal root, + for qP and - for qSV.
wave_pair christoffel(const voigt_stiffness& c, double rho, double theta_deg);

}  // namespace cell
