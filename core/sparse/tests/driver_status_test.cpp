// The drivers' flag q n + k decoded into its class and its row or step. The
// edges that matter are k = n (the last row is still class q, not q + 1),
// the two codes sharing one class (3 and 6), and flags no driver sets.
#include "core/sparse/driver_status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using cell::driver_failure;

TEST(DriverStatus, EveryFlagClassDecodesToItsFailureAndRow) {
  struct row {
    int32_t flag, n;
    driver_failure failure;
    int32_t where;
  };
  const int32_t n = 100;
  const row rows[] = {
      {0, n, driver_failure::none, 0},
      {1 * n + 1, n, driver_failure::empty_row, 1},
      {1 * n + n, n, driver_failure::empty_row, n},  // last row, not class 2
      {2 * n + 7, n, driver_failure::repeated_column, 7},
      {3 * n + 5, n, driver_failure::index_storage_exhausted, 5},
      {6 * n + 5, n, driver_failure::index_storage_exhausted, 5},
      {4 * n + 1, n, driver_failure::lower_storage_exhausted, 1},
      {5 * n + 3, n, driver_failure::no_pivot_position, 3},
      {7 * n + 1, n, driver_failure::value_storage_exhausted, 1},
      {8 * n + 42, n, driver_failure::zero_pivot, 42},
      {8 * 2 + 2, 2, driver_failure::zero_pivot, 2},  // the second pivot of a 2 x 2 system
      {9 * n + 9, n, driver_failure::ordering_storage_exhausted, 9},
      {10 * n + 1, n, driver_failure::workspace_too_small, 1},
      {11 * n + 1, n, driver_failure::bad_path, 1},
      {11 * 1 + 1, 1, driver_failure::bad_path, 1},  // one unknown: k is always 1
      {1 * n, n, driver_failure::unrecognised, 0},   // q = 0 is no class
      {12 * n + 1, n, driver_failure::unrecognised, 0},
      {-3, n, driver_failure::unrecognised, 0},
  };
  for (const row& r : rows) {
    const cell::driver_status st = cell::decode_driver_flag(r.flag, r.n);
    const std::string at = "flag " + std::to_string(r.flag) + ", n " + std::to_string(r.n);
    EXPECT_EQ(st.flag, r.flag) << at;  // kept as set: "FLAG=" prints it
    EXPECT_EQ(st.failure, r.failure) << at;
    EXPECT_EQ(st.where, r.where) << at;
    EXPECT_EQ(st.ok(), r.flag == 0) << at;
  }
}

}  // namespace
