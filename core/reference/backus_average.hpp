// Backus average: the long-wavelength stiffness of a stack of isotropic
// elastic layers, a transversely isotropic solid whose symmetry axis (index 3)
// is the layer normal. Exact in the static limit for any layering.
#pragma once
#include <span>

namespace cell {

struct iso_layer {
  double lambda = 0.0, mu = 0.0;  // Lame parameters, Pa
  double fraction = 0.0;          // thickness fraction; the fractions sum to 1
};

// The five independent stiffnesses of the 3-D transversely isotropic solid
// (c22 = c11, c23 = c13, c44 = c55, c12 = c11 - 2 c66), Voigt indices with 3
// along the layer normal.
struct ti_stiffness {
  double c11 = 0.0, c12 = 0.0, c13 = 0.0, c33 = 0.0, c55 = 0.0, c66 = 0.0;
};

// With <f> the thickness-weighted mean and M = lambda + 2 mu of each layer:
// c33 = 1/<1/M>, c13 = <lambda/M> c33, c11 = <4 mu (lambda + mu)/M> +
// <lambda/M>^2 c33, c12 = <2 mu lambda/M> + <lambda/M>^2 c33, c55 = 1/<1/mu>,
// c66 = <mu>. Layers are summed in their given order.
ti_stiffness backus_average(std::span<const iso_layer> layers);

}  // namespace cell
