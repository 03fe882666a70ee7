// The complex-symmetric solver on the systems sist_global assembles: the
// reduction of the fixed unknowns, the nested-dissection order, the
// supernodal analysis against a dense symbolic elimination, the
// factorisation's statuses, and solutions against the exact solver's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/common/capacities.hpp"
#include "core/fem/tests/insertion_assembly.hpp"
#include "core/sparse/nested_dissection.hpp"
#include "core/sparse/supernodal_analysis.hpp"
#include "core/sparse/supernodal_ldlt.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"
#include "core/sparse/symmetric_reduction.hpp"
#include "core/sparse/symmetric_solver.hpp"
#include "core/sparse/tests/solution_checks.hpp"
#include "core/sparse/tests/sparse_fixtures.hpp"
#include "core/sparse/workspace.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"

namespace {

using cell::cplx;
using cell::ldlt_code;
using cell::test_kind;
using cell::testing::assembly_arrays;

constexpr double two_pi = 6.283185307179586;

// Material maps of the two test rocks.
bool uniform(int, int) { return false; }
bool layered(int, int j) { return j % 4 < 2; }
bool checkered(int i, int j) { return (i / 2 + j / 3) % 2 == 0; }
using material_map = bool (*)(int, int);

std::unique_ptr<assembly_arrays> assemble(int32_t nx, int32_t ny, material_map map, test_kind kind, double hz) {
  auto s = std::make_unique<assembly_arrays>();
  cell::testing::two_material_mesh(*s, nx, ny, map);
  cell::testing::sist_global(*s, two_pi * hz, 0.2 / nx, kind);
  return s;
}

std::span<const int32_t> ia_of(const assembly_arrays& s) { return std::span(s.ia).first(static_cast<std::size_t>(s.n()) + 1); }
std::span<const int32_t> ja_of(const assembly_arrays& s) { return std::span(s.ja).first(static_cast<std::size_t>(s.nnz())); }
std::span<const cplx> a_of(const assembly_arrays& s) { return std::span(s.avec).first(static_cast<std::size_t>(s.nnz())); }
std::vector<cplx> rhs_of(const assembly_arrays& s) {
  return std::vector<cplx>(s.ind_g.begin(), s.ind_g.begin() + s.n());
}

// The exact solver as the programs call it: minimum degree, then LDU.
std::vector<cplx> exact_solve(const assembly_arrays& s, const std::vector<cplx>& b) {
  const int32_t n = s.n();
  std::vector<int32_t> ia(ia_of(s).begin(), ia_of(s).end()), ja(ja_of(s).begin(), ja_of(s).end());
  std::vector<cplx> a(a_of(s).begin(), a_of(s).end()), z(static_cast<std::size_t>(n));
  std::vector<int32_t> c(static_cast<std::size_t>(n)), ic(static_cast<std::size_t>(n));
  auto wsp = std::make_unique<cell::workspace>(cell::max_nsp);
  int32_t flag = 0, esp = 0;
  cell::zodrv(n, ia, ja, a, c, ic, cell::max_nsp, wsp->isp().first(cell::max_nsp), 1, flag);
  EXPECT_EQ(flag, 0);
  cell::zndrv(n, c, c, ic, ia, ja, a, b, z, cell::max_nsp, *wsp, esp, 1, flag);
  EXPECT_EQ(flag, 0);
  return z;
}

double backward_error(const assembly_arrays& s, const std::vector<cplx>& z, const std::vector<cplx>& b) {
  return cell::testing::backward_error(s.n(), s.ia.data(), s.ja.data(), s.avec.data(), b.data(), z.data());
}
using cell::testing::relative_difference;

bool same_bits(const std::vector<cplx>& x, const std::vector<cplx>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(cplx)) == 0;
}

cell::symmetric_order best_order() {
  return cell::nested_dissection_available() ? cell::symmetric_order::nested_dissection
                                             : cell::symmetric_order::natural;
}

struct system_case {
  int32_t nx, ny;
  material_map map;
  test_kind kind;
  double hz;
  std::string name() const {
    return std::to_string(nx) + " x " + std::to_string(ny) +
           (kind == test_kind::shear ? " shear" : kind == test_kind::compressional ? " compressional" : " horizontal") +
           (map == uniform ? " uniform" : map == layered ? " layered" : " checkered") + " at " + std::to_string(hz) +
           " Hz";
  }
};

const std::vector<system_case>& system_cases() {
  using enum test_kind;
  static const std::vector<system_case> cases = {
      {1, 1, uniform, shear, 10.0},          {2, 3, layered, compressional, 100.0},
      {6, 4, checkered, shear, 1.0e4},       {9, 9, layered, horizontal_compression, 30.0},
      {12, 10, checkered, compressional, 3.0e3}, {20, 20, layered, shear, 100.0},
  };
  return cases;
}

// What the boundary conditions do to the assembled matrix: fixed rows hold
// only their diagonal and a zero load, fixed columns keep couplings in free
// rows (so the matrix is not symmetric), and the free block is symmetric bit
// for bit.
TEST(SymmetricReduction, FixedUnknownsLeaveASymmetricFreeBlock) {
  for (const system_case& c : system_cases()) {
    SCOPED_TRACE(c.name());
    const auto s = assemble(c.nx, c.ny, c.map, c.kind, c.hz);
    cell::symmetric_reduction red;
    ASSERT_TRUE(cell::find_symmetric_reduction(s->n(), ia_of(*s), ja_of(*s), a_of(*s), red).ok());
    EXPECT_GT(red.fixed_unknown.size(), 0u);
    EXPECT_EQ(red.m + static_cast<int32_t>(red.fixed_unknown.size()), s->n());
    for (const int32_t f : red.fixed_unknown) EXPECT_EQ(s->ind_g[f], cplx{});
    const bool coupled = std::any_of(red.coupling_source.begin(), red.coupling_source.end(),
                                     [&](int64_t p) { return !(s->avec[p] == cplx{}); });
    EXPECT_TRUE(coupled) << "no fixed column carries a free-row coupling";
    for (std::size_t e = 0; e < red.index.size(); ++e)
      ASSERT_EQ(std::memcmp(&s->avec[red.source[e]], &s->avec[red.source[red.mirror[e]]], sizeof(cplx)), 0)
          << "entry " << e;
  }
}

