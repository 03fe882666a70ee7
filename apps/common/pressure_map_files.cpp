/*
 * Turns the picks of --pressure-maps into sweep indices and writes one map file per index.
 * picked_frequencies needs only the deck, so a bad pick can stop a run before anything is solved.
 * write_pressure_file needs a solution and gathers the whole map in memory before it touches the
 * disk.
 */
#include "apps/common/pressure_map_files.hpp"

#include <algorithm>
#include <cmath>

#include "apps/common/exit_codes.hpp"
#include "apps/common/fluid_pressure.hpp"
#include "apps/common/free_format.hpp"
#include "apps/common/out_file.hpp"
#include "apps/common/sweep.hpp"

namespace cell {

std::vector<int32_t> picked_frequencies(std::span<const pressure_pick> picks, const deck& dk) {
  std::vector<int32_t> ks;
  for (const pressure_pick& p : picks) {
    if (p.index > 0) {
      if (p.index > dk.nfreq)
        throw stop_run{exit_code::usage, "--pressure-maps " + std::to_string(p.index) + ": the sweep has " +
                                             std::to_string(std::max<int32_t>(dk.nfreq, 0)) + " frequencies"};
      ks.push_back(p.index);
      continue;
    }
    if (dk.nfreq < 1)
      throw stop_run{exit_code::usage, "--pressure-maps " + format_real(p.hz) + "Hz: the deck has no sweep"};
    int32_t best = 1;
    double best_gap = HUGE_VAL;
    for (int32_t k = 1; k <= dk.nfreq; ++k) {
      // With sweep frequencies 100 and 1000 Hz, a pick of 400Hz has gaps 0.60 and 0.40 and takes
      // 1000 Hz, though 100 Hz is nearer in Hz.
      const double gap = std::fabs(std::log10(frequency_of(k, dk.nfreq, dk.fmin, dk.fmax)) - std::log10(p.hz));
      if (gap < best_gap) best = k, best_gap = gap;
    }
    ks.push_back(best);
  }
  // unique drops only adjacent duplicates, so the sort must come first: 12, 1, 12 becomes 1, 12.
  std::sort(ks.begin(), ks.end());
  ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
  return ks;
}

std::string pressure_file_name(int32_t k) { return "fluid_pressure_" + std::to_string(k); }

void write_pressure_file(int32_t k, const deck& dk, const xnod_table& xnod, std::span<const cplx> z,
                         const element_fields& fields) {
  out_file f(pressure_file_name(k));
  for (int32_t j = 1; j <= dk.ny; ++j)
    for (int32_t i = 1; i <= dk.nx; ++i) {
      const cplx p = fluid_pressure(i, j, dk.nx, dk.h, xnod, z, fields);
      f.write_line(line().num(i).num(j).num(p.re).num(p.im).str());
    }
  // Closing here lets a write failure be raised; the destructor would swallow it.
  f.close();
}

}  // namespace cell
