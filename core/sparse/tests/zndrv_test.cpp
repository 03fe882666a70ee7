/*
 * Checks zndrv, which solves complex sparse linear systems by LU factorization, through its flag,
 * its esp count of spare workspace and its solution z. The tests reach it through call, which sets
 * z and esp to sentinels first, so a test can tell a result from a value that was never written.
 * The path argument picks the work: 1 does all of it, 5 leaves only the symbolic structure in the
 * workspace and 2 adds the numeric part to it, while 3 and 4 solve with factors already there.
 * Paths 2, 3 and 4 therefore need an earlier successful call on the same workspace with the same
 * matrix structure and perm.
 */
#include "core/sparse/zndrv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/capacities.hpp"
#include "core/sparse/tests/sparse_fixtures.hpp"

namespace {

using cell::cplx;
using cell::testing::csr;

// A 1-based elimination order for the 30 unknowns of the 2 x 2 mesh. The order determines the
// fill, so the 234 entries each of L and U expected in PathOneSolves hold for this one and must be
// recomputed if it changes.
const std::vector<int32_t> mesh2x2_perm = {30, 29, 28, 22, 25, 24, 23, 20, 27, 26, 21, 11, 8, 7, 6,
                                           19, 18, 17, 12, 16, 15, 10, 5,  4,  14, 13, 9,  3, 2, 1};
const cplx untouched{-7.0, 7.0};  // sentinel in z before a call

// What one call left behind. The odd starting esp stays visible when zndrv returns without setting
// it, as IllegalPathDoesNothing requires.
struct outcome {
  int32_t flag = 0;
  int32_t esp = -12345;
  std::vector<cplx> z;
};

// One zndrv call the way the programs make it: perm as both r and c.
outcome call(const csr& m, const std::vector<int32_t>& perm, const std::vector<cplx>& rhs, int32_t nsp,
             cell::workspace& wsp, int32_t path, int32_t flag_in = 0) {
  // zndrv takes the inverse of the column order as a separate argument. With perm used for rows
  // and columns alike, diagonal entries stay on the diagonal and serve as pivots.
  const auto iperm = cell::testing::inverse(perm);
  outcome o;
  o.flag = flag_in;
  o.z.assign(static_cast<std::size_t>(m.n), untouched);
  // nsp is passed apart from wsp, so a test can declare fewer words than the workspace holds. wsp
  // is the caller's own, which lets factors survive from one call to the next.
  cell::zndrv(m.n, perm, perm, iperm, m.ia, m.ja, m.a, rhs, o.z, nsp, wsp, o.esp, path, o.flag);
  return o;
}

// The row count gives the order of the matrix, so an empty set still counts as a row.
csr values(const std::vector<std::set<int32_t>>& rows, uint32_t seed = 3) {
  return cell::testing::with_values(static_cast<int32_t>(rows.size()), rows, seed);
}

// Compares exactly: a single element written before a failure was noticed is enough to return
// false.
bool all_untouched(const std::vector<cplx>& z) {
  for (const cplx& v : z)
    if (!(v == untouched)) return false;
  return true;
}

// The one-element mesh: full 12 x 12 pattern in its minimum-degree order.
// lsize = usize = 66, F = 41; integer words 1 .. 4 nsp, complex words 1 .. nsp.
TEST(Zndrv, WorkspaceAccountingOfTheFullPattern) {
  // A flag is k * n + i with i in 1 .. n, so k = (flag - 1) / n: 83 gives k = 6, i = 11 for n =
  // 12. The symbolic phase has M = 4 nsp - 4 n - 3 integer words, M / 2 of them for L and the rest
  // for U. With nsp = 45, M = 129 splits into 64 and 65; U rows 1 .. 10 use 11 + 10 + ... + 2 =
  // 65, so row 11 overflows before L would in row 12.
  struct accounting_case {
    int32_t nsp, flag, esp;
  };
  const int32_t n = 12;
  const std::vector<accounting_case> cases = {
      {1000, 0, 792},          // umax = 858
      {200, 7 * n + 1, -8},    // U values do not fit
      {120, 10 * n + 1, -88},  // umax = -22
      {46, 10 * n + 1, -162},  // lcol just fits (lcol_max = 66), no room for values
      {45, 6 * n + 11, 32},    // ucol_max = 65: U entry 66 falls in row 11
      {14, 6 * n + 1, 1},      // ucol_max = 3 < the 11 of U row 1
      {13, 10 * n + 1, 0},     // M = 1, lcol_max = 0
      {12, 10 * n + 1, 0},     // M = -3: M / 4 truncates toward zero
      {10, 10 * n + 1, -2},    // M = -11
  };
  const csr m = values(cell::testing::mesh_pattern(1, 1));
  const auto perm = cell::testing::reversed(n);
  const auto b = cell::testing::rhs_of(n, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE("nsp " + std::to_string(c.nsp));
    // Always 1000 words, whatever c.nsp says, so the failures come from the declared size and not
    // from the buffer.
    cell::workspace wsp(1000);
    const outcome o = call(m, perm, b, c.nsp, wsp, 1);
    EXPECT_EQ(o.flag, c.flag);
    EXPECT_EQ(o.esp, c.esp);
    if (c.flag != 0) {
      EXPECT_TRUE(all_untouched(o.z));
      continue;
    }
    EXPECT_LT(cell::testing::max_diff(o.z, cell::testing::dense_solve(m, b)), 1e-14);
    // Counts at the end of lrow and urow, the first L value at complex word F:
    // L(2, 1) of the factor is A(perm(2), perm(1)) = A(11, 12), untouched by elimination.
    const auto rows = wsp.ints(1, 2 * n + 2);
    // Both row-pointer arrays have n + 1 entries and are 1-based, so the last one is the entry
    // count plus one: 66 + 1.
    EXPECT_EQ(rows[n], 67);
    EXPECT_EQ(rows[2 * n + 1], 67);
    // ia is 1-based and the rows are full, so row 11 starts at ia[10] = 121, and column 12 is at
    // zero-based index 121 - 1 + 11 = 131.
    const cplx a_11_12 = m.a[static_cast<std::size_t>(m.ia[10] - 1 + 11)];
    EXPECT_TRUE(wsp.cplxs(41, 1)[0] == a_11_12);
  }
}

// The programs' division: n = 22952, nsp = 11476000, so M = 45812189 and
// lcol_max = 22906094. A diagonal matrix: F = 11478 and
// umax = (nsp + 1 - 2n) - (F + n) = 11395667 = esp. Row 1 empty: esp = M / 4.
TEST(Zndrv, LargestMeshDivision) {
  const int32_t n = cell::max_neq;
  // missing_first leaves out row 1 altogether, so the symbolic phase stops there and esp is the
  // unsplit M / 4 = 45812189 / 4 = 11453047.
  std::vector<std::tuple<int32_t, int32_t, cplx>> diagonal, missing_first;
  for (int32_t i = 1; i <= n; ++i) {
    diagonal.emplace_back(i, i, cplx{2.0, 1.0});
    if (i > 1) missing_first.emplace_back(i, i, cplx{2.0, 1.0});
  }
  struct division_case {
    csr m;
    int32_t flag, esp;
  };
  const std::vector<division_case> cases = {
      {cell::testing::from_entries(n, diagonal), 0, 11395667},
      {cell::testing::from_entries(n, missing_first), n + 1, 11453047},
  };
  cell::workspace wsp(cell::max_nsp);
  for (const auto& c : cases) {
    const outcome o = call(c.m, cell::testing::identity(n), cell::testing::rhs_of(n, 1), cell::max_nsp, wsp, 1);
    EXPECT_EQ(o.flag, c.flag);
    EXPECT_EQ(o.esp, c.esp);
  }
}

// The perms that are not the identity separate the original row number from the elimination step:
// with {3, 2, 1}, empty row 1 is the third step, yet the flag is n + 1 and not n + 3.
TEST(Zndrv, SymbolicFailuresReportTheUnpermutedRowAndLeaveZ) {
  struct failure_case {
    std::string name;
    csr m;
    std::vector<int32_t> perm;
    int32_t flag;
  };
  const auto one = cplx{1.0, 0.0};
  std::vector<std::tuple<int32_t, int32_t, cplx>> lower;
  for (int32_t i = 1; i <= 12; ++i)
    for (int32_t j = 1; j <= i; ++j) lower.emplace_back(i, j, one);
  const std::vector<failure_case> cases = {
      {"empty row 1, processed last",
       cell::testing::from_entries(3, {{2, 2, one}, {2, 3, one}, {3, 2, one}, {3, 3, one}}),
       {3, 2, 1},
       3 + 1},
      {"row 2 repeats column 1",
       cell::testing::from_entries(3, {{1, 1, one}, {2, 1, one}, {2, 2, one}, {2, 1, one}, {3, 3, one}}),
       {3, 1, 2},
       2 * 3 + 2},
      {"no pivot position", cell::testing::from_entries(2, {{1, 2, one}, {2, 1, one}, {2, 2, one}}), {1, 2}, 5 * 2 + 1},
      // 66 L indices and no U index would fit in M = 129 words, but L gets
      // only 64 of them: entry 65 falls in row 12.
      {"L part larger than half", cell::testing::from_entries(12, lower), cell::testing::identity(12), 3 * 12 + 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t nsp = 45;
    cell::workspace wsp(nsp);
    const outcome o = call(c.m, c.perm, cell::testing::rhs_of(c.m.n, 1), nsp, wsp, 1);
    EXPECT_EQ(o.flag, c.flag);
    // After a symbolic failure esp is M / 4, which depends on nsp and n but not on where the
    // failure happened: 165 / 4 = 41 for n = 3 and 129 / 4 = 32 for n = 12.
    EXPECT_EQ(o.esp, (4 * nsp - 4 * c.m.n - 3) / 4);
    EXPECT_TRUE(all_untouched(o.z));
  }
}

// The all-ones matrix cancels to an exact zero in row 2 and gives 8 n + 2. The stored zero becomes
// 0 - 1 * 1 = -1 and is accepted, as is 1e-300, although its square underflows to zero in double,
// so a test on the squared modulus would reject it.
TEST(Zndrv, PivotsAreRejectedOnlyWhenExactlyZero) {
  struct pivot_case {
    std::string name;
    csr m;
    std::vector<int32_t> perm;
    std::vector<cplx> b;
    int32_t flag;
    // Written as products with recip, since a direct division may round differently and the
    // comparison allows no tolerance. In the permuted case the values are in original order, not
    // elimination order.
    std::vector<cplx> z;  // expected, bit for bit
  };
  using cell::recip;
  const cplx one{1.0, 0.0}, zero{};
  const cplx a{3.0, -2.0}, tiny{1e-300, -3e-301};
  const cplx b1{0.5, 1.5}, b2{3.0, 1.0}, b3{1.0, 2.0}, b4{-2.0, 0.25};
  const cplx d1{2.0, 1.0}, d2{0.0, -4.0}, d3{-1.0, 0.5}, d4{7.0, 0.0};
  const std::vector<pivot_case> cases = {
      {"all ones: second pivot 1 - 1 * 1",
       cell::testing::from_entries(2, {{1, 1, one}, {1, 2, one}, {2, 1, one}, {2, 2, one}}),
       {1, 2},
       {b1, b2},
       8 * 2 + 2,
       {untouched, untouched}},
      {"stored zero diagonal gains pivot -1",
       cell::testing::from_entries(2, {{1, 1, one}, {1, 2, one}, {2, 1, one}, {2, 2, zero}}),
       {1, 2},
       {b2, b3},
       0,
       {b3, {2.0, -1.0}}},
      {"order 1", cell::testing::from_entries(1, {{1, 1, a}}), {1}, {b1}, 0, {b1 * recip(a)}},
      {"pivot of 1e-300", cell::testing::from_entries(1, {{1, 1, tiny}}), {1}, {b1}, 0, {b1 * recip(tiny)}},
      {"diagonal, permuted",
       cell::testing::from_entries(4, {{1, 1, d1}, {2, 2, d2}, {3, 3, d3}, {4, 4, d4}}),
       {3, 1, 4, 2},
       {b1, b2, b3, b4},
       0,
       {b1 * recip(d1), b2 * recip(d2), b3 * recip(d3), b4 * recip(d4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cell::workspace wsp(100);
    const outcome o = call(c.m, c.perm, c.b, 100, wsp, 1);
    EXPECT_EQ(o.flag, c.flag);
    // Must stop the test on a mismatch, because the loop below indexes o.z by the expected size.
    ASSERT_EQ(o.z.size(), c.z.size());
    for (std::size_t i = 0; i < c.z.size(); ++i)
      EXPECT_TRUE(o.z[i] == c.z[i]) << i << ": " << o.z[i].re << " " << o.z[i].im;
  }
}

// Paths 2 to 5 on the 2 x 2 element mesh with unsymmetric values.
class ZndrvPaths : public ::testing::Test {
 protected:
  const csr m = values(cell::testing::mesh_pattern(2, 2), 11);
  const std::vector<cplx> b = cell::testing::rhs_of(30, 1);
  const std::vector<cplx> b_new = cell::testing::rhs_of(30, 2);
  static constexpr int32_t nsp = 3000;
};

TEST_F(ZndrvPaths, PathOneSolves) {
  cell::workspace wsp(nsp);
  const outcome o = call(m, mesh2x2_perm, b, nsp, wsp, 1);
  ASSERT_EQ(o.flag, 0);
  const int32_t lsize = 234, usize = 234, n = 30;
  // First complex word after the integer data, counted at four integers to a complex word: (60 + 3
  // + 234 + 234 + 2) / 4 + 1 = 134. The expected esp is then 2941 - 398 - 234 = 2309.
  const int32_t f = (2 * n + 3 + lsize + usize + 2) / 4 + 1;
  EXPECT_EQ(o.esp, (nsp + 1 - 2 * n) - (f + lsize + n) - usize);
  EXPECT_LT(cell::testing::relative_residual(m, o.z, b), 1e-15);
  EXPECT_LT(cell::testing::max_diff(o.z, cell::testing::dense_solve(m, b)), 1e-14);
}

TEST_F(ZndrvPaths, SymbolicThenNumericEqualsPathOne) {
  cell::workspace w1(nsp), w2(nsp);
  const outcome one = call(m, mesh2x2_perm, b, nsp, w1, 1);
  // Path 5 has to come first on w2, since the path 2 calls below read the structure it leaves
  // there. w1 is kept apart as the reference.
  const outcome five = call(m, mesh2x2_perm, b, nsp, w2, 5);
  EXPECT_EQ(five.flag, 0);
  EXPECT_EQ(five.esp, one.esp);
  EXPECT_TRUE(all_untouched(five.z));
  const outcome two = call(m, mesh2x2_perm, b, nsp, w2, 2);
  EXPECT_EQ(two.flag, 0);
  EXPECT_EQ(two.esp, one.esp);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_TRUE(two.z[i] == one.z[i]) << i;
  // Path 2 again on the same structure, for a new right-hand side.
  const outcome again = call(m, mesh2x2_perm, b_new, nsp, w2, 2);
  // Path 1 rebuilds everything in w1, so equality shows that the earlier numeric run in w2 did not
  // damage the symbolic structure.
  const outcome fresh = call(m, mesh2x2_perm, b_new, nsp, w1, 1);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_TRUE(again.z[i] == fresh.z[i]) << i;
}

TEST_F(ZndrvPaths, StoredFactorsSolveNewRightHandSideBitForBit) {
  cell::workspace w1(nsp), w2(nsp);
  ASSERT_EQ(call(m, mesh2x2_perm, b, nsp, w1, 1).flag, 0);
  // 77 is passed in to show that path 3 leaves flag alone. A caller reusing the variable would
  // still see an old error code after a good solve.
  const outcome three = call(m, mesh2x2_perm, b_new, nsp, w1, 3, 77);
  EXPECT_EQ(three.flag, 77);  // not cleared, not set
  const outcome direct = call(m, mesh2x2_perm, b_new, nsp, w2, 1);
  EXPECT_EQ(three.esp, direct.esp);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_TRUE(three.z[i] == direct.z[i]) << i;
}

TEST_F(ZndrvPaths, StoredFactorsSolveTheTranspose) {
  cell::workspace wsp(nsp);
  ASSERT_EQ(call(m, mesh2x2_perm, b, nsp, wsp, 1).flag, 0);
  // The final true in the two checks below selects the transposed system, while the factors in wsp
  // are those of m itself.
  const outcome four = call(m, mesh2x2_perm, b_new, nsp, wsp, 4);
  EXPECT_EQ(four.flag, 0);
  EXPECT_LT(cell::testing::relative_residual(m, four.z, b_new, true), 1e-15);
  EXPECT_LT(cell::testing::max_diff(four.z, cell::testing::dense_solve(m, b_new, true)), 1e-14);
  // The factors are still intact for path 3 afterwards.
  const outcome three = call(m, mesh2x2_perm, b, nsp, wsp, 3);
  EXPECT_LT(cell::testing::relative_residual(m, three.z, b), 1e-15);
}

// Worked by hand, the two paths differ in direction. The transpose is lower triangular, so path 4
// finds z1 first and carries w * z1 into row 2; path 3 finds y2 first and carries w * y2 into row
// 1. w enters without conjugation, so path 4 solves with the plain transpose.
TEST(Zndrv, UpperTriangularSolvesBothWays) {
  const cplx a11{2.0, 1.0}, w{0.5, -3.0}, a22{-1.0, 4.0};
  const cplx b1{1.0, -1.0}, b2{0.25, 2.0};
  const csr m = cell::testing::from_entries(2, {{1, 1, a11}, {1, 2, w}, {2, 2, a22}});
  cell::workspace wsp(100);
  ASSERT_EQ(call(m, {1, 2}, {b1, b2}, 100, wsp, 1).flag, 0);
  const outcome t = call(m, {1, 2}, {b1, b2}, 100, wsp, 4);
  const cplx z1 = cell::div(b1, a11);
  const cplx z2 = cell::div(b2 - w * z1, a22);
  EXPECT_LT(cell::cabs(t.z[0] - z1), 1e-15);
  EXPECT_LT(cell::cabs(t.z[1] - z2), 1e-15);
  const outcome s = call(m, {1, 2}, {b1, b2}, 100, wsp, 3);
  const cplx y2 = cell::div(b2, a22);
  const cplx y1 = cell::div(b1 - w * y2, a11);
  EXPECT_LT(cell::cabs(s.z[0] - y1), 1e-15);
  EXPECT_LT(cell::cabs(s.z[1] - y2), 1e-15);
}

TEST(Zndrv, IllegalPathDoesNothing) {
  const csr m = values(cell::testing::mesh_pattern(1, 1));
  // The values on either side of the legal range 1 .. 5, and a negative one. The flag is 11 * 12 +
  // 1 = 133 for each, and the esp sentinel must survive.
  for (int32_t path : {0, 6, -1}) {
    SCOPED_TRACE(path);
    cell::workspace wsp(1000);
    const outcome o = call(m, cell::testing::reversed(12), cell::testing::rhs_of(12, 1), 1000, wsp, path);
    EXPECT_EQ(o.flag, 11 * 12 + 1);
    EXPECT_EQ(o.esp, -12345);
    EXPECT_TRUE(all_untouched(o.z));
  }
}

}  // namespace
