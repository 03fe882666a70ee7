// Exit statuses of the four programs, and the stop request that carries one
// from deep in a run to its main routine (after at most two console lines).
#pragma once
#include <string>
#include <utility>

namespace cell {

namespace exit_code {
inline constexpr int read_error = 2;         // deck or material map unreadable, missing or short
inline constexpr int output_error = 3;       // a result or map file cannot be created or written
inline constexpr int out_of_memory = 4;      // the fixed-capacity arrays cannot be allocated
inline constexpr int usage = 5;              // an argument the program does not know
inline constexpr int run_locked = 6;         // another run holds the working directory
inline constexpr int non_finite_result = 7;  // a table value would be NaN, infinite or too wide for its field
inline constexpr int ordering_failed = 9;    // zodrv flag
inline constexpr int solve_failed = 99;      // zndrv flag
inline constexpr int bad_material = 222;     // material number outside 1 .. nmat (which element says so on standard error)
inline constexpr int too_many_materials_satcell = 55;  // nmat above 255
inline constexpr int nx_out_of_range = 56;
inline constexpr int ny_out_of_range = 57;
inline constexpr int too_many_materials = 58;  // shearcell, compcell and anisocell: nmat above 255
inline constexpr int bad_layer_counts = 59;    // compcell, anisocell: an nl negative or all nl zero
inline constexpr int shearcell_done = 55;
inline constexpr int compcell_done = 33;
inline constexpr int satcell_done = 33;
inline constexpr int anisocell_done = 13;
}  // namespace exit_code

// A stop with its code; a non-empty message is written to standard error,
// after whatever standard output holds, as the run ends.
struct stop_run {
  explicit stop_run(int c, std::string m = {}) : code(c), message(std::move(m)) {}
  int code;
  std::string message;
};

}  // namespace cell