// The solution agrees with the exact solver's and its backward error is at
// rounding level.
TEST(SymmetricSolver, AgreesWithTheExactSolver) {
  for (const system_case& c : system_cases()) {
    SCOPED_TRACE(c.name());
    const auto s = assemble(c.nx, c.ny, c.map, c.kind, c.hz);
    cell::symmetric_solver solver;
    ASSERT_TRUE(solver.analyse(s->n(), ia_of(*s), ja_of(*s), a_of(*s), best_order()).ok());
    ASSERT_TRUE(solver.factor(a_of(*s)).ok());
    const std::vector<cplx> b = rhs_of(*s);
    std::vector<cplx> z(b.size());
    ASSERT_TRUE(solver.solve(b, z).ok());
    EXPECT_LT(relative_difference(z, exact_solve(*s, b)), 1e-10);
    EXPECT_LT(backward_error(*s, z, b), 1e-14);
  }
}

// One analysis serves every frequency: the factors of a reused analysis are
// those of a fresh one, bit for bit, and the solutions agree with the exact
// solver at each frequency.
TEST(SymmetricSolver, OneAnalysisServesEveryFrequency) {
  const double hz[] = {1.0, 100.0, 1.0e4, 1.0e6};
  const auto first = assemble(14, 11, layered, test_kind::compressional, hz[0]);
  cell::symmetric_solver reused;
  ASSERT_TRUE(reused.analyse(first->n(), ia_of(*first), ja_of(*first), a_of(*first), best_order()).ok());
  for (const double f : hz) {
    SCOPED_TRACE(std::to_string(f) + " Hz");
    const auto s = assemble(14, 11, layered, test_kind::compressional, f);
    const std::vector<cplx> b = rhs_of(*s);
    std::vector<cplx> z(b.size()), z_fresh(b.size());
    ASSERT_TRUE(reused.factor(a_of(*s)).ok());
    ASSERT_TRUE(reused.solve(b, z).ok());
    cell::symmetric_solver fresh;
    ASSERT_TRUE(fresh.analyse(s->n(), ia_of(*s), ja_of(*s), a_of(*s), best_order()).ok());
    ASSERT_TRUE(fresh.factor(a_of(*s)).ok());
    ASSERT_TRUE(fresh.solve(b, z_fresh).ok());
    EXPECT_TRUE(same_bits(z, z_fresh));
    EXPECT_LT(relative_difference(z, exact_solve(*s, b)), 1e-10);
    EXPECT_LT(backward_error(*s, z, b), 1e-14);
  }
}

