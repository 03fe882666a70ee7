/*
 * Reduces a stack of layers to one equivalent solid: a single pass gathers weighted sums, which
 * are then combined.
 */
#include "core/reference/backus_average.hpp"

namespace cell {

ti_stiffness backus_average(std::span<const iso_layer> layers) {
  double inv_m = 0.0, l_over_m = 0.0, a11 = 0.0, a12 = 0.0, inv_mu = 0.0, mean_mu = 0.0;
  for (const iso_layer& l : layers) {
    const double m = l.lambda + 2.0 * l.mu;
    inv_m += l.fraction / m;
    l_over_m += l.fraction * (l.lambda / m);
    a11 += l.fraction * (4.0 * l.mu * (l.lambda + l.mu) / m);
    a12 += l.fraction * (2.0 * l.mu * l.lambda / m);
    // A layer with mu = 0 makes this sum infinite, and c55 becomes 0.
    inv_mu += l.fraction / l.mu;
    mean_mu += l.fraction * l.mu;
  }
  ti_stiffness c;
  // Comes first because c13, c11 and c12 use it.
  c.c33 = 1.0 / inv_m;
  c.c13 = l_over_m * c.c33;
  c.c11 = a11 + l_over_m * l_over_m * c.c33;
  c.c12 = a12 + l_over_m * l_over_m * c.c33;
  c.c55 = 1.0 / inv_mu;
  c.c66 = mean_mu;
  return c;
}

}  // namespace cell
