/*
 * Routes the run's solver choice: symmetric goes to analyse_symmetric_tests, any other value to
 * analyse_exact, and only the symmetric one counts as copying the system.
 */
#include "apps/common/sweep_solver.hpp"

#include "apps/common/exact_sweep_solver.hpp"
#include "apps/common/symmetric_sweep_solver.hpp"

namespace cell {

bool solver_copies_system(solver_choice choice) { return choice == solver_choice::symmetric; }

std::unique_ptr<run_solver> analyse_for_sweep(solver_choice choice, first_systems& sys, const memory_budget& budget) {
  if (choice == solver_choice::symmetric) return analyse_symmetric_tests(sys, budget);
  return analyse_exact(sys, budget);
}

}  // namespace cell
