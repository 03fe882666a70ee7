/*
 * Tests the symbolic factorisation cell::znsf on small patterns. A helper runs it and unpacks its
 * packed rows into one column list per row of L and U, and these are compared with lists from a
 * dense Boolean elimination or with lists known in advance. Other tests check that the order of
 * entries within a row has no effect, and that unusable input or too little storage gives the
 * expected flag. Rows and columns are numbered from 1, so subscripts subtract 1; perm maps a new
 * row to the given one.
 */
#include "core/sparse/znsf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/sparse/tests/sparse_fixtures.hpp"

namespace {

using cell::testing::csr;

// The 2 x 2 element mesh in its minimum-degree order.
const std::vector<int32_t> mesh2x2_perm = {30, 29, 28, 22, 25, 24, 23, 20, 27, 26, 21, 11, 8, 7, 6,
                                           19, 18, 17, 12, 16, 15, 10, 5,  4,  14, 13, 9,  3, 2, 1};

// The lists hold permuted column numbers without the diagonal. flag starts at -1, so a run that
// never wrote it could not pass for a success, which is 0.
struct factor_structure {
  int32_t flag = -1;
  std::vector<std::vector<int32_t>> l, u;  // column lists of each factor row
};

// Runs znsf with its own arrays and unpacks rows into lists.
factor_structure run_znsf(const csr& m, const std::vector<int32_t>& perm, int32_t lcol_max, int32_t ucol_max) {
  const int32_t n = m.n;
  const auto iperm = cell::testing::inverse(perm);
  std::vector<int32_t> lrow(n + 1), urow(n + 1), lcol(lcol_max), ucol(ucol_max), mlist(n + 1), uend(n);
  factor_structure out;
  cell::znsf(n, perm, iperm, m.ia, m.ja, lrow, lcol, lcol_max, urow, ucol, ucol_max, mlist, uend, out.flag);
  // After a failure both lists stay empty, so callers check flag before they index a row.
  if (out.flag != 0) return out;
  for (int32_t k = 1; k <= n; ++k) {
    // Row k occupies positions lrow[k - 1] up to but not including lrow[k], counted from 1. With
    // lrow = {1, 1, 2}, row 1 is empty and row 2 is the single entry lcol[0].
    out.l.emplace_back(lcol.begin() + (lrow[k - 1] - 1), lcol.begin() + (lrow[k] - 1));
    out.u.emplace_back(ucol.begin() + (urow[k - 1] - 1), ucol.begin() + (urow[k] - 1));
  }
  return out;
}

// Boolean Gaussian elimination without pivoting on the permuted pattern: the
// structure any correct symbolic factorisation must produce.
factor_structure dense_fill(const csr& m, const std::vector<int32_t>& perm) {
  const int32_t n = m.n;
  const auto iperm = cell::testing::inverse(perm);
  std::vector<std::vector<char>> b(n, std::vector<char>(n, 0));
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t row = perm[k - 1];
    // Rows are taken in the new order, and iperm renumbers the columns to match. With perm {3, 1,
    // 4, 2}, the given entry (3, 3) lands at new position (1, 1).
    for (int32_t j = m.ia[row - 1]; j < m.ia[row]; ++j) b[k - 1][iperm[m.ja[j - 1] - 1] - 1] = 1;
  }
  // Row i takes over the pattern of pivot row k wherever it has an entry in column k. With entries
  // (1,1), (1,2) and (2,1), step 1 sets (2,2). The pivot b[k][k] itself is not tested, so callers
  // must pass patterns in which every pivot is stored or filled in.
  for (int32_t k = 0; k < n; ++k)
    for (int32_t i = k + 1; i < n; ++i)
      if (b[i][k])
        for (int32_t j = k + 1; j < n; ++j)
          if (b[k][j]) b[i][j] = 1;
  factor_structure out;
  out.flag = 0;
  for (int32_t k = 0; k < n; ++k) {
    out.l.emplace_back();
    out.u.emplace_back();
    // Scanning j upwards makes both lists ascending, and the tests compare them element by
    // element, so znsf must deliver its columns in ascending order too.
    for (int32_t j = 0; j < n; ++j)
      if (b[k][j] && j != k) (j < k ? out.l.back() : out.u.back()).push_back(j + 1);
  }
  return out;
}

