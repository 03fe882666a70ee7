#include "core/sparse/workspace.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/common/capacities.hpp"

namespace {

// Resident set size of this process in bytes, from /proc/self/statm.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4096;
}

TEST(Workspace, ViewsCoverTheSameBytes) {
  cell::workspace wsp(1000);
  EXPECT_EQ(wsp.nsp(), 1000);
  const auto isp = wsp.isp();
  EXPECT_EQ(isp.size(), 4000u);
  const auto rsp = wsp.rsp();
  ASSERT_EQ(rsp.size(), 1000u);
  // Complex word m covers integer words 4m - 3 .. 4m.
  EXPECT_EQ(static_cast<const void*>(rsp.data() + 9), static_cast<const void*>(isp.data() + 36));
  EXPECT_EQ(static_cast<const void*>(wsp.cplxs(10, 1).data()), static_cast<const void*>(wsp.ints(37, 1).data()));
}

TEST(Workspace, KeptIntegersSurviveComplexUseOfTheRest) {
  cell::workspace wsp(100);
  const auto ints = wsp.start_ints(1, 400);
  for (int i = 0; i < 400; ++i) ints[i] = 3 * i + 1;
  const auto kept = wsp.keep_ints(1, 37);
  const auto values = wsp.start_cplx(11, 90);  // complex words 11 .. 100 = integer words 41 ..
  for (auto& v : values) v = cell::cplx{1.5, -2.5};
  for (int i = 0; i < 37; ++i) EXPECT_EQ(kept[i], 3 * i + 1) << i;
  EXPECT_TRUE(wsp.cplxs(11, 90)[89] == (cell::cplx{1.5, -2.5}));
}

// The programs' workspace is 184 MB; starting both views over it must not
// make it resident.
TEST(Workspace, UntouchedCapacityCostsNoResidentMemory) {
  const long before = resident_bytes();
  cell::workspace wsp(cell::max_nsp);
  const auto isp = wsp.isp();
  const auto rsp = wsp.rsp();
  isp[0] = 1;
  rsp[rsp.size() - 1] = cell::cplx{1.0, 1.0};
  EXPECT_LT(resident_bytes() - before, 16l << 20);
}

}  // namespace
