// Everything a run owns, allocated once at full capacity by its main routine,
// and the steps of a sweep that the three programs share.
#pragma once
#include <vector>

#include "apps/common/deck.hpp"
#include "apps/common/materials.hpp"
#include "apps/common/out_file.hpp"
#include "apps/common/sweep.hpp"
#include "core/common/arrays.hpp"
#include "core/common/timer.hpp"
#include "core/fem/local_sys.hpp"

namespace cell {

struct run_arrays {
  deck dk;
  coefficients co;
  material_map map;
  element_fields fields;
  field pres;  // satcell: Re p of each element at the first frequency
  xnod_table xnod;
  global_system sys;
};

// Assembles the system of one frequency with the boundary conditions of the
// test, then orders, factors and solves it (stopping the run on a failure).
void assemble_and_solve(run_arrays& a, double omega, test_kind kind);

// After the sweep: close the three comparison tables (the first three of the
// set), print the processor time since the start.
void finish_sweep(std::vector<out_file>& results, timer& clock);

}  // namespace cell
