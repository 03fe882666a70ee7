#include "apps/anisocell/three_tests.hpp"

#include "apps/common/solver_stops.hpp"
#include "core/common/capacities.hpp"
#include "core/fem/element_averages.hpp"
#include "core/fem/sist_global.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"

namespace cell::anisocell {

namespace {

void prepare_structure(global_system& sys, int32_t neq) {
  int32_t flag = 0;
  zodrv(neq, sys.ia, sys.ja, sys.avec, sys.c, sys.ic, max_nsp, sys.wsp.isp().first(max_nsp), 1, flag);
  stop_on_ordering_failure(flag);
  int32_t esp = 0;
  zndrv(neq, sys.c, sys.c, sys.ic, sys.ia, sys.ja, sys.avec, sys.ind_g, sys.z, max_nsp, sys.wsp, esp, 5, flag);
  stop_on_factor_failure(esp, flag);
}

}  // namespace

three_states solve_three_tests(run_arrays& a, double omega, solver_state& s) {
  const deck& dk = a.dk;
  global_system& sys = a.sys;
  const int32_t neq = neq_of(dk.nx, dk.ny);
  constexpr test_kind tests[] = {test_kind::compressional, test_kind::horizontal_compression, test_kind::shear};
  three_states out;
  for (std::size_t t = 0; t < 3; ++t) {
    sist_global(omega, dk.nx, dk.ny, dk.h, a.xnod, a.fields, sys.avec, sys.ia, sys.ja, sys.ind_g, tests[t]);
    if (!s.structure_ready) {
      prepare_structure(sys, neq);
      s.structure_ready = true;
    }
    int32_t esp = 0, flag = 0;
    zndrv(neq, sys.c, sys.c, sys.ic, sys.ia, sys.ja, sys.avec, sys.ind_g, sys.z, max_nsp, sys.wsp, esp, 2, flag);
    stop_on_factor_failure(esp, flag);
    out[t] = sample_average(dk.nx, dk.ny, dk.h, a.xnod, sys.z, a.fields);
  }
  return out;
}

}  // namespace cell::anisocell
