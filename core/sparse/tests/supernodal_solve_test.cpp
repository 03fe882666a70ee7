// The supernodal solve on several threads and with every kernel width
// against the sequential definition of its operations (a copy of the
// one-thread loops the solve was first written as, kept here as the
// reference): the same bits for every entry, one right-hand side or several,
// on the structures whose updates reach a supernode's columns in every way
// (consecutive rows, rows with gaps, a forest of separate trees).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/fem/tests/sized_assembly.hpp"
#include "core/sparse/nested_dissection.hpp"
#include "core/sparse/supernodal_solve.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"
#include "core/sparse/symmetric_solver.hpp"
#include "core/sparse/tests/sparse_fixtures.hpp"

namespace {

using cell::cplx;
using std::size_t;

// The operations of the solve as the sequential loops define them: forward
// y(rows(t)) -= L(t, j) y(j) over the columns ascending, the diagonal, then
// backward, supernodes descending: y(j) -= L(t, j) y(rows(t)) first over the
// rows below the supernode's columns, then over its later columns, the
// columns descending.
void reference_solve(const cell::supernodal_structure& s, std::span<const cplx> values, int32_t nrhs,
                     std::vector<cplx>& x) {
  const int64_t m = s.m;
  std::vector<cplx> y(x.size());
  for (int32_t r = 0; r < nrhs; ++r)
    for (int64_t k = 0; k < m; ++k) y[r * m + k] = x[r * m + s.perm[k]];
  for (int32_t J = 0; J < s.nsuper; ++J) {
    const int64_t f = s.first[J], nc = s.first[J + 1] - f, nr = s.row_ptr[J + 1] - s.row_ptr[J];
    const int32_t* rows = s.rows.data() + s.row_ptr[J];
    const cplx* L = values.data() + s.value_ptr[J];
    for (int64_t j = 0; j < nc; ++j)
      for (int32_t r = 0; r < nrhs; ++r) {
        cplx* yr = y.data() + r * m;
        const cplx yj = yr[f + j];
        for (int64_t t = j + 1; t < nr; ++t) yr[rows[t]] = yr[rows[t]] - L[j * nr + t] * yj;
      }
  }
  for (int32_t J = 0; J < s.nsuper; ++J) {
    const int64_t f = s.first[J], nc = s.first[J + 1] - f, nr = s.row_ptr[J + 1] - s.row_ptr[J];
    const cplx* L = values.data() + s.value_ptr[J];
    for (int64_t j = 0; j < nc; ++j)
      for (int32_t r = 0; r < nrhs; ++r) y[r * m + f + j] = cell::div(y[r * m + f + j], L[j * nr + j]);
  }
  for (int32_t J = s.nsuper; J-- > 0;) {
    const int64_t f = s.first[J], nc = s.first[J + 1] - f, nr = s.row_ptr[J + 1] - s.row_ptr[J];
    const int32_t* rows = s.rows.data() + s.row_ptr[J];
    const cplx* L = values.data() + s.value_ptr[J];
    for (int64_t j = nc; j-- > 0;)
      for (int32_t r = 0; r < nrhs; ++r) {
        cplx* yr = y.data() + r * m;
        cplx v = yr[f + j];
        for (int64_t t = nc; t < nr; ++t) v = v - L[j * nr + t] * yr[rows[t]];
        for (int64_t t = j + 1; t < nc; ++t) v = v - L[j * nr + t] * yr[rows[t]];
        yr[f + j] = v;
      }
  }
  for (int32_t r = 0; r < nrhs; ++r)
    for (int64_t k = 0; k < m; ++k) x[r * m + s.perm[k]] = y[r * m + k];
}

bool same_bits(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
}

// Updates of the structure whose sender's rows among the receiver's columns
// are not consecutive, and the supernodes at the roots of its trees.
int64_t updates_with_gaps(const cell::supernodal_structure& s) {
  int64_t gaps = 0;
  for (int32_t J = 0; J < s.nsuper; ++J)
    for (int64_t u = s.update_ptr[J]; u < s.update_ptr[J + 1]; ++u) {
      const int32_t K = s.update_from[u];
      const int32_t* rows = s.rows.data() + s.row_ptr[K];
      const int64_t nr = s.row_ptr[K + 1] - s.row_ptr[K];
      int64_t p = s.update_row[u];
      for (; p + 1 < nr && rows[p + 1] < s.first[J + 1]; ++p)
        if (rows[p + 1] != rows[p] + 1) {
          ++gaps;
          break;
        }
    }
  return gaps;
}
int32_t roots(const cell::supernodal_structure& s) {
  return static_cast<int32_t>(std::count(s.super_parent.begin(), s.super_parent.end(), -1));
}

bool random_map(int i, int j) { return (static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(j) * 40503u) % 7 < 3; }

cell::symmetric_order best_order() {
  return cell::nested_dissection_available() ? cell::symmetric_order::nested_dissection
                                             : cell::symmetric_order::natural;
}

// A factored system and its size.
struct factored {
  std::string name;
  cell::symmetric_solver solver;
  int32_t n = 0;
};

// The compressional system of a random two-material mesh at 100 Hz.
std::unique_ptr<factored> mesh_system(int32_t side, cell::symmetric_order order) {
  auto f = std::make_unique<factored>();
  const cell::testing::sized_system s = cell::testing::assemble_sized(
      side, side, 6.283185307179586 * 100.0, 0.2 / side, cell::test_kind::compressional, random_map);
  f->name = std::to_string(side) + " x " + std::to_string(side) + " random two-material mesh" +
            (order == cell::symmetric_order::natural ? ", natural order" : "");
  f->n = s.n();
  EXPECT_TRUE(f->solver.analyse(s.n(), s.ia, s.ja, s.a, order).ok());
  EXPECT_TRUE(f->solver.factor(s.a).ok());
  return f;
}

// Three meshes' patterns side by side with no coupling: a forest of three
// trees, with values that need no pivoting.
std::unique_ptr<factored> forest_system() {
  auto f = std::make_unique<factored>();
  std::vector<std::set<int32_t>> pattern;
  for (const auto& [nx, ny] : {std::pair{5, 4}, std::pair{3, 7}, std::pair{6, 6}}) {
    const int32_t shift = static_cast<int32_t>(pattern.size());
    for (const std::set<int32_t>& row : cell::testing::mesh_pattern(nx, ny)) {
      std::set<int32_t> moved;
      for (const int32_t c : row) moved.insert(c + shift);
      pattern.push_back(moved);
    }
  }
  f->n = static_cast<int32_t>(pattern.size());
  // Symmetric values, the diagonal dominant.
  std::vector<std::tuple<int32_t, int32_t, cplx>> entries;
  for (int32_t r = 1; r <= f->n; ++r)
    for (const int32_t c : pattern[static_cast<size_t>(r - 1)]) {
      cplx v = cell::testing::value_of(std::min(r, c), std::max(r, c), 11);
      if (c == r) v.re += 2.0 * static_cast<double>(pattern[static_cast<size_t>(r - 1)].size());
      entries.emplace_back(r, c, v);
    }
  const cell::testing::csr m = cell::testing::from_entries(f->n, entries);
  f->name = "forest of three meshes";
  EXPECT_TRUE(f->solver.analyse(m.n, m.ia, m.ja, m.a, best_order()).ok());
  EXPECT_TRUE(f->solver.factor(m.a).ok());
  return f;
}

// Every width and thread count, one right-hand side and three, give the
// sequential definition's bits for every entry of the solution. The cases
// cover consecutive and gapped rows among a receiver's columns (the relaxed
// supernodes' joined blocks make gaps), subtrees at the bottom and
// supernodes above them, and several roots.
TEST(SupernodalSolve, EveryThreadCountAndWidthGivesTheSequentialBits) {
  std::vector<std::unique_ptr<factored>> systems;
  systems.push_back(mesh_system(24, best_order()));
  systems.push_back(mesh_system(9, cell::symmetric_order::natural));
  systems.push_back(forest_system());
  const int32_t many = static_cast<int32_t>(std::max(5u, std::thread::hardware_concurrency()));
  int64_t gaps = 0;
  for (const auto& f : systems) {
    SCOPED_TRACE(f->name);
    const cell::supernodal_structure& st = f->solver.structure();
    const std::span<const cplx> values = f->solver.factor_values();
    ASSERT_GT(st.nsuper, 10);
    gaps += updates_with_gaps(st);
    if (f->name.starts_with("forest")) {
      EXPECT_EQ(roots(st), 3);
    }
    const size_t m = static_cast<size_t>(st.m);
    for (const int32_t nrhs : {1, 3}) {
      std::vector<cplx> b(m * static_cast<size_t>(nrhs));
      for (size_t i = 0; i < b.size(); ++i) b[i] = cell::testing::value_of(static_cast<int32_t>(i), nrhs, 5);
      std::vector<cplx> expected = b, y(b.size());
      reference_solve(st, values, nrhs, expected);
      for (const cell::kernel_width width : {cell::kernel_width::baseline, cell::kernel_width::avx,
                                             cell::kernel_width::avx512}) {
        if (cell::supernodal_kernels_of(width).apply_panel == nullptr) continue;  // not on this processor
        for (const int32_t threads : {1, 2, 3, many}) {
          SCOPED_TRACE("nrhs " + std::to_string(nrhs) + ", width " + std::to_string(static_cast<int>(width)) +
                       ", threads " + std::to_string(threads));
          std::vector<cplx> x = b;
          cell::supernodal_solve(st, values, width, threads, nrhs, x, y);
          EXPECT_TRUE(same_bits(x, expected));
        }
      }
    }
  }
  EXPECT_GT(gaps, 0) << "no case has an update whose rows leave gaps among the receiver's columns";
}

// The solver solves on the threads it was made for once the factor is
// large enough, with the one-thread bits, alone and with several
// right-hand sides; an explicit count above those made for is held to them.
TEST(SupernodalSolve, SolverThreadsGiveTheOneThreadBits) {
  const cell::testing::sized_system s = cell::testing::assemble_sized(
      40, 40, 6.283185307179586 * 100.0, 0.005, cell::test_kind::compressional, random_map);
  auto analysis = std::make_shared<cell::symmetric_analysis>();
  ASSERT_TRUE(cell::analyse_symmetric(s.n(), s.ia, s.ja, s.a, best_order(), *analysis).ok());
  ASSERT_GE(analysis->structure.factor_entries, cell::parallel_solve_entries);
  cell::symmetric_solver solver(analysis, 4);
  ASSERT_TRUE(solver.factor(s.a).ok());
  const size_t n = static_cast<size_t>(s.n());
  std::vector<cplx> b(3 * n);
  for (size_t i = 0; i < b.size(); ++i) b[i] = cell::testing::value_of(static_cast<int32_t>(i), 2, 9);
  for (const int32_t nrhs : {1, 3}) {
    SCOPED_TRACE("nrhs " + std::to_string(nrhs));
    const size_t size = n * static_cast<size_t>(nrhs);
    std::vector<cplx> one(size), made_for(size), more(size);
    ASSERT_TRUE(solver.solve(b, one, nrhs, 1).ok());
    ASSERT_TRUE(solver.solve(b, made_for, nrhs).ok());
    ASSERT_TRUE(solver.solve(b, more, nrhs, 64).ok());
    EXPECT_TRUE(same_bits(made_for, one));
    EXPECT_TRUE(same_bits(more, one));
  }
}

}  // namespace
