// The command-line options of a run. Without any, a program runs as it always
// has: meshes up to 75 x 75 and the fixed solver workspace of that mesh.
#pragma once
#include <cstdint>
#include <string>

namespace cell {

// Which solver a run's sweep uses: the exact path (minimum degree, LU, the
// results of every earlier version) or the complex-symmetric LDL^T in a
// nested-dissection order (less memory and time on large meshes; results
// agree with the exact path to rounding).
enum class solver_choice { exact, symmetric };

struct run_options {
  int32_t max_side = 0;   // --max-side N: meshes up to N x N, every array sized to the run; 0: the fixed capacities
  int32_t threads = 0;    // --threads N: the processor budget of the sweep's workers and their factorisations; 0: the cores available
  int64_t memory_mb = 0;  // --memory MB: the memory the run may use; 0: the memory available
  solver_choice solver = solver_choice::exact;  // --solver exact | symmetric
};

inline constexpr int32_t largest_side = 3000;  // keeps every count and index of the run within 32 bits

// The options' paragraph of every program's --help.
extern const char* const run_options_help;

// Reads argv[1 ..]: "--max-side N", "--threads N", "--memory MB",
// "--solver exact|symmetric" (also "--name=value"). On an unknown argument or a bad value returns false with the
// reason in error.
bool parse_run_options(int argc, char** argv, run_options& opts, std::string& error);

}  // namespace cell
