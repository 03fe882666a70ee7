// The complex-symmetric solver behind the sweep's solver interface: for each
// test, its fixed unknowns eliminated, the free block ordered by nested
// dissection and analysed into supernodes, once per run; a test whose fixed
// unknowns and pattern are those of an earlier test reuses that analysis.
// Each worker holds the numeric factors of each analysis and factors one
// test's matrix at a time on the threads it is given.
#pragma once
#include <memory>

#include "apps/common/sweep_solver.hpp"

namespace cell {

std::unique_ptr<run_solver> analyse_symmetric_tests(first_systems& sys, const memory_budget& budget);

}  // namespace cell
