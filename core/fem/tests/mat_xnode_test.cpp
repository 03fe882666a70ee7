/*
 * Checks the element-to-unknown table in two ways: small meshes number by number, and a 75 x 75
 * mesh by range and coverage only. Both read the table with 1-based element and local indices, and
 * both also pin the unknown count that goes with it.
 */
#include "core/fem/mat_xnode.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct numbering_case {
  int nx, ny;
  std::vector<std::vector<int>> rows;  // expected xnod rows, element 1 first
};

TEST(MatXnode, SmallMeshesNumberAsTabled) {
  const std::vector<numbering_case> cases = {
      {1, 1, {{1, 4, 11, 8, 2, 5, 12, 9, 6, 7, 3, 10}}},
      {2, 1, {{1, 4, 15, 12, 2, 5, 16, 13, 9, 10, 3, 14}, {4, 7, 18, 15, 5, 8, 19, 16, 10, 11, 6, 17}}},
      {1, 2, {{1, 4, 11, 8, 2, 5, 12, 9, 6, 7, 3, 10}, {8, 11, 18, 15, 9, 12, 19, 16, 13, 14, 10, 17}}},
  };
  for (const auto& c : cases) {
    cell::xnod_table xnod;
    cell::mat_xnode(c.nx, c.ny, xnod);
    for (std::size_t e = 0; e < c.rows.size(); ++e)
      for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(xnod(static_cast<int>(e) + 1, k), c.rows[e][k - 1]) << c.nx << "x" << c.ny << " e=" << e + 1 << " k=" << k;
  }
  // Neighbouring elements share the five unknowns of their common side, so both two-element meshes
  // have 12 + 12 - 5 = 19.
  EXPECT_EQ(cell::neq_of(1, 1), 12);
  EXPECT_EQ(cell::neq_of(2, 1), 19);
  EXPECT_EQ(cell::neq_of(1, 2), 19);
}

TEST(MatXnode, LargestMeshUsesEveryNumberOnce) {
  cell::xnod_table xnod;
  cell::mat_xnode(75, 75, xnod);
  const int n = cell::neq_of(75, 75);
  ASSERT_EQ(n, 22952);
  std::vector<int> seen(static_cast<std::size_t>(n) + 1, 0);
  for (int e = 1; e <= 75 * 75; ++e)
    for (int k = 1; k <= 12; ++k) {
      const int g = xnod(e, k);
      // These have to end the test, not just record a failure, because g is the index written
      // next; slot 0 of seen stays unused.
      ASSERT_GE(g, 1);
      ASSERT_LE(g, n);
      seen[static_cast<std::size_t>(g)] = 1;
    }
  for (int g = 1; g <= n; ++g) EXPECT_EQ(seen[static_cast<std::size_t>(g)], 1) << g;
}

}  // namespace
