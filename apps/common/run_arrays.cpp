/*
 * Ends a sweep; results must hold at least three tables, and a failed close skips the time.
 */
#include "apps/common/run_arrays.hpp"

#include "apps/common/console.hpp"

namespace cell {

void finish_sweep(std::vector<out_file>& results, timer& clock) {
  for (std::size_t n = 0; n < 3; ++n) results[n].close();
  print_running_time(clock());
}

}  // namespace cell