// Several right-hand sides at once give, column by column, the bits of
// solving each alone; each solves its own system.
TEST(SymmetricSolver, SeveralRightHandSides) {
  const auto s = assemble(10, 13, checkered, test_kind::shear, 50.0);
  const int32_t n = s->n();
  cell::symmetric_solver solver;
  ASSERT_TRUE(solver.analyse(n, ia_of(*s), ja_of(*s), a_of(*s), best_order()).ok());
  ASSERT_TRUE(solver.factor(a_of(*s)).ok());
  // The load, a general vector (nonzero also on fixed rows) and the load turned by i.
  std::vector<cplx> b = rhs_of(*s), general = cell::testing::rhs_of(n, 7), turned(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) turned[i] = b[i] * cplx{0.0, 1.0};
  const std::vector<std::vector<cplx>> columns = {b, general, turned};
  std::vector<cplx> all, z_all(3 * static_cast<std::size_t>(n));
  for (const auto& col : columns) all.insert(all.end(), col.begin(), col.end());
  ASSERT_TRUE(solver.solve(all, z_all, 3).ok());
  for (std::size_t r = 0; r < columns.size(); ++r) {
    SCOPED_TRACE("right-hand side " + std::to_string(r));
    std::vector<cplx> alone(static_cast<std::size_t>(n));
    ASSERT_TRUE(solver.solve(columns[r], alone).ok());
    const std::vector<cplx> part(z_all.begin() + static_cast<std::ptrdiff_t>(r * n),
                                 z_all.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
    EXPECT_TRUE(same_bits(part, alone));
    EXPECT_LT(relative_difference(part, exact_solve(*s, columns[r])), 1e-10);
    EXPECT_LT(backward_error(*s, part, columns[r]), 1e-14);
  }
}

// Small matrices in the natural order, where the step of each pivot is
// known: the first zero or non-finite pivot is reported with its step and
// its assembled unknown (a fixed unknown in front shifts the two apart), and
// the solver refuses to solve with a failed factorisation.
TEST(SymmetricSolver, ReportsTheFirstBadPivot) {
  using entries = std::vector<std::tuple<int32_t, int32_t, cplx>>;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct pivot_case {
    const char* name;
    int32_t n;
    entries e;
    ldlt_code code;
    int32_t step, unknown;
  };
  const std::vector<pivot_case> cases = {
      {"first pivot zero", 2, {{1, 1, {0, 0}}, {1, 2, {1, 0}}, {2, 1, {1, 0}}, {2, 2, {2, 0}}}, ldlt_code::zero_pivot, 1, 1},
      // 1 - (1 + i)(1 + i) / 2i = 0 exactly, after an update.
      {"cancelled pivot",
       2,
       {{1, 1, {0, 2}}, {1, 2, {1, 1}}, {2, 1, {1, 1}}, {2, 2, {1, 0}}},
       ldlt_code::zero_pivot,
       2,
       2},
      // Unknown 1 is fixed (diagonal only, coupled in row 2); unknowns 2..4
      // form a chain whose third pivot cancels: 2 - 1 = 1, then 1 - 1 = 0.
      {"behind a fixed unknown",
       4,
       {{1, 1, {3, 0}}, {1, 2, {0, 0}}, {2, 1, {5, 0}}, {2, 2, {1, 0}}, {2, 3, {1, 0}}, {3, 2, {1, 0}},
        {3, 3, {2, 0}}, {3, 4, {1, 0}}, {4, 3, {1, 0}}, {4, 4, {1, 0}}},
       ldlt_code::zero_pivot,
       3,
       4},
      {"infinite diagonal", 2, {{1, 1, {1, 0}}, {1, 2, {1, 0}}, {2, 1, {1, 0}}, {2, 2, {inf, 0}}}, ldlt_code::nonfinite_pivot, 2, 2},
      {"NaN spreads", 3,
       {{1, 1, {nan, 0}}, {1, 2, {1, 0}}, {2, 1, {1, 0}}, {2, 2, {1, 0}}, {3, 3, {1, 0}}},
       ldlt_code::nonfinite_pivot, 1, 1},
  };
  for (const pivot_case& c : cases) {
    SCOPED_TRACE(c.name);
    const cell::testing::csr m = cell::testing::from_entries(c.n, c.e);
    cell::symmetric_solver solver;
    ASSERT_TRUE(solver.analyse(m.n, m.ia, m.ja, m.a, cell::symmetric_order::natural).ok());
    const cell::ldlt_status st = solver.factor(m.a);
    EXPECT_EQ(st.code, c.code);
    EXPECT_EQ(st.step, c.step);
    EXPECT_EQ(st.unknown, c.unknown);
    std::vector<cplx> b(static_cast<std::size_t>(c.n), cplx{1, 0}), z(b.size());
    EXPECT_EQ(solver.solve(b, z).code, ldlt_code::not_analysed);
  }
}

// Matrices the reduction must refuse, each with the row concerned.
TEST(SymmetricReduction, RefusesWhatItCannotReduce) {
  const auto s = assemble(4, 3, layered, test_kind::shear, 100.0);
  cell::symmetric_solver solver;
  ASSERT_TRUE(solver.analyse(s->n(), ia_of(*s), ja_of(*s), a_of(*s), cell::symmetric_order::natural).ok());
  // The positions of the free block's entries (the solver keeps only their placement).
  cell::symmetric_reduction red;
  ASSERT_TRUE(cell::find_symmetric_reduction(s->n(), ia_of(*s), ja_of(*s), a_of(*s), red).ok());
  std::vector<cplx> a(a_of(*s).begin(), a_of(*s).end());

  // A free entry off the diagonal changed in its last bit: no longer symmetric.
  const int32_t k = red.m / 2;
  const int64_t e = red.ptr[k] + 1;
  ASSERT_NE(red.index[e], k);
  const int64_t p = red.source[e];
  a[p].im = std::nextafter(a[p].im, 1e300);
  cell::ldlt_status st = solver.factor(a);
  EXPECT_EQ(st.code, ldlt_code::unsymmetric_value);
  EXPECT_EQ(st.unknown, std::min(red.free_unknown[k], red.free_unknown[red.index[e]]) + 1);
  a[p] = s->avec[p];
  EXPECT_TRUE(solver.factor(a).ok());

  // A fixed row that gains a coupling.
  const std::size_t f = red.fixed_unknown.size() / 2;
  a[red.fixed_offdiagonal[red.fixed_offdiagonal_ptr[f]]] = {1.0, 0.0};
  st = solver.factor(a);
  EXPECT_EQ(st.code, ldlt_code::fixed_row_changed);
  EXPECT_EQ(st.unknown, red.fixed_unknown[f] + 1);

  // Before any analysis; and a row without its diagonal.
  cell::symmetric_solver idle;
  EXPECT_EQ(idle.factor(a).code, ldlt_code::not_analysed);
  const cell::testing::csr no_diagonal =
      cell::testing::from_entries(2, {{1, 1, {1, 0}}, {1, 2, {1, 0}}, {2, 1, {1, 0}}});
  st = idle.analyse(2, no_diagonal.ia, no_diagonal.ja, no_diagonal.a, cell::symmetric_order::natural);
  EXPECT_EQ(st.code, ldlt_code::bad_input);
  EXPECT_EQ(st.unknown, 2);
}

// Loading a frequency's values on several threads: the same values (each
// block's pairs at its start) bit for bit, and with two unsymmetric pairs in
// different threads' rows the status names the lower row, as one thread
// does.
TEST(SymmetricReduction, LoadOnThreadsIsTheSame) {
  const auto s = assemble(9, 7, checkered, test_kind::compressional, 30.0);
  cell::symmetric_analysis an;
  ASSERT_TRUE(cell::analyse_symmetric(s->n(), ia_of(*s), ja_of(*s), a_of(*s), cell::symmetric_order::nested_dissection,
                                      an)
                  .ok());
  cell::symmetric_reduction red;
  ASSERT_TRUE(cell::find_symmetric_reduction(s->n(), ia_of(*s), ja_of(*s), a_of(*s), red).ok());
  const std::size_t nv = static_cast<std::size_t>(an.structure.value_ptr[an.structure.nsuper]);
  const auto load = [&](const std::vector<cplx>& a, int32_t threads, std::vector<cplx>& values) {
    values.assign(nv, cplx{7.0, 7.0});  // whatever a last factorisation left
    std::vector<cplx> diagonal(red.fixed_unknown.size()), coupling(an.reduction.coupling_source.size());
    return cell::load_free_block(an.reduction, an.placement, a, values, diagonal, coupling, threads);
  };
  std::vector<cplx> a(a_of(*s).begin(), a_of(*s).end()), one, many;
  ASSERT_TRUE(load(a, 1, one).ok());
  // an off-diagonal entry of free row k, changed in its last bit
  const auto break_row = [&](int32_t k) {
    const int64_t e = red.ptr[k] + (red.index[red.ptr[k]] == k ? 1 : 0);
    a[red.source[e]].re = std::nextafter(a[red.source[e]].re, 1e300);
    return std::min(red.free_unknown[k], red.free_unknown[red.index[e]]) + 1;
  };
  for (const int32_t threads : {2, 3, 7, 1000}) {
    SCOPED_TRACE(threads);
    ASSERT_TRUE(load(a, threads, many).ok());
    EXPECT_TRUE(same_bits(many, one));
  }
  const int32_t high = break_row(red.m - 2), low = break_row(red.m / 5);
  for (const int32_t threads : {1, 2, 3, 7}) {
    SCOPED_TRACE(threads);
    const cell::ldlt_status st = load(a, threads, many);
    EXPECT_EQ(st.code, ldlt_code::unsymmetric_value);
    EXPECT_EQ(st.unknown, std::min(low, high));
  }
}

// The supernodal structure against a dense symbolic elimination of the same
// ordered pattern: every column's count, and every supernode's rows, which
// must be the pattern of each of its columns below the diagonal block (with
// fundamental supernodes) or hold it (relaxed ones, whose explicit zeros stay
// within their budget, and which do join here).
TEST(SupernodalAnalysis, MatchesDenseSymbolicElimination) {
  struct order_case {
    const char* name;
    bool nested;
    bool relaxed;
  };
  for (const order_case oc : {order_case{"natural", false, false}, order_case{"natural, relaxed", false, true},
                              order_case{"nested dissection", true, false},
                              order_case{"nested dissection, relaxed", true, true}}) {
    SCOPED_TRACE(oc.name);
    if (oc.nested && !cell::nested_dissection_available()) {
      GTEST_SKIP() << "built without METIS";
    }
    const auto s = assemble(5, 4, uniform, test_kind::compressional, 10.0);
    cell::symmetric_reduction red;
    ASSERT_TRUE(cell::find_symmetric_reduction(s->n(), ia_of(*s), ja_of(*s), a_of(*s), red).ok());
    const int32_t m = red.m;
    std::vector<int32_t> order(m), iorder(m);
    for (int32_t k = 0; k < m; ++k) order[k] = k;
    if (oc.nested) {
      ASSERT_TRUE(cell::nested_dissection_order(m, red.ptr, red.index, order, iorder).ok());
    }
    cell::supernode_relaxation relaxation = cell::fundamental_supernodes;
    if (oc.relaxed) {
      relaxation = cell::supernode_relaxation{};
      relaxation.zero_budget = 0.2;
    }
    cell::supernodal_structure st;
    ASSERT_TRUE(cell::analyse_supernodes(m, red.ptr, red.index, order, st, relaxation).ok());

    // Dense boolean elimination in the analysis's order.
    std::vector<std::vector<char>> L(m, std::vector<char>(m, 0));
    for (int32_t k = 0; k < m; ++k)
      for (int64_t e = red.ptr[k]; e < red.ptr[k + 1]; ++e) L[st.iperm[k]][st.iperm[red.index[e]]] = 1;
    for (int32_t j = 0; j < m; ++j)
      for (int32_t i = j + 1; i < m; ++i)
        if (L[i][j])
          for (int32_t t = i; t < m; ++t)
            if (L[t][j]) L[t][i] = L[i][t] = 1;
    int64_t entries = 0;
    for (int32_t j = 0; j < m; ++j) {
      int32_t count = 0;
      for (int32_t i = j; i < m; ++i) count += L[i][j];
      EXPECT_EQ(st.column_count[j], count) << "column " << j;
      entries += count;
    }
    EXPECT_EQ(st.fill_entries, entries);
    if (oc.relaxed) {
      EXPECT_GT(st.factor_entries, entries);  // some supernodes joined
      EXPECT_LE(static_cast<double>(st.factor_entries - entries), relaxation.zero_budget * static_cast<double>(entries));
    } else {
      EXPECT_EQ(st.factor_entries, entries);
    }
    for (int32_t t = 0; t < st.nsuper; ++t) {
      const std::vector<int32_t> rows(st.rows.begin() + st.row_ptr[t], st.rows.begin() + st.row_ptr[t + 1]);
      const std::vector<int32_t> listed(rows.begin() + (st.first[t + 1] - st.first[t]), rows.end());
      for (int32_t j = st.first[t]; j < st.first[t + 1]; ++j) {
        std::vector<int32_t> below;
        for (int32_t i = st.first[t + 1]; i < m; ++i)
          if (L[i][j]) below.push_back(i);
        if (oc.relaxed)
          EXPECT_TRUE(std::includes(listed.begin(), listed.end(), below.begin(), below.end()))
              << "supernode " << t << ", column " << j;
        else
          EXPECT_EQ(below, listed) << "supernode " << t << ", column " << j;
      }
    }
    EXPECT_LT(st.nsuper, m);  // the mesh's unknowns do merge
  }
}

// METIS's order is a permutation, the same on every call, and cuts the fill
// below the banded natural order's already on a mesh of 400 elements (by a
// third; an order read the wrong way round nearly triples it instead).
TEST(NestedDissection, DeterministicPermutationWithLessFill) {
  if (!cell::nested_dissection_available()) GTEST_SKIP() << "built without METIS";
  const auto s = assemble(20, 20, layered, test_kind::shear, 10.0);
  cell::symmetric_reduction red;
  ASSERT_TRUE(cell::find_symmetric_reduction(s->n(), ia_of(*s), ja_of(*s), a_of(*s), red).ok());
  const int32_t m = red.m;
  std::vector<int32_t> perm(m), iperm(m), again(m), iagain(m), natural(m);
  ASSERT_TRUE(cell::nested_dissection_order(m, red.ptr, red.index, perm, iperm).ok());
  ASSERT_TRUE(cell::nested_dissection_order(m, red.ptr, red.index, again, iagain).ok());
  EXPECT_EQ(perm, again);
  for (int32_t k = 0; k < m; ++k) {
    ASSERT_EQ(iperm[perm[k]], k);
    natural[k] = k;
  }
  cell::supernodal_structure nd, band;
  ASSERT_TRUE(cell::analyse_supernodes(m, red.ptr, red.index, perm, nd).ok());
  ASSERT_TRUE(cell::analyse_supernodes(m, red.ptr, red.index, natural, band).ok());
  EXPECT_LT(4 * nd.factor_entries, 3 * band.factor_entries) << nd.factor_entries << " vs " << band.factor_entries;
}

// When the relaxation's rules would add more explicit zeros than its budget,
// the zeros the joins add spread over the whole tree: each half of the
// columns holds a fair share of them (taking the joins in the postorder
// while the budget lasts gave the first subtrees all of it and the columns
// after them none, nor any join).
TEST(SupernodalAnalysis, RelaxationSpreadsItsBudgetOverTheTree) {
  if (!cell::nested_dissection_available()) GTEST_SKIP() << "built without METIS";
  const auto s = assemble(20, 20, layered, test_kind::shear, 10.0);
  cell::symmetric_reduction red;
  ASSERT_TRUE(cell::find_symmetric_reduction(s->n(), ia_of(*s), ja_of(*s), a_of(*s), red).ok());
  const int32_t m = red.m;
  std::vector<int32_t> perm(m), iperm(m);
  ASSERT_TRUE(cell::nested_dissection_order(m, red.ptr, red.index, perm, iperm).ok());
  const cell::supernode_relaxation rules;
  cell::supernode_relaxation unbounded = rules;
  unbounded.zero_budget = 1.0;
  cell::supernodal_structure st, free_st;
  ASSERT_TRUE(cell::analyse_supernodes(m, red.ptr, red.index, perm, st, rules).ok());
  ASSERT_TRUE(cell::analyse_supernodes(m, red.ptr, red.index, perm, free_st, unbounded).ok());
  const double fill = static_cast<double>(st.fill_entries);
  ASSERT_GT(static_cast<double>(free_st.factor_entries - free_st.fill_entries), rules.zero_budget * fill)
      << "the budget must bind for this check";
  EXPECT_LE(static_cast<double>(st.factor_entries - st.fill_entries), rules.zero_budget * fill);
  // explicit zeros and needed entries of the supernodes starting in each half
  double zeros[2] = {0.0, 0.0}, needed[2] = {0.0, 0.0};
  for (int32_t t = 0; t < st.nsuper; ++t) {
    const int64_t nc = st.first[t + 1] - st.first[t], nr = st.row_ptr[t + 1] - st.row_ptr[t];
    int64_t need = 0;
    for (int32_t k = st.first[t]; k < st.first[t + 1]; ++k) need += st.column_count[k];
    const int half = 2 * st.first[t] < m ? 0 : 1;
    zeros[half] += static_cast<double>(nc * (nc + 1) / 2 + (nr - nc) * nc - need);
    needed[half] += static_cast<double>(need);
  }
  for (int half = 0; half < 2; ++half)
    EXPECT_GT(zeros[half], 0.25 * rules.zero_budget * needed[half]) << "half " << half;
}

}  // namespace

