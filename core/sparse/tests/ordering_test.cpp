// The minimum-degree permutation, the workspace limits of the ordering driver
// and the symmetric reordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"
#include "core/fem/mat_xnode.hpp"
#include "core/fem/sist_global.hpp"
#include "core/sparse/zodrv.hpp"
#include "core/sparse/zsro.hpp"

namespace {

using cell::cplx;
using ivec = std::vector<int32_t>;

// A row-compressed structure; entry k has the value k + 0.5i, so every value
// names the position it was given at.
struct pattern {
  int32_t n = 0;
  ivec ia{1}, ja;
  std::vector<cplx> a;

  explicit pattern(const std::vector<ivec>& rows) : n(static_cast<int32_t>(rows.size())) {
    for (const auto& row : rows) {
      for (int32_t c : row) {
        ja.push_back(c);
        a.push_back({static_cast<double>(ja.size()), 0.5});
      }
      ia.push_back(static_cast<int32_t>(ja.size()) + 1);
    }
  }
};

// Rows sorted ascending, diagonal included, from an undirected edge list.
std::vector<ivec> symmetric_rows(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& edges) {
  std::vector<std::set<int32_t>> rows(static_cast<std::size_t>(n));
  for (int32_t v = 1; v <= n; ++v) rows[static_cast<std::size_t>(v - 1)].insert(v);
  for (auto [p, q] : edges) {
    rows[static_cast<std::size_t>(p - 1)].insert(q);
    rows[static_cast<std::size_t>(q - 1)].insert(p);
  }
  std::vector<ivec> out;
  for (const auto& r : rows) out.emplace_back(r.begin(), r.end());
  return out;
}

// The assembled structure of an nx x ny mesh: the union over elements of the
// 144 pairs of their unknowns, each row sorted by column.
std::vector<ivec> mesh_rows(int32_t nx, int32_t ny) {
  cell::xnod_table xnod;
  cell::mat_xnode(nx, ny, xnod);
  std::vector<std::set<int32_t>> rows(static_cast<std::size_t>(cell::neq_of(nx, ny)));
  for (int32_t e = 1; e <= nx * ny; ++e)
    for (int32_t r = 1; r <= 12; ++r)
      for (int32_t c = 1; c <= 12; ++c) rows[static_cast<std::size_t>(xnod(e, r) - 1)].insert(xnod(e, c));
  std::vector<ivec> out;
  for (const auto& r : rows) out.emplace_back(r.begin(), r.end());
  return out;
}

std::vector<ivec> full_rows(int32_t n) {
  std::vector<ivec> rows(static_cast<std::size_t>(n));
  for (auto& r : rows)
    for (int32_t c = 1; c <= n; ++c) r.push_back(c);
  return rows;
}

ivec descending(int32_t n) {
  ivec p;
  for (int32_t k = n; k >= 1; --k) p.push_back(k);
  return p;
}

struct ordering {
  ivec perm, iperm;
  int32_t flag = -1;
};

// zodrv on a private workspace of exactly nsp words; perm and iperm start
// as -7 so that untouched outputs show.
ordering run(pattern& m, int32_t nsp, int32_t path, ivec iperm_in = {}) {
  ordering o;
  o.perm.assign(static_cast<std::size_t>(m.n), -7);
  o.iperm = iperm_in.empty() ? ivec(static_cast<std::size_t>(m.n), -7) : std::move(iperm_in);
  ivec isp(static_cast<std::size_t>(nsp), -3);
  o.flag = 12345;  // the driver clears it
  cell::zodrv(m.n, m.ia, m.ja, m.a, o.perm, o.iperm, nsp, isp, path, o.flag);
  return o;
}

// Room for the lists (n + 2 cells per stored entry) and for the reordering.
int32_t roomy_nsp(const pattern& m) { return 3 * m.n + 4 * m.ia.back() + 16; }

struct order_case {
  std::string name;
  std::vector<ivec> rows;
  ivec perm;
  ivec iperm;  // empty: not tabled, checked as the inverse of perm
};

std::vector<order_case> order_cases() {
  std::vector<order_case> cases;
  for (int32_t n : {1, 3, 6}) {
    ivec iperm;
    for (int32_t v = 1; v <= n; ++v) iperm.push_back(n + 1 - v);
    cases.push_back({"diagonal" + std::to_string(n), symmetric_rows(n, {}), descending(n), iperm});
  }
  cases.push_back({"full2", full_rows(2), {2, 1}, {2, 1}});
  for (int32_t n = 3; n <= 6; ++n) {
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (int32_t v = 1; v < n; ++v) edges.push_back({v, v + 1});
    cases.push_back({"tridiagonal" + std::to_string(n), symmetric_rows(n, edges), descending(n), {}});
  }
  cases.push_back({"star4", symmetric_rows(4, {{1, 2}, {1, 3}, {1, 4}}), {4, 3, 1, 2}, {3, 4, 2, 1}});
  // 5-point grid, vertex (i, j) = 3 (j - 1) + i.
  std::vector<std::pair<int32_t, int32_t>> grid;
  for (int32_t j = 1; j <= 3; ++j)
    for (int32_t i = 1; i <= 3; ++i) {
      const int32_t v = 3 * (j - 1) + i;
      if (i < 3) grid.push_back({v, v + 1});
      if (j < 3) grid.push_back({v, v + 3});
    }
  cases.push_back({"grid3x3", symmetric_rows(9, grid), {9, 7, 3, 1, 2, 6, 5, 4, 8}, {4, 5, 3, 8, 7, 6, 2, 9, 1}});
  cases.push_back({"mesh1x1", mesh_rows(1, 1), descending(12), {}});
  cases.push_back(
      {"mesh2x2",
       mesh_rows(2, 2),
       {30, 29, 28, 22, 25, 24, 23, 20, 27, 26, 21, 11, 8, 7, 6, 19, 18, 17, 12, 16, 15, 10, 5, 4, 14, 13, 9, 3, 2, 1},
       {}});
  return cases;
}

TEST(MinimumDegree, PermutationsOfSmallPatternsAndMeshes) {
  for (const auto& c : order_cases()) {
    SCOPED_TRACE(c.name);
    pattern m(c.rows);
    const ordering o = run(m, roomy_nsp(m), 1);
    ASSERT_EQ(o.flag, 0);
    EXPECT_EQ(o.perm, c.perm);
    ivec expected_iperm = c.iperm;
    if (expected_iperm.empty()) {
      expected_iperm.assign(c.perm.size(), 0);
      for (std::size_t k = 0; k < c.perm.size(); ++k)
        expected_iperm[static_cast<std::size_t>(c.perm[k] - 1)] = static_cast<int32_t>(k) + 1;
    }
    EXPECT_EQ(o.iperm, expected_iperm);
  }
  EXPECT_EQ(pattern(mesh_rows(2, 2)).ia.back() - 1, 480);
}

TEST(MinimumDegree, AssembledMeshStructureOrdersAsTabled) {
  // The assembly's own output, for both tests: the same structure as the
  // union of the element blocks, so the same permutation.
  const ivec perm_2x2 = {30, 29, 28, 22, 25, 24, 23, 20, 27, 26, 21, 11, 8, 7, 6,
                         19, 18, 17, 12, 16, 15, 10, 5,  4,  14, 13, 9,  3, 2, 1};
  for (auto kind : {cell::test_kind::shear, cell::test_kind::compressional})
    for (int32_t side : {1, 2}) {
      SCOPED_TRACE(std::to_string(side) + (kind == cell::test_kind::shear ? " shear" : " compressional"));
      auto xnod = std::make_unique<cell::xnod_table>();
      auto fields = std::make_unique<cell::element_fields>();
      cell::mat_xnode(side, side, *xnod);
      for (int32_t i = 1; i <= side; ++i)
        for (int32_t j = 1; j <= side; ++j) {
          fields->b_g(i, j) = 1.0e3 * i;
          fields->lambda_g(i, j) = 2.0e9;
          fields->d_g(i, j) = 1.0e9 * j;
          fields->mum_g(i, j) = 1.0e9;
          fields->kav_g(i, j) = 3.0e9;
        }
      pattern m(mesh_rows(side, side));
      const int32_t n = m.n;
      // The assembly works in 50 n entries of ja and avec, as the programs give it.
      const auto room = static_cast<std::size_t>(50 * n);
      ivec ia(static_cast<std::size_t>(n) + 1), ja(room);
      std::vector<cplx> avec(room), ind_g(static_cast<std::size_t>(n));
      cell::sist_global(6.283185307179586, side, side, 0.1, *xnod, *fields, avec, ia, ja, ind_g, kind);
      ASSERT_EQ(ia, m.ia);
      ja.resize(static_cast<std::size_t>(ia.back() - 1));
      ASSERT_EQ(ja, m.ja);

      ivec perm(static_cast<std::size_t>(n)), iperm(static_cast<std::size_t>(n));
      ivec isp(static_cast<std::size_t>(roomy_nsp(m)));
      int32_t flag = -1;
      cell::zodrv(n, ia, ja, avec, perm, iperm, roomy_nsp(m), isp, 1, flag);
      ASSERT_EQ(flag, 0);
      EXPECT_EQ(perm, side == 1 ? descending(12) : perm_2x2);
    }
}

TEST(MinimumDegree, LowerTriangleIsIgnored) {
  for (const auto& c : order_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<ivec> upper = c.rows;
    for (std::size_t i = 0; i < upper.size(); ++i)
      std::erase_if(upper[i], [&](int32_t col) { return col < static_cast<int32_t>(i) + 1; });
    // Lower entries scrambled into the middle of each row must not matter either.
    std::vector<ivec> mixed = upper;
    for (std::size_t i = 0; i < mixed.size(); ++i)
      for (int32_t col : c.rows[i])
        if (col < static_cast<int32_t>(i) + 1)
          mixed[i].insert(mixed[i].begin() + static_cast<std::ptrdiff_t>(mixed[i].size() / 2), col);
    for (auto* rows : {&upper, &mixed}) {
      pattern m(*rows);
      const ordering o = run(m, roomy_nsp(m), 1);
      ASSERT_EQ(o.flag, 0);
      EXPECT_EQ(o.perm, c.perm);
    }
  }
}

// Replays the elimination on a dense graph and checks every step: perm(k)
// is a vertex of least degree among the uneliminated ones, or one whose
// neighbours already form a clique (an enclosed vertex, numbered at once
// because eliminating it creates no fill). iperm must invert perm.
void expect_minimum_degree_order(const pattern& m, const ordering& o) {
  const auto n = static_cast<std::size_t>(m.n);
  ASSERT_EQ(o.flag, 0);
  std::vector<int> seen(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const int32_t v = o.perm[k];
    ASSERT_GE(v, 1);
    ASSERT_LE(v, m.n);
    ASSERT_EQ(seen[static_cast<std::size_t>(v - 1)]++, 0) << "vertex " << v << " numbered twice";
    ASSERT_EQ(o.iperm[static_cast<std::size_t>(v - 1)], static_cast<int32_t>(k) + 1);
  }
  std::vector<std::vector<char>> adj(n, std::vector<char>(n, 0));
  for (std::size_t i = 0; i < n; ++i)
    for (int32_t j = m.ia[i]; j < m.ia[i + 1]; ++j) {
      const auto c = static_cast<std::size_t>(m.ja[static_cast<std::size_t>(j - 1)] - 1);
      if (c != i) adj[i][c] = adj[c][i] = 1;
    }
  std::vector<char> gone(n, 0);
  auto degree = [&](std::size_t v) {
    int d = 0;
    for (std::size_t u = 0; u < n; ++u) d += adj[v][u] && !gone[u];
    return d;
  };
  for (std::size_t k = 0; k < n; ++k) {
    const auto v = static_cast<std::size_t>(o.perm[k] - 1);
    int least = degree(v);
    for (std::size_t u = 0; u < n; ++u)
      if (!gone[u]) least = std::min(least, degree(u));
    std::vector<std::size_t> nb;
    for (std::size_t u = 0; u < n; ++u)
      if (adj[v][u] && !gone[u]) nb.push_back(u);
    bool clique = true;
    for (std::size_t p : nb)
      for (std::size_t q : nb) clique = clique && (p == q || adj[p][q]);
    EXPECT_TRUE(degree(v) == least || clique)
        << "step " << k + 1 << ": vertex " << v + 1 << " of degree " << degree(v) << ", least " << least;
    for (std::size_t p : nb)
      for (std::size_t q : nb)
        if (p != q) adj[p][q] = 1;
    gone[v] = 1;
  }
}

TEST(MinimumDegree, EveryStepTakesALeastDegreeOrEnclosedVertex) {
  // Seeded random symmetric patterns of 3..40 vertices, sparse to dense, and
  // a mesh: they reach twins, dominated vertices and absorbed elements.
  std::mt19937 gen(20240611u);
  for (int trial = 0; trial < 300; ++trial) {
    const auto n = static_cast<int32_t>(3 + gen() % 38);
    const uint32_t permille = 40 + gen() % 500;
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (int32_t p = 1; p <= n; ++p)
      for (int32_t q = p + 1; q <= n; ++q)
        if (gen() % 1000 < permille) edges.push_back({p, q});
    pattern m(symmetric_rows(n, edges));
    SCOPED_TRACE("trial " + std::to_string(trial));
    expect_minimum_degree_order(m, run(m, roomy_nsp(m), 1));
    if (testing::Test::HasFailure()) return;
  }
  pattern mesh(mesh_rows(8, 6));
  expect_minimum_degree_order(mesh, run(mesh, roomy_nsp(mesh), 1));
}

TEST(MinimumDegree, ListsOfASymmetricPatternNeedExactlyNnzCells) {
  // n + 2 (strictly upper entries) = nnz when every diagonal is stored.
  pattern m(mesh_rows(8, 6));
  const int32_t nnz = m.ia.back() - 1;
  const int32_t nsp = 2 * nnz + m.n;  // max_slots = nnz
  EXPECT_EQ(run(m, nsp, 1).flag, 0);
  int32_t last_upper_row = 0;
  for (int32_t i = 1; i <= m.n; ++i)
    for (int32_t j = m.ia[static_cast<std::size_t>(i - 1)]; j < m.ia[static_cast<std::size_t>(i)]; ++j)
      if (m.ja[static_cast<std::size_t>(j - 1)] > i) last_upper_row = i;
  EXPECT_EQ(run(m, nsp - 2, 1).flag, 9 * m.n + last_upper_row);  // one cell short
}

TEST(OrderingDriver, WorkspaceLimitsOfTheFullPattern) {
  // Full 12 x 12: U = 66, the lists need 12 + 132 = 144 cells.
  struct limit_case {
    int32_t nsp, flag;
  };
  const std::vector<limit_case> cases = {
      {300, 0},    // max_slots 144: exactly enough
      {299, 119},  // 143: fails on the last upper entry, row 11 (9n + 11)
      {36, 109},   // 12: fails on the first, row 1 (9n + 1)
      {35, 121},   // 11 < n (10n + 1)
      {24, 121},   // below 3n
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nsp);
    pattern m(full_rows(12));
    const pattern before = m;
    const ordering o = run(m, c.nsp, 1);
    EXPECT_EQ(o.flag, c.flag);
    EXPECT_EQ(m.ia, before.ia);
    EXPECT_EQ(m.ja, before.ja);
    EXPECT_EQ(m.a, before.a);
    if (c.flag == 0) {
      EXPECT_EQ(o.perm, descending(12));
    } else {
      EXPECT_EQ(o.perm, ivec(12, -7));
      EXPECT_EQ(o.iperm, ivec(12, -7));
    }
  }
}

