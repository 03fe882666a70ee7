// The fluid-pressure maps a run is asked for by frequency (--pressure-maps),
// beside the programs' own: fluid_pressure_K for the K-th frequency of the
// sweep, one line per element, rows from the bottom: i, j, Re p, Im p (Pa, for
// the unit load of the test).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "apps/common/deck.hpp"
#include "apps/common/run_options.hpp"
#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"

namespace cell {

// The frequencies picked, as indices 1 .. nfreq, ascending, each once: an
// index as given, a frequency in Hz as the sweep's nearest in log f (the
// lower on a tie). An index beyond the sweep stops the run (code 5) with a
// message naming it, before any file is created.
std::vector<int32_t> picked_frequencies(std::span<const pressure_pick> picks, const deck& dk);

std::string pressure_file_name(int32_t k);

// Writes fluid_pressure_K of the solution z of frequency k, whole or not at all.
void write_pressure_file(int32_t k, const deck& dk, const xnod_table& xnod, std::span<const cplx> z,
                         const element_fields& fields);

}  // namespace cell
