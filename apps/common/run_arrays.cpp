#include "apps/common/run_arrays.hpp"

#include "apps/common/console.hpp"
#include "core/fem/sist_global.hpp"

namespace cell {

void assemble_and_solve(run_arrays& a, double omega, test_kind kind) {
  const deck& dk = a.dk;
  global_system& s = a.sys;
  sist_global(omega, dk.nx, dk.ny, dk.h, a.xnod, a.fields, s.avec, s.ia, s.ja, s.ind_g, kind);
  const int32_t neq = neq_of(dk.nx, dk.ny);
  solve_system(s, neq);
}

void finish_sweep(std::vector<out_file>& results, timer& clock) {
  for (std::size_t n = 0; n < 3; ++n) results[n].close();
  print_running_time(clock());
}

}  // namespace cell
