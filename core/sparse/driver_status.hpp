// The exact drivers' flag (zodrv, zndrv and the phases under them), decoded
// once where the programs receive it. A nonzero flag is q n + k for a system
// of n unknowns: q names what stopped the driver and k (1 .. n) the row or
// elimination step where it did. The flag itself is kept: the programs'
// "FLAG=" line prints it as the drivers set it.
#pragma once
#include <cstdint>

namespace cell {

enum class driver_failure {
  none,                        // flag 0
  empty_row,                   // q = 1: row k has no entry
  repeated_column,             // q = 2: a column appears twice in row k
  index_storage_exhausted,     // q = 3 and 6: the symbolic phase's index storage, at row k
  lower_storage_exhausted,     // q = 4: the numeric phase's room for L
  no_pivot_position,           // q = 5: row k has no diagonal position to pivot on
  value_storage_exhausted,     // q = 7: the numeric phase's room for U
  zero_pivot,                  // q = 8: the pivot of step k is exactly zero
  ordering_storage_exhausted,  // q = 9: the minimum-degree lists, at row k
  workspace_too_small,         // q = 10: the caller's workspace
  bad_path,                    // q = 11: a path the driver does not take
  unrecognised,                // any other flag (negative, or q outside 1 .. 11)
};

struct driver_status {
  int32_t flag = 0;  // as the driver set it
  driver_failure failure = driver_failure::none;
  int32_t where = 0;  // k: the row or elimination step (0 for flag 0 or unrecognised)
  bool ok() const { return flag == 0; }
};

// The status of `flag` from a system of n >= 1 unknowns.
driver_status decode_driver_flag(int32_t flag, int32_t n);

}  // namespace cell
