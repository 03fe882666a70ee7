// Everything a run owns before its sweep, sized to its mesh as the deck and
// the map are read, and the end of the sweep that the four programs share.
#pragma once
#include <vector>

#include "apps/common/deck.hpp"
#include "apps/common/materials.hpp"
#include "apps/common/out_file.hpp"
#include "apps/common/run_options.hpp"
#include "core/common/capacities.hpp"
#include "core/common/arrays.hpp"
#include "core/common/timer.hpp"
#include "core/fem/local_sys.hpp"

namespace cell {

struct run_arrays {
  explicit run_arrays(const run_options& o = {}) : opts(o) { dk.side_limit = o.max_side > 0 ? o.max_side : max_side; }
  run_options opts;
  deck dk;
  coefficients co;
  material_map map;
  element_fields fields;
  field pres;  // satcell: Re p of each element at the first frequency
  xnod_table xnod;
};

// After the sweep: close the three comparison tables (the first three of the
// set), print the processor time since the start.
void finish_sweep(std::vector<out_file>& results, timer& clock);

}  // namespace cell
