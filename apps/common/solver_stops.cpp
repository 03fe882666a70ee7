/*
 * Turns a solver's failure status into a stop_run exception carrying the exit code. The two
 * flag-based stops print their numbers on the console before throwing, while the complex-symmetric
 * one puts its whole explanation into the exception's message. Each returns without effect on
 * success, so callers can invoke them unconditionally after a step.
 */
#include "apps/common/solver_stops.hpp"

#include <string>

#include "apps/common/console.hpp"
#include "apps/common/exit_codes.hpp"

namespace cell {

void stop_on_ordering_failure(int32_t flag) {
  if (flag == 0) return;
  print(line("FLAG=").num(flag));
  throw stop_run{exit_code::ordering_failed};
}

void stop_on_factor_failure(int32_t esp, int32_t flag) {
  if (flag == 0) return;
  print(line("ESP=").num(esp));
  print(line("FLAG=").num(flag));
  throw stop_run{exit_code::solve_failed};
}

void stop_on_ldlt_failure(const ldlt_status& st) {
  if (st.ok()) return;
  std::string what;
  switch (st.code) {
    case ldlt_code::zero_pivot: what = "a zero pivot"; break;
    case ldlt_code::nonfinite_pivot: what = "a pivot that is not finite"; break;
    case ldlt_code::unsymmetric_pattern: what = "a matrix whose pattern is not symmetric"; break;
    case ldlt_code::unsymmetric_value: what = "a matrix whose free block is not symmetric"; break;
    case ldlt_code::fixed_row_changed: what = "a fixed row that gained a coupling"; break;
    case ldlt_code::ordering_unavailable: what = "no nested-dissection order (built without METIS)"; break;
    case ldlt_code::ordering_failed: what = "a failure of the nested-dissection order"; break;
    default: what = "a system it cannot solve"; break;
  }
  // A step or unknown of 0 or less is left out. Step 3 with unknown 7 gives " at elimination step
  // 3, unknown 7"; unknown 7 alone gives " at unknown 7".
  std::string where;
  if (st.step > 0) where += " at elimination step " + std::to_string(st.step);
  if (st.unknown > 0) where += (where.empty() ? " at" : ",") + std::string(" unknown ") + std::to_string(st.unknown);
  throw stop_run{exit_code::solve_failed,
                 "solve failed: the complex-symmetric solver met " + what + where +
                     " (it does not pivot; --solver exact solves such systems or reports them)"};
}

}  // namespace cell