TEST(OrderingDriver, IllegalPathTouchesNothing) {
  for (int32_t path : {0, 6, -1}) {
    pattern m(full_rows(3));
    const pattern before = m;
    const ordering o = run(m, 1000, path, {1, 2, 3});
    EXPECT_EQ(o.flag, 34) << path;  // 11n + 1
    EXPECT_EQ(o.perm, ivec(3, -7));
    EXPECT_EQ(o.iperm, (ivec{1, 2, 3}));
    EXPECT_EQ(m.ja, before.ja);
  }
}

// The star of order 4, stored fully; positions 1..10 hold (1,1) (1,2) (1,3)
// (1,4) (2,1) (2,2) (3,1) (3,3) (4,1) (4,4). Its order is 4, 3, 1, 2.
struct reorder_case {
  int32_t path;
  ivec iperm_in;  // for paths 3 and 5
  ivec ia, ja;
  ivec from;  // old position of the entry now at each position
};

TEST(OrderingDriver, ReorderingMovesEntriesWithTheirValues) {
  const std::vector<reorder_case> cases = {
      // New rows keep old order; (1,3) and (1,4) move to rows 3 and 4.
      {2, {}, {1, 4, 5, 8, 11}, {1, 2, 2, 2, 1, 1, 3, 1, 1, 4}, {1, 2, 5, 6, 3, 7, 8, 4, 9, 10}},
      // The same with each diagonal in front.
      {4, {}, {1, 4, 5, 8, 11}, {1, 2, 2, 2, 3, 1, 1, 4, 1, 1}, {1, 2, 5, 6, 8, 3, 7, 10, 4, 9}},
      // The caller's identity order: everything gathers in row 1.
      {3, {1, 2, 3, 4}, {1, 8, 9, 10, 11}, {1, 2, 3, 4, 2, 3, 4, 2, 3, 4}, {1, 2, 3, 4, 5, 7, 9, 6, 8, 10}},
      // The caller's reversed order with diagonals first: row 1 keeps only its diagonal.
      {5, {4, 3, 2, 1}, {1, 2, 5, 8, 11}, {1, 2, 1, 1, 3, 1, 1, 4, 1, 1}, {1, 6, 2, 5, 8, 3, 7, 10, 4, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    pattern m(symmetric_rows(4, {{1, 2}, {1, 3}, {1, 4}}));
    const pattern before = m;
    const bool caller_order = !c.iperm_in.empty();
    const ordering o = run(m, roomy_nsp(m), c.path, c.iperm_in);
    ASSERT_EQ(o.flag, 0);
    if (caller_order) {
      EXPECT_EQ(o.perm, ivec(4, -7));
      EXPECT_EQ(o.iperm, c.iperm_in);
    } else {
      EXPECT_EQ(o.perm, (ivec{4, 3, 1, 2}));
    }
    EXPECT_EQ(m.ia, c.ia);
    EXPECT_EQ(m.ja, c.ja);
    for (std::size_t p = 0; p < c.from.size(); ++p)
      EXPECT_EQ(m.a[p], before.a[static_cast<std::size_t>(c.from[p] - 1)]) << "position " << p + 1;
  }
}

TEST(OrderingDriver, ReorderingNeedsRoomForDestAndRowEnd) {
  // n = 12, nnz = 144: dest and row_end need 156 words.
  for (auto [nsp, flag] : {std::pair{156, 0}, std::pair{155, 121}}) {
    pattern m(full_rows(12));
    const pattern before = m;
    const ordering o = run(m, nsp, 3, descending(12));
    EXPECT_EQ(o.flag, flag) << nsp;
    if (flag != 0) {
      EXPECT_EQ(m.ia, before.ia);
      EXPECT_EQ(m.ja, before.ja);
    } else {
      // Vertex v comes 13 - v-th: its row gathers (v, m) and (m, v) for m < v.
      for (int32_t v = 1; v <= 12; ++v)
        EXPECT_EQ(m.ia[static_cast<std::size_t>(v)] - m.ia[static_cast<std::size_t>(v - 1)], 2 * v - 1);
    }
  }
}

TEST(SymmetricReordering, IdentityOrderKeepsRowsOrPutsDiagonalFirst) {
  // Upper and diagonal entries only, columns not sorted within the rows.
  const std::vector<ivec> rows = {{3, 1, 2}, {3, 2}, {3}};
  const ivec iperm = {1, 2, 3};
  for (bool diag_first : {false, true}) {
    SCOPED_TRACE(diag_first);
    pattern m(rows);
    const pattern before = m;
    ivec row_end(3, -1), dest(6, -1);
    cell::zsro(3, iperm, m.ia, m.ja, m.a, row_end, dest, diag_first);
    EXPECT_EQ(m.ia, before.ia);
    const ivec ja = diag_first ? ivec{1, 3, 2, 2, 3, 3} : before.ja;
    const ivec from = diag_first ? ivec{2, 1, 3, 5, 4, 6} : ivec{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(m.ja, ja);
    for (std::size_t p = 0; p < from.size(); ++p) EXPECT_EQ(m.a[p], before.a[static_cast<std::size_t>(from[p] - 1)]);
  }
}

}  // namespace
