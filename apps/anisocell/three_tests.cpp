/*
 * Solves the three tests at one frequency through the shared sweep and reduces each solution to
 * sample averages.
 */
#include "apps/anisocell/three_tests.hpp"

#include <memory>

#include "core/fem/element_averages.hpp"

namespace cell::anisocell {

three_states averages_of(const run_arrays& a, const solved_frequency& f) {
  const deck& dk = a.dk;
  three_states out;
  out[0] = sample_average(dk.nx, dk.ny, dk.h, a.xnod, f.z, a.fields);
  // The first solution is f.z and further starts at the second, so out[2] reads further[1].
  for (std::size_t t = 1; t < out.size(); ++t)
    out[t] = sample_average(dk.nx, dk.ny, dk.h, a.xnod, f.further[t - 1], a.fields);
  return out;
}

three_states solve_three_tests(const run_arrays& a, double hz) {
  // The copy takes the one-frequency band, leaving the caller's deck unchanged.
  auto one = std::make_unique<run_arrays>(a);
  one->dk.nfreq = 1;
  one->dk.fmin = one->dk.fmax = hz;
  three_states out;
  run_sweep(*one, three_kinds, [&](const solved_frequency& f) {
    f.stop_on_failure();
    out = averages_of(*one, f);
  });
  return out;
}

}  // namespace cell::anisocell
