// The three harmonic tests of one frequency on the same mesh and material
// map, each assembled and solved by the sparse direct solver, reduced to the
// volume averages of strain and total stress.
#pragma once
#include "apps/anisocell/stiffness_fit.hpp"
#include "apps/common/run_arrays.hpp"

namespace cell::anisocell {

// The matrix pattern depends on the mesh alone: the same for the three tests
// and every frequency. The first call orders it (zodrv) and stores its
// symbolic factorisation (zndrv path 5); every system then needs only the
// numeric factorisation and the solves (path 2) on that structure.
struct solver_state {
  bool structure_ready = false;
};

// Vertical compression, horizontal compression, shear, in that order. A
// solver failure prints "FLAG=" (and "ESP=") and stops the run with code 9 or 99.
three_states solve_three_tests(run_arrays& a, double omega, solver_state& s);

}  // namespace cell::anisocell
