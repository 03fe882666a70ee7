// The relaxed (low-frequency) stiffness of a sealed stack of fluid-saturated
// poroelastic layers: the pore pressure has equalised through the whole
// sample, and every layer keeps its own frame, Biot coefficient and Biot
// modulus. Exact for layers of any minerals; for one mineral it is
// anisotropic Gassmann on the Backus average of the drained layers.
#pragma once
#include <span>

#include "core/common/voigt.hpp"

namespace cell {

struct poro_layer {
  double lambda = 0.0, mu = 0.0;  // drained Lame parameters (km - 2 mum/3, mum), Pa
  double alpha = 0.0, M = 0.0;    // Biot coefficient and Biot modulus (Pa)
  double fraction = 0.0;          // thickness fraction; the fractions sum to 1
};

// Plane strain (eps22 = 0), layer normal along index 3. In layer l, with
// H = lambda + 2 mu, sigma33 = H eps33_l + lambda eps11 - alpha p is the same
// in every layer, eps11 is common, sigma11_l = lambda eps33_l + H eps11 -
// alpha p, and the fluid content zeta_l = p/M + alpha (eps11 + eps33_l) sums
// to <zeta> = 0 in the sealed sample. Eliminating eps33_l and p, with <.> the
// thickness-weighted mean,
//   a = <1/H>, b = <lambda/H>, c = <alpha/H>, h = <2 mu alpha/H>,
//   g = <1/M> + <alpha^2/H>:
//   p33 = 1/(a - c^2/g),   p13 = (b + c h/g) p33,
//   p11 = <4 mu (lambda + mu)/H> + b p13 + h (c p13 + h)/g,
//   p55 = 1/<1/mu>,   p15 = p35 = 0;
// with alpha = 0 the Backus average. All entries real. Layers are summed in
// their given order; nothing is checked.
voigt_stiffness relaxed_stack(std::span<const poro_layer> layers);

}  // namespace cell