namespace {

// Every kernel this processor runs gives the scalar kernels' bits, the
// fused update those of the update formed and then subtracted, on shapes
// that leave every kind of remainder (rows past the last full word, columns
// past the last group, triangles shorter than a group, sums and rows longer
// than the kernels' cache blocks), with and without a pack to copy L's
// blocks into (and blocks copied whose rows end past the last whole tile),
// and leaves the entries above each column's diagonal alone.
TEST(SupernodalKernels, EveryWidthGivesTheScalarBits) {
  const cell::supernodal_kernels scalar = cell::supernodal_kernels_of(cell::kernel_width::baseline);
  ASSERT_NE(scalar.form_update, nullptr);
  ASSERT_NE(scalar.subtract_update, nullptr);
  struct shape {
    int64_t nt, nc, nq;
  };
  const shape shapes[] = {{1, 1, 1}, {2, 1, 2}, {5, 3, 2}, {7, 4, 3}, {9, 5, 4}, {13, 2, 7}, {16, 6, 5}, {31, 9, 8}, {301, 261, 7}, {270, 140, 133}, {203, 77, 45}, {150, 64, 21}};
  const auto filled = [](std::size_t size, uint32_t seed) {
    std::vector<cplx> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = cell::testing::value_of(static_cast<int32_t>(i), 1, seed);
    return v;
  };
  for (const cell::kernel_width width : {cell::kernel_width::avx, cell::kernel_width::avx512}) {
    cell::supernodal_kernels wide = cell::supernodal_kernels_of(width);
    if (wide.form_update == nullptr) continue;
    // A set without the fused kernel is run by the factorisation as formed
    // and subtracted; here it checks the scalar fused kernel alone.
    if (wide.subtract_update == nullptr) wide.subtract_update = scalar.subtract_update;
    for (const shape& sh : shapes) {
      SCOPED_TRACE(std::to_string(sh.nt) + " x " + std::to_string(sh.nc) + " x " + std::to_string(sh.nq));
      const int64_t ld = sh.nt + 3;
      const std::vector<cplx> L = filled(static_cast<std::size_t>(ld * sh.nc), 3);
      const std::vector<cplx> W = filled(static_cast<std::size_t>(sh.nc * sh.nq), 5);
      std::vector<double> S(W.size());
      for (std::size_t i = 0; i < W.size(); ++i) S[i] = W[i].re + W[i].im;
      std::vector<cplx> a(static_cast<std::size_t>(sh.nt * sh.nq)), b(a.size());
      std::vector<cplx> pack_space(static_cast<std::size_t>(cell::update_pack_entries));
      scalar.form_update(L.data(), ld, sh.nt, sh.nc, W.data(), S.data(), sh.nq, a.data(), nullptr);
      for (cplx* const pack : {static_cast<cplx*>(nullptr), pack_space.data()}) {
        SCOPED_TRACE(pack != nullptr ? "with a pack" : "without a pack");
        wide.form_update(L.data(), ld, sh.nt, sh.nc, W.data(), S.data(), sh.nq, b.data(), pack);
        for (int64_t q = 0; q < sh.nq; ++q)
          for (int64_t t = q; t < sh.nt; ++t) {
            const std::size_t at = static_cast<std::size_t>(q * sh.nt + t);
            EXPECT_EQ(std::memcmp(&a[at], &b[at], sizeof(cplx)), 0) << "update entry " << t << ", " << q;
          }
      }
      // The fused update into a block whose rows lie one after the other
      // (from row 3 on) and into one with gaps: the same bits as the update
      // formed and subtracted with the scalar kernels, entry by entry, every
      // other entry (above the columns' diagonals, rows and columns the
      // update does not reach) untouched. tmp is given only to sums longer
      // than a block of terms, so a kernel that touches it otherwise fails.
      for (const bool straight : {true, false}) {
        SCOPED_TRACE(straight ? "straight" : "indirect");
        std::vector<int32_t> at(static_cast<std::size_t>(sh.nt));
        for (int64_t t = 0; t < sh.nt; ++t) at[static_cast<std::size_t>(t)] = static_cast<int32_t>(straight ? 3 + t : t + t / 3);
        const int64_t ldb = at.back() + 2;
        const std::vector<cplx> target = filled(static_cast<std::size_t>(ldb * ldb), 11);
        std::vector<cplx> formed = target;
        for (int64_t q = 0; q < sh.nq; ++q)
          for (int64_t t = q; t < sh.nt; ++t) {
            cplx& e = formed[static_cast<std::size_t>(at[static_cast<std::size_t>(q)] * ldb + at[static_cast<std::size_t>(t)])];
            e = e - a[static_cast<std::size_t>(q * sh.nt + t)];
          }
        std::vector<cplx> tmp(static_cast<std::size_t>(sh.nt * sh.nq));
        cplx* const tmp_if_needed = sh.nc > cell::update_term_block ? tmp.data() : nullptr;
        const cell::supernodal_kernels* const sets[] = {&scalar, &wide};
        for (const cell::supernodal_kernels* k : sets)
          for (cplx* const pack : {static_cast<cplx*>(nullptr), pack_space.data()}) {
            std::vector<cplx> fused = target;
            k->subtract_update(L.data(), ld, sh.nt, sh.nc, W.data(), S.data(), sh.nq, tmp_if_needed, pack,
                               cell::update_target{fused.data(), ldb, at.data(), straight});
            EXPECT_TRUE(same_bits(fused, formed)) << (k == &scalar ? "scalar" : "wide") << " fused update"
                                                  << (pack != nullptr ? " with a pack" : "");
          }
        // Rows from q - above on (a panel's update of the rows below its
        // columns' triangle, or of only some of its rows): the wide kernel
        // as the scalar one, which changes exactly those entries.
        for (const int64_t above : {int64_t{3}, sh.nq}) {
          SCOPED_TRACE("above " + std::to_string(above));
          std::vector<cplx> by_scalar = target;
          scalar.subtract_update(L.data(), ld, sh.nt, sh.nc, W.data(), S.data(), sh.nq, tmp_if_needed, nullptr,
                                 cell::update_target{by_scalar.data(), ldb, at.data(), straight, above});
          for (int64_t q = 0; q < sh.nq; ++q)
            for (int64_t t = 0; t < sh.nt; ++t) {
              const std::size_t e = static_cast<std::size_t>(at[static_cast<std::size_t>(q)] * ldb + at[static_cast<std::size_t>(t)]);
              EXPECT_EQ(std::memcmp(&by_scalar[e], &target[e], sizeof(cplx)) != 0, t >= q - above)
                  << "row " << t << ", column " << q;
            }
          for (cplx* const pack : {static_cast<cplx*>(nullptr), pack_space.data()}) {
            std::vector<cplx> fused = target;
            wide.subtract_update(L.data(), ld, sh.nt, sh.nc, W.data(), S.data(), sh.nq, tmp_if_needed, pack,
                                 cell::update_target{fused.data(), ldb, at.data(), straight, above});
            EXPECT_TRUE(same_bits(fused, by_scalar)) << "wide fused update" << (pack != nullptr ? " with a pack" : "");
          }
        }
      }
      // The panel: np = nc columns applied to nq columns of a block (rows nt,
      // leading dimension ld), B starting at the first column's diagonal
      // (above 0), a few rows below it, or below the columns' triangle
      // (above nq: every row); the whole block must match, the rows t < j -
      // above of column j untouched.
      const std::vector<cplx> start = filled(static_cast<std::size_t>(ld * sh.nq), 7);
      for (const int64_t above : {int64_t{0}, int64_t{2}, sh.nq}) {
        SCOPED_TRACE("above " + std::to_string(above));
        std::vector<cplx> pa = start;
        scalar.apply_panel(L.data(), ld, sh.nc, W.data(), pa.data(), ld, sh.nt, sh.nq, above, nullptr);
        for (cplx* const pack : {static_cast<cplx*>(nullptr), pack_space.data()}) {
          std::vector<cplx> pb = start;
          wide.apply_panel(L.data(), ld, sh.nc, W.data(), pb.data(), ld, sh.nt, sh.nq, above, pack);
          EXPECT_TRUE(same_bits(pa, pb)) << "panel" << (pack != nullptr ? " with a pack" : "");
        }
        for (int64_t j = 0; j < sh.nq; ++j)
          for (int64_t t = 0; t < sh.nt; ++t) {
            const bool changed = std::memcmp(&pa[j * ld + t], &start[j * ld + t], sizeof(cplx)) != 0;
            if (t < j - above) EXPECT_FALSE(changed) << "above the diagonal, row " << t << ", column " << j;
            else EXPECT_TRUE(changed) << "row " << t << ", column " << j;
          }
      }
      // An update's factors: rows 2 .. 2 + nq - 1 of L's nc columns times
      // each column's diagonal, as the scalar product gives them.
      if (wide.form_factors != nullptr) {
        std::vector<cplx> fa(static_cast<std::size_t>(sh.nq * sh.nc)), fb(fa.size());
        std::vector<double> sa(fa.size()), sb(fa.size());
        for (int64_t k = 0; k < sh.nc; ++k)
          for (int64_t q = 0; q < sh.nq; ++q) fa[q * sh.nc + k] = L[k * ld + 2 + q] * L[k * ld + k];
        for (std::size_t i = 0; i < fa.size(); ++i) sa[i] = fa[i].re + fa[i].im;
        wide.form_factors(L.data(), ld, sh.nc, 2, sh.nq, fb.data(), sb.data());
        EXPECT_TRUE(same_bits(fa, fb)) << "update's factors";
        EXPECT_EQ(std::memcmp(sa.data(), sb.data(), sa.size() * sizeof(double)), 0) << "update's factors' sums";
      }
      // A panel's rows below its triangle: np columns on nt rows (L's
      // triangle of scaled entries, dinv the pivots' inverses), against the
      // sequence the factorisation runs without the kernel: each column
      // copied to U and scaled, then applied to the later columns by the
      // scalar panel kernel.
      if (wide.factor_panel_rows == nullptr) continue;
      const std::vector<cplx> dinv = filled(16, 13);
      for (const int64_t np : {int64_t{1}, int64_t{3}, int64_t{4}, int64_t{7}, int64_t{16}}) {
        if (np > sh.nq || np > sh.nc) continue;
        SCOPED_TRACE("panel rows of " + std::to_string(np));
        std::vector<cplx> ba = start, ua(start.size()), bb = start, ub(start.size());
        for (int64_t k = 0; k < np; ++k) {
          for (int64_t t = 0; t < sh.nt; ++t) {
            ua[k * ld + t] = ba[k * ld + t];
            ba[k * ld + t] = ba[k * ld + t] * dinv[k];
          }
          if (k + 1 < np)
            scalar.apply_panel(ua.data() + k * ld, ld, 1, L.data() + k * ld + k + 1, ba.data() + (k + 1) * ld, ld, sh.nt,
                               np - k - 1, np, nullptr);
        }
        wide.factor_panel_rows(bb.data(), ld, ub.data(), ld, L.data(), ld, dinv.data(), np, sh.nt);
        EXPECT_TRUE(same_bits(ba, bb)) << "panel's rows";
        EXPECT_TRUE(same_bits(ua, ub)) << "panel's unscaled copy";
      }
    }
  }
}

// The whole factor is the same with every kernel and on every number of
// threads; a pivot made zero deep in the tree (the matrix's entry set to
// what cancels it, found from a first factorisation) is the first bad pivot
// at every thread count, while the supernodes beside it still factor.
// The solver, which places the matrix's entries in the factor straight
// from the assembled values, gives the factor of the free block copied out.
TEST(SupernodalLdlt, EveryWidthAndThreadCountGivesTheSameFactorAndFirstBadPivot) {
  const auto s = assemble(24, 19, checkered, test_kind::shear, 300.0);
  cell::symmetric_reduction red;
  ASSERT_TRUE(cell::find_symmetric_reduction(s->n(), ia_of(*s), ja_of(*s), a_of(*s), red).ok());
  const int32_t m = red.m;
  std::vector<int32_t> order(static_cast<std::size_t>(m)), iorder(static_cast<std::size_t>(m));
  if (cell::nested_dissection_available())
    ASSERT_TRUE(cell::nested_dissection_order(m, red.ptr, red.index, order, iorder).ok());
  else
    for (int32_t k = 0; k < m; ++k) order[static_cast<std::size_t>(k)] = k;
  cell::supernodal_structure st;
  ASSERT_TRUE(cell::analyse_supernodes(m, red.ptr, red.index, order, st).ok());
  ASSERT_GT(st.nsuper, 20);
  std::vector<cplx> block(red.index.size());
  for (std::size_t e = 0; e < block.size(); ++e) block[e] = s->avec[static_cast<std::size_t>(red.source[e])];
  // The entries of B by their places, for a factorisation that places each
  // block as it reaches it.
  std::vector<int64_t> places, block_ptr(static_cast<std::size_t>(st.nsuper) + 1, 0);
  for (const int64_t d : st.destination)
    if (d >= 0) places.push_back(d);
  std::sort(places.begin(), places.end());
  for (const int64_t d : places)
    ++block_ptr[static_cast<std::size_t>(std::upper_bound(st.value_ptr.begin(), st.value_ptr.end(), d) -
                                         st.value_ptr.begin())];
  for (std::size_t J = 0; J < static_cast<std::size_t>(st.nsuper); ++J) block_ptr[J + 1] += block_ptr[J];
  // share_work 1: every supernode's updates and panels cut into the most
  // column chunks, shared among the threads. by_blocks: the values start as
  // NaN, and each block is placed when the factorisation reaches it, so that
  // a block that anything touches before it is placed spoils the factor.
  const auto factor_with = [&](const std::vector<cplx>& b, const cell::supernodal_kernels& kernels, int threads,
                               cell::ldlt_status& status, int64_t share_work = 200000, bool by_blocks = false) {
    std::vector<cplx> values(static_cast<std::size_t>(st.value_ptr[st.nsuper]));
    cell::ldlt_workspace w(st, threads);
    w.share_work = share_work;
    if (!by_blocks) {
      status = cell::supernodal_ldlt(st, b, values, w, kernels);
      return values;
    }
    std::vector<cplx> at_place(places.size());
    for (std::size_t e = 0; e < b.size(); ++e)
      if (const int64_t d = st.destination[e]; d >= 0)
        at_place[static_cast<std::size_t>(std::lower_bound(places.begin(), places.end(), d) - places.begin())] = b[e];
    std::fill(values.begin(), values.end(), cplx{std::nan(""), std::nan("")});
    // each block's entries waiting at its start, in the order of their places
    for (std::size_t J = 0; J < static_cast<std::size_t>(st.nsuper); ++J)
      for (int64_t e = block_ptr[J]; e < block_ptr[J + 1]; ++e)
        values[static_cast<std::size_t>(st.value_ptr[J] + (e - block_ptr[J]))] = at_place[static_cast<std::size_t>(e)];
    const cell::block_entries entries{block_ptr, places};
    status = cell::supernodal_ldlt_in_place(st, values, w, kernels, threads, &entries);
    return values;
  };
  cell::ldlt_status status;
  const auto scalar = cell::supernodal_kernels_of(cell::kernel_width::baseline);
  const std::vector<cplx> reference = factor_with(block, scalar, 1, status);
  ASSERT_TRUE(status.ok());
  cell::symmetric_solver solver;
  ASSERT_TRUE(solver.analyse(s->n(), ia_of(*s), ja_of(*s), a_of(*s), best_order()).ok());
  ASSERT_TRUE(solver.factor(a_of(*s), 1, &scalar).ok());
  EXPECT_TRUE(same_bits(std::vector<cplx>(solver.factor_values().begin(), solver.factor_values().end()), reference));

  // The first step of a supernode in the middle of the order that receives
  // no update: its pivot is its diagonal entry of B itself, so that entry
  // moved by the pivot cancels the pivot exactly.
  int32_t S = st.nsuper / 2;
  while (S < st.nsuper && st.update_ptr[static_cast<std::size_t>(S)] != st.update_ptr[static_cast<std::size_t>(S) + 1]) ++S;
  ASSERT_LT(S, st.nsuper);
  const int32_t bad_step = st.first[static_cast<std::size_t>(S)];
  const int64_t nr = st.row_ptr[static_cast<std::size_t>(S) + 1] - st.row_ptr[static_cast<std::size_t>(S)];
  const int64_t local = bad_step - st.first[static_cast<std::size_t>(S)];
  const cplx pivot = reference[static_cast<std::size_t>(st.value_ptr[static_cast<std::size_t>(S)] + local * nr + local)];
  std::vector<cplx> singular = block;
  const int32_t row = st.perm[static_cast<std::size_t>(bad_step)];
  for (int64_t e = red.ptr[static_cast<std::size_t>(row)]; e < red.ptr[static_cast<std::size_t>(row) + 1]; ++e)
    if (red.index[static_cast<std::size_t>(e)] == row) singular[static_cast<std::size_t>(e)] = singular[static_cast<std::size_t>(e)] - pivot;

  const int all = static_cast<int>(std::max(3u, std::thread::hardware_concurrency()));
  // Every width, and the widest without its fused update kernel (the
  // factorisation then forms each update and subtracts it, as for a set that
  // has none).
  std::vector<std::pair<std::string, cell::supernodal_kernels>> sets;
  for (const cell::kernel_width width : {cell::kernel_width::baseline, cell::kernel_width::avx, cell::kernel_width::avx512})
    if (const cell::supernodal_kernels k = cell::supernodal_kernels_of(width); k.form_update != nullptr)  // on this processor
      sets.emplace_back("width " + std::to_string(static_cast<int>(width)), k);
  cell::supernodal_kernels formed = cell::widest_supernodal_kernels();
  formed.subtract_update = nullptr;
  sets.emplace_back("widest, formed and subtracted", formed);
  for (const auto& [name, kernels] : sets) {
    for (const int threads : {1, 2, all})
      for (const int64_t share_work : {int64_t{200000}, int64_t{1}})
        for (const bool by_blocks : {false, true}) {
          SCOPED_TRACE(name + ", threads " + std::to_string(threads) + ", share_work " + std::to_string(share_work) +
                       (by_blocks ? ", placed by blocks" : ""));
          EXPECT_TRUE(same_bits(factor_with(block, kernels, threads, status, share_work, by_blocks), reference));
          EXPECT_TRUE(status.ok());
          factor_with(singular, kernels, threads, status, share_work, by_blocks);
          if (status.code == ldlt_code::ok) ADD_FAILURE() << "the cancelled pivot went unnoticed";
          EXPECT_EQ(status.step, bad_step + 1);
          EXPECT_EQ(status.unknown, row + 1);
        }
  }
}

}  // namespace
