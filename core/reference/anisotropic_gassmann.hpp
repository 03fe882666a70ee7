// Gassmann's relation for an anisotropic dry frame of one isotropic mineral
// (Brown and Korringa): the undrained (closed-pore) stiffness of the frame
// saturated by a fluid at one uniform pressure.
#pragma once
#include "core/reference/backus_average.hpp"

namespace cell {

// c_sat(i, j) = c_dry(i, j) + (K0 - K_i)(K0 - K_j) / D for i, j in 1 .. 3,
// shear entries unchanged, with K_i = (c_i1 + c_i2 + c_i3)/3, the Reuss bulk
// modulus K* = (sum of c_ij, i, j in 1 .. 3)/9 and
// D = (K0/Kf) phi (K0 - Kf) + (K0 - K*). K0: mineral bulk modulus, Kf:
// fluid bulk modulus, phi: porosity. For an isotropic frame it is the
// isotropic Gassmann relation.
ti_stiffness anisotropic_gassmann(const ti_stiffness& dry, double k0, double kf, double phi);

}  // namespace cell
