#include "apps/common/solver_stops.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "apps/common/exit_codes.hpp"

namespace {

// A failed solve stops the run with its code after at most two lines on
// standard output: "FLAG=" for the ordering, "ESP=" and "FLAG=" for the
// factorisation; flag 0 is no failure.
TEST(SolverStops, FlagsPrintTheirLinesAndStopWithTheirCodes) {
  struct c {
    bool ordering;
    int32_t esp, flag;
    int code;
    const char* out;
  };
  for (const c& k : {c{true, 0, 0, 0, ""}, c{false, 5, 0, 0, ""}, c{true, 0, 23953, 9, "FLAG= 23953\n"},
                     c{false, 1200, 183617, 99, "ESP= 1200\nFLAG= 183617\n"}}) {
    testing::internal::CaptureStdout();
    int code = 0;
    try {
      if (k.ordering)
        cell::stop_on_ordering_failure(k.flag);
      else
        cell::stop_on_factor_failure(k.esp, k.flag);
    } catch (const cell::stop_run& s) {
      code = s.code;
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.out);
    EXPECT_EQ(code, k.code);
  }
}

}  // namespace
