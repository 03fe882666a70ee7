/*
 * Splits a driver's integer flag into a failure kind and the row or step it names; a flag that
 * fits no known kind keeps its raw value and comes back unrecognised.
 */
#include "core/sparse/driver_status.hpp"

namespace cell {

driver_status decode_driver_flag(int32_t flag, int32_t n) {
  driver_status st;
  st.flag = flag;
  if (flag == 0) return st;
  st.failure = driver_failure::unrecognised;
  // n is the divisor below, so n < 1 has to leave here.
  if (flag < 0 || n < 1) return st;
  // k runs 1 .. n, so q n + n belongs to q, not to q + 1.
  const int32_t q = (flag - 1) / n;
  // With n = 5, flag 20 gives q = 19 / 5 = 3 and k = 5.
  const int32_t k = flag - q * n;
  switch (q) {
    case 1: st.failure = driver_failure::empty_row; break;
    case 2: st.failure = driver_failure::repeated_column; break;
    case 3:
    case 6: st.failure = driver_failure::index_storage_exhausted; break;
    case 4: st.failure = driver_failure::lower_storage_exhausted; break;
    case 5: st.failure = driver_failure::no_pivot_position; break;
    case 7: st.failure = driver_failure::value_storage_exhausted; break;
    case 8: st.failure = driver_failure::zero_pivot; break;
    case 9: st.failure = driver_failure::ordering_storage_exhausted; break;
    case 10: st.failure = driver_failure::workspace_too_small; break;
    case 11: st.failure = driver_failure::bad_path; break;
    // Flags 1 .. n (q = 0) also end here, with where still 0.
    default: return st;
  }
  st.where = k;
  return st;
}

}  // namespace cell