std::size_t total(const std::vector<std::vector<int32_t>>& rows) {
  std::size_t s = 0;
  for (const auto& r : rows) s += r.size();
  return s;
}

// Takes pairs in any order and with repeats, which the sets of from_pattern cannot express. The
// values are placeholders, because znsf is given only ia and ja.
csr pattern_only(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& pairs) {
  std::vector<std::tuple<int32_t, int32_t, cell::cplx>> e;
  for (auto [r, c] : pairs) e.emplace_back(r, c, cell::cplx{1.0, 0.0});
  return cell::testing::from_entries(n, e);
}

csr from_pattern(const std::vector<std::set<int32_t>>& rows) {
  return cell::testing::with_values(static_cast<int32_t>(rows.size()), rows, 1);
}

TEST(Znsf, StructureEqualsBooleanElimination) {
  struct structure_case {
    std::string name;
    csr m;
    std::vector<int32_t> perm;
    std::size_t entries;  // expected lsize (= usize for these symmetric patterns, else -1)
  };
  std::vector<std::set<int32_t>> diag(4);
  for (int32_t i = 1; i <= 4; ++i) diag[i - 1] = {i};
  // Arrow pointing down-right plus one unsymmetric entry: fill in the last row.
  const csr arrow =
      pattern_only(5, {{1, 1}, {1, 5}, {2, 2}, {2, 5}, {3, 3}, {3, 1}, {4, 4}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}});
  // The counts are a second check, apart from dense_fill. A full pattern of order n has n(n - 1)/2
  // entries in each factor: 10 for order 5, 66 for order 12.
  const std::vector<structure_case> cases = {
      {"diagonal", from_pattern(diag), {3, 1, 4, 2}, 0},
      {"full order 5, shuffled", from_pattern(cell::testing::full_pattern(5)), {2, 5, 1, 4, 3}, 10},
      {"fill creates the pivot", pattern_only(2, {{1, 1}, {1, 2}, {2, 1}}), {1, 2}, 1},
      {"arrow, identity", arrow, cell::testing::identity(5), std::size_t(-1)},
      {"arrow, reversed", arrow, cell::testing::reversed(5), std::size_t(-1)},
      {"1 x 1 mesh, reversed", from_pattern(cell::testing::mesh_pattern(1, 1)), cell::testing::reversed(12), 66},
      {"2 x 2 mesh, minimum degree", from_pattern(cell::testing::mesh_pattern(2, 2)), mesh2x2_perm, 234},
      {"2 x 2 mesh, natural", from_pattern(cell::testing::mesh_pattern(2, 2)), cell::testing::identity(30),
       std::size_t(-1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The largest order here is 30, whose factors hold at most 30 * 29 / 2 = 435 entries each, so
    // 1000 never runs out.
    const auto got = run_znsf(c.m, c.perm, 1000, 1000);
    const auto want = dense_fill(c.m, c.perm);
    ASSERT_EQ(got.flag, 0);
    EXPECT_EQ(got.l, want.l);
    EXPECT_EQ(got.u, want.u);
    if (c.entries != std::size_t(-1)) {
      EXPECT_EQ(total(got.l), c.entries);
      EXPECT_EQ(total(got.u), c.entries);
    }
  }
}

TEST(Znsf, FullPatternRowsAreEverythingBeforeAndAfter) {
  const csr m = from_pattern(cell::testing::full_pattern(6));
  const auto got = run_znsf(m, {4, 1, 6, 2, 5, 3}, 15, 15);  // exactly the 15 + 15 entries
  ASSERT_EQ(got.flag, 0);
  for (int32_t k = 1; k <= 6; ++k) {
    std::vector<int32_t> before, after;
    for (int32_t j = 1; j < k; ++j) before.push_back(j);
    for (int32_t j = k + 1; j <= 6; ++j) after.push_back(j);
    EXPECT_EQ(got.l[k - 1], before) << k;
    EXPECT_EQ(got.u[k - 1], after) << k;
  }
}

TEST(Znsf, OrderOfEntriesWithinRowsDoesNotMatter) {
  const auto rows = cell::testing::mesh_pattern(2, 2);
  std::vector<std::tuple<int32_t, int32_t, cell::cplx>> sorted, scrambled;
  for (int32_t r = 1; r <= 30; ++r) {
    std::vector<int32_t> cols(rows[r - 1].begin(), rows[r - 1].end());
    for (int32_t c : cols) sorted.emplace_back(r, c, cell::cplx{});
    std::reverse(cols.begin(), cols.end());
    // The shift varies with r, so rows of equal length are not all disturbed alike. The remainder
    // needs every row to be non-empty.
    std::rotate(cols.begin(), cols.begin() + r % cols.size(), cols.end());
    for (int32_t c : cols) scrambled.emplace_back(r, c, cell::cplx{});
  }
  const auto a = run_znsf(cell::testing::from_entries(30, sorted), mesh2x2_perm, 500, 500);
  const auto b = run_znsf(cell::testing::from_entries(30, scrambled), mesh2x2_perm, 500, 500);
  ASSERT_EQ(a.flag, 0);
  // Only a.flag is asserted: had the second run failed, its lists would be empty and these
  // comparisons would fail.
  EXPECT_EQ(a.l, b.l);
  EXPECT_EQ(a.u, b.u);
}

// The expected flags have the form code * n + row, with row in 1 .. n, so each one identifies both
// the kind of failure and the row. Codes 1 and 2 carry the given row; 3, 5 and 6 carry the new
// row.
TEST(Znsf, RejectsUnusableInputAndFullStorage) {
  struct failure_case {
    std::string name;
    csr m;
    std::vector<int32_t> perm;
    int32_t lcol_max, ucol_max;
    int32_t flag;
  };
  const csr full12 = from_pattern(cell::testing::mesh_pattern(1, 1));
  // Tridiagonal of order 3 whose row 1 stores column 2 twice.
  const csr repeated = pattern_only(3, {{1, 1}, {1, 2}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 2}, {3, 3}});
  const csr empty_row1 = pattern_only(3, {{2, 2}, {2, 3}, {3, 2}, {3, 3}});
  // The storage limits follow from the row lengths at n = 12. L rows 1 to 11 need 0 + 1 + ... + 10
  // = 55 places and row 12 another 11, so 65 fails there with 3 * 12 + 12 = 48. U rows 1 to 10
  // fill 11 + 10 + ... + 2 = 65 places, leaving none for row 11.
  const std::vector<failure_case> cases = {
      // Row 1 is processed third: the code carries the unpermuted row.
      {"empty row", empty_row1, {3, 2, 1}, 10, 10, 3 + 1},
      {"repeated column", repeated, {2, 3, 1}, 10, 10, 2 * 3 + 1},
      {"no pivot position", pattern_only(2, {{1, 2}, {2, 1}, {2, 2}}), {1, 2}, 10, 10, 5 * 2 + 1},
      // Given row 3 lacks its diagonal and becomes new row 2: k is the new row.
      {"no pivot position, permuted", pattern_only(3, {{1, 1}, {2, 2}, {3, 1}}), {2, 3, 1}, 10, 10, 5 * 3 + 2},
      // L rows of the full pattern hold 0, 1, ..., 11 entries: entry 66 is in row 12.
      {"lcol one short", full12, cell::testing::reversed(12), 65, 66, 3 * 12 + 12},
      {"lcol exact", full12, cell::testing::reversed(12), 66, 66, 0},
      // U row 11 holds the last U entry; U row 1 alone needs 11.
      {"ucol one short", full12, cell::testing::reversed(12), 66, 65, 6 * 12 + 11},
      {"ucol below row 1", full12, cell::testing::reversed(12), 66, 10, 6 * 12 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_znsf(c.m, c.perm, c.lcol_max, c.ucol_max).flag, c.flag);
  }
}

}  // namespace
