// The exact solver behind the sweep's solver interface: the minimum-degree
// order and the symbolic phase of the first frequency's system, once per run
// (in the fixed workspace of the 75 x 75 capacity, or with --max-side in a
// workspace of exactly the factors), then per frequency the numeric LU
// factorisation and solve of path 2 in each worker's copy of the structure.
// The same calls, flags and bits as every earlier version of the sweep.
#pragma once
#include <memory>

#include "apps/common/sweep_solver.hpp"

namespace cell {

std::unique_ptr<run_solver> analyse_exact(first_systems& sys, const memory_budget& budget);

}  // namespace cell
