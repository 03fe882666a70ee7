#include "core/sparse/factor_structure.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/sparse/tests/sparse_fixtures.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"

namespace {

using cell::cplx;
using cell::testing::csr;

struct ordered {
  csr m;
  std::vector<int32_t> c, ic;
};

// A mesh system in its minimum-degree order.
ordered ordered_mesh(int32_t nx, int32_t ny, uint32_t seed) {
  ordered o;
  o.m = cell::testing::with_values(cell::neq_of(nx, ny), cell::testing::mesh_pattern(nx, ny), seed);
  const int32_t n = o.m.n;
  o.c.resize(static_cast<std::size_t>(n));
  o.ic.resize(static_cast<std::size_t>(n));
  const int32_t nsp = 3 * n + 2 * (o.m.nnz() + n);
  std::vector<int32_t> lists(static_cast<std::size_t>(nsp));
  int32_t flag = 0;
  cell::zodrv(n, o.m.ia, o.m.ja, o.m.a, o.c, o.ic, nsp, lists, 1, flag);
  EXPECT_EQ(flag, 0);
  return o;
}

struct solved {
  int32_t flag = 0, esp = 0;
  std::vector<cplx> z;
};

solved factor(const ordered& o, const std::vector<cplx>& rhs, int32_t nsp, cell::workspace& wsp, int32_t path) {
  solved s;
  s.z.assign(rhs.size(), cplx{});
  cell::zndrv(o.m.n, o.c, o.c, o.ic, o.m.ia, o.m.ja, o.m.a, rhs, s.z, nsp, wsp, s.esp, path, s.flag);
  return s;
}

bool same_bytes(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
}

// The symbolic phase once (path 5), then path 2 in a second workspace that
// received a copy of the structure: the same bits as path 1, for other values
// on the same pattern too, in a workspace sized exactly from the counts.
TEST(SharedStructure, PathTwoOnACopyGivesPathOneBits) {
  for (const auto& [nx, ny] : {std::pair{3, 2}, std::pair{7, 4}}) {
    const ordered first = ordered_mesh(nx, ny, 1);
    ordered other = first;
    other.m = cell::testing::with_values(first.m.n, cell::testing::mesh_pattern(nx, ny), 2);
    const int32_t n = first.m.n;
    const std::vector<cplx> rhs = cell::testing::rhs_of(n, 3);

    const int32_t trial_nsp = 40 * n;
    cell::workspace trial(trial_nsp);
    ASSERT_EQ(factor(first, rhs, trial_nsp, trial, 5).flag, 0);
    const cell::factor_counts k = cell::stored_counts(n, trial);
    EXPECT_GT(k.lsize, 0);
    EXPECT_EQ(k.lsize, k.usize);  // symmetric pattern

    // Grown from room for one index: the lists fill and the workspace doubles
    // until the same structure fits.
    int32_t grown_nsp = 0, esp = 0, flag = -1;
    const auto grown = cell::symbolic_in_grown_workspace(n, first.c, first.ic, first.m.ia, first.m.ja, 1, grown_nsp,
                                                         esp, flag);
    ASSERT_EQ(flag, 0);
    ASSERT_NE(grown, nullptr);
    EXPECT_GE(cell::nsp_for_symbolic(n, 2 * int64_t{k.lsize}), grown_nsp);
    EXPECT_GE(grown_nsp, cell::nsp_for_symbolic(n, k.lsize));
    EXPECT_EQ(cell::stored_counts(n, *grown).lsize, k.lsize);
    EXPECT_EQ(cell::stored_counts(n, *grown).usize, k.usize);

    for (const int64_t spare : {int64_t{0}, cell::blocked_room(n)}) {
      const auto nsp = static_cast<int32_t>(cell::nsp_for_factors(n, k, spare));
      cell::workspace copy(nsp);
      cell::copy_structure(n, trial, copy);
      for (const ordered* o : std::vector<const ordered*>{&first, &other}) {
        cell::workspace fresh(nsp);
        const solved one = factor(*o, rhs, nsp, fresh, 1);
        const solved two = factor(*o, rhs, nsp, copy, 2);
        ASSERT_EQ(one.flag, 0);
        EXPECT_EQ(two.flag, 0);
        EXPECT_EQ(two.esp, spare);
        EXPECT_EQ(one.esp, spare);
        EXPECT_TRUE(same_bytes(one.z, two.z)) << nx << " x " << ny << " spare " << spare;
      }
      // One word less and U no longer fits.
      cell::workspace small(nsp - 1);
      if (spare == 0) {
        EXPECT_EQ(factor(first, rhs, nsp - 1, small, 1).flag, 7 * n + 1);
      }
    }
  }
}

// The one-element pattern: lsize = usize = 66 and F = 41, so nsp = 1000 leaves
// esp = 792; the smallest symbolic workspace holds both index lists exactly.
TEST(SharedStructure, SizesOfTheOneElementPattern) {
  const cell::factor_counts k{66, 66};
  EXPECT_EQ(cell::nsp_for_factors(12, k, 792), 1000);
  EXPECT_EQ(cell::structure_words(12, k), 2 * 12 + 2 + 132);
  const ordered o = [] {
    ordered r;
    r.m = cell::testing::with_values(12, cell::testing::full_pattern(12), 4);
    r.c = cell::testing::identity(12);
    r.ic = r.c;
    return r;
  }();
  const std::vector<cplx> rhs = cell::testing::rhs_of(12, 5);
  const auto nsp = static_cast<int32_t>(cell::nsp_for_symbolic(12, 66));
  cell::workspace exact(nsp), short_one(nsp - 1);
  EXPECT_EQ(factor(o, rhs, nsp, exact, 5).flag, 0);
  const int32_t flag = factor(o, rhs, nsp - 1, short_one, 5).flag;
  const int32_t q = (flag - 1) / 12;  // 3: lcol full, 6: ucol full
  EXPECT_TRUE(q == 3 || q == 6) << flag;
}

}  // namespace
