#include "apps/common/solver_stops.hpp"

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

}  // namespace cell
