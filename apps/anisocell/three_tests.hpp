// The three harmonic tests of one frequency on the same mesh and material
// map, each assembled and solved by the sparse direct solver, reduced to the
// volume averages of strain and total stress.
#pragma once
#include <array>

#include "apps/anisocell/stiffness_fit.hpp"
#include "apps/common/frequency_sweep.hpp"
#include "apps/common/run_arrays.hpp"
#include "core/fem/local_sys.hpp"

namespace cell::anisocell {

// Vertical compression, horizontal compression, shear, in that order. Their
// matrices share one pattern: the sweep orders it and runs the symbolic phase
// once for the three tests and every frequency.
inline constexpr std::array<test_kind, 3> three_kinds = {test_kind::compressional, test_kind::horizontal_compression,
                                                         test_kind::shear};

// The sample averages of the three solutions of a solved frequency (whose
// failure, if any, the caller has already stopped on).
three_states averages_of(const run_arrays& a, const solved_frequency& f);

// The three tests at one frequency (hz), through the same sweep as a run of
// one frequency; a solver failure prints "FLAG=" (and "ESP=") and stops with
// code 9 or 99.
three_states solve_three_tests(const run_arrays& a, double hz);

}  // namespace cell::anisocell
