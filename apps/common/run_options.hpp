// The command-line options of a run. Without any, a program runs as it always
// has: meshes up to 75 x 75 and the fixed solver workspace of that mesh.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cell {

// Which solver a run's sweep uses: the exact path (minimum degree, LU, the
// results of every earlier version) or the complex-symmetric LDL^T in a
// nested-dissection order (less memory and time on large meshes; results
// agree with the exact path to rounding).
enum class solver_choice { exact, symmetric };

// A frequency whose fluid-pressure map is asked for: the k-th of the sweep,
// or the sweep frequency nearest (in log f) to a frequency in Hz.
struct pressure_pick {
  int32_t index = 0;  // 1-based; 0: by frequency
  double hz = 0.0;
};
// How anisocell loads its sample: the three traction tests (the default,
// every earlier version's results), or one of the cell tests of
// core/fem/cell_numbering.hpp (the same three mean strains imposed on one
// matrix). Only programs that say so take --boundary.
enum class boundary_choice { traction, periodic, kinematic };

struct run_options {
  int32_t max_side = 0;   // --max-side N: meshes up to N x N, every array sized to the run; 0: the fixed capacities
  int32_t threads = 0;    // --threads N: the processor budget of the sweep's workers and their factorisations; 0: the cores available
  int64_t memory_mb = 0;  // --memory MB: the memory the run may use; 0: the memory available
  solver_choice solver = solver_choice::exact;  // --solver exact | symmetric
  std::vector<pressure_pick> pressure_maps;     // --pressure-maps LIST: more pressure maps; none by default
  boundary_choice boundary = boundary_choice::traction;  // --boundary traction | periodic | kinematic
};

inline constexpr int32_t largest_side = 3000;  // keeps every count and index of the run within 32 bits

// The options' paragraph of every program's --help.
extern const char* const run_options_help;

// Reads argv[1 ..]: "--max-side N", "--threads N", "--memory MB",
// "--solver exact|symmetric", "--pressure-maps K,FHz,..." (also
// "--name=value"), and with takes_boundary "--boundary
// traction|periodic|kinematic". On an unknown argument or a bad value returns
// false with the reason in error.
bool parse_run_options(int argc, char** argv, run_options& opts, std::string& error, bool takes_boundary = false);

}  // namespace cell
