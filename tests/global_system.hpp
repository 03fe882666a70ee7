// One frequency's global system at the fixed 75 x 75 capacity with its solver
// workspace, allocated once, for tests and benchmarks that drive assembly and
// the exact drivers directly (the programs size their arrays to the mesh in
// the sweep's worker arrays).
#pragma once
#include <cstdint>
#include <vector>

#include "core/common/capacities.hpp"
#include "core/common/cplx.hpp"
#include "core/sparse/workspace.hpp"

namespace cell {

struct global_system {
  global_system()
      : ia(max_neq + 1),
        ja(max_entries),
        c(max_neq),
        ic(max_neq),
        avec(max_entries),
        ind_g(max_neq),
        z(max_neq),
        wsp(max_nsp) {}
  std::vector<int32_t> ia, ja, c, ic;
  std::vector<cplx> avec, ind_g, z;
  workspace wsp;
};

}  // namespace cell
