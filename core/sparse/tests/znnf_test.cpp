// The numeric factorisation against a literal row-by-row transcription of
// its loop: the results must agree bit for bit, whatever the blocking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/fem/tests/sized_assembly.hpp"
#include "core/sparse/tests/sparse_fixtures.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/znsf.hpp"
#include "core/sparse/zodrv.hpp"

namespace {

using cell::cplx;
using cell::testing::csr;

struct structure {
  std::vector<int32_t> lrow, lcol, urow, ucol;
};

// Capacity for at most n^2 entries, or 200 per row on large systems.
structure symbolic(const csr& m, const std::vector<int32_t>& perm) {
  const int32_t n = m.n;
  const int32_t cap = static_cast<int32_t>(std::min<int64_t>(int64_t{n} * n, int64_t{200} * n));
  structure s{std::vector<int32_t>(n + 1), std::vector<int32_t>(cap), std::vector<int32_t>(n + 1),
              std::vector<int32_t>(cap)};
  std::vector<int32_t> mlist(n + 1), uend(n);
  int32_t flag = -1;
  cell::znsf(n, perm, cell::testing::inverse(perm), m.ia, m.ja, s.lrow, s.lcol, cap, s.urow, s.ucol, cap, mlist,
             uend, flag);
  EXPECT_EQ(flag, 0);
  return s;
}

// One row at a time, one dense accumulator, every sum and product as written.
std::vector<cplx> reference_solve(const csr& m, const std::vector<int32_t>& perm, const structure& f,
                                  const std::vector<cplx>& rhs) {
  const int32_t n = m.n;
  const auto ic = cell::testing::inverse(perm);
  auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };
  std::vector<cplx> lval(f.lcol.size()), uval(f.ucol.size()), dinv(n), rowacc(n), wvec(n), z(n);
  for (int32_t k = 1; k <= n; ++k) {
    for (int32_t j = f.lrow[at(k)]; j < f.lrow[at(k + 1)]; ++j) rowacc[at(f.lcol[at(j)])] = cplx{};
    rowacc[at(k)] = cplx{};
    for (int32_t j = f.urow[at(k)]; j < f.urow[at(k + 1)]; ++j) rowacc[at(f.ucol[at(j)])] = cplx{};
    const int32_t row = perm[at(k)];
    for (int32_t j = m.ia[at(row)]; j < m.ia[at(row + 1)]; ++j) rowacc[at(ic[at(m.ja[at(j)])])] = m.a[at(j)];
    cplx s = rhs[at(row)];
    for (int32_t j = f.lrow[at(k)]; j < f.lrow[at(k + 1)]; ++j) {
      const int32_t i = f.lcol[at(j)];
      const cplx mult = rowacc[at(i)];
      lval[at(j)] = mult;
      s = s - mult * wvec[at(i)];
      for (int32_t jj = f.urow[at(i)]; jj < f.urow[at(i + 1)]; ++jj)
        rowacc[at(f.ucol[at(jj)])] = rowacc[at(f.ucol[at(jj)])] - mult * uval[at(jj)];
    }
    dinv[at(k)] = cell::recip(rowacc[at(k)]);
    wvec[at(k)] = s * dinv[at(k)];
    for (int32_t j = f.urow[at(k)]; j < f.urow[at(k + 1)]; ++j) uval[at(j)] = rowacc[at(f.ucol[at(j)])] * dinv[at(k)];
  }
  for (int32_t k = n; k >= 1; --k) {
    cplx s = wvec[at(k)];
    for (int32_t j = f.urow[at(k)]; j < f.urow[at(k + 1)]; ++j) s = s - uval[at(j)] * wvec[at(f.ucol[at(j)])];
    wvec[at(k)] = s;
    z[at(perm[at(k)])] = s;
  }
  return z;
}

std::vector<int32_t> scrambled(int32_t n, uint32_t seed) {
  std::vector<int32_t> p = cell::testing::identity(n);
  uint32_t x = seed;
  for (int32_t k = n - 1; k > 0; --k) {
    x = x * 1664525u + 1013904223u;
    std::swap(p[static_cast<std::size_t>(k)], p[(x >> 8) % static_cast<uint32_t>(k + 1)]);
  }
  return p;
}

// Mesh systems with unsymmetric values, in orders that make rows share more
// or fewer U rows; each solved with a workspace that leaves esp = 5 (rows one
// at a time) and with ample room (rows in blocks).
TEST(Znnf, MatchesTheRowByRowLoopBitForBit) {
  struct order_case {
    std::string name;
    int32_t nx, ny;
    std::vector<int32_t> perm;  // empty: natural order
  };
  const std::vector<int32_t> mesh2x2_perm = {30, 29, 28, 22, 25, 24, 23, 20, 27, 26, 21, 11, 8, 7, 6,
                                             19, 18, 17, 12, 16, 15, 10, 5,  4,  14, 13, 9,  3, 2, 1};
  const std::vector<order_case> cases = {
      {"2 x 2, minimum degree", 2, 2, mesh2x2_perm},
      {"3 x 2, natural", 3, 2, {}},
      {"5 x 4, scrambled", 5, 4, scrambled(cell::neq_of(5, 4), 7)},
      {"4 x 5, reversed", 4, 5, cell::testing::reversed(cell::neq_of(4, 5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const csr m = cell::testing::with_values(cell::neq_of(c.nx, c.ny), cell::testing::mesh_pattern(c.nx, c.ny), 21);
    const int32_t n = m.n;
    const auto perm = c.perm.empty() ? cell::testing::identity(n) : c.perm;
    const structure f = symbolic(m, perm);
    const int32_t lsize = f.lrow[n] - 1, usize = f.urow[n] - 1;
    const int32_t first = (2 * n + 3 + lsize + usize + 2) / 4 + 1;
    const int32_t tight = 5 - 1 + 3 * n + first + lsize + usize;
    const auto b = cell::testing::rhs_of(n, 4);
    const auto want = reference_solve(m, perm, f, b);
    for (int32_t nsp : {tight, tight + 4 * n + 100}) {
      SCOPED_TRACE("nsp " + std::to_string(nsp));
      cell::workspace wsp(nsp);
      std::vector<cplx> z(n);
      int32_t esp = 0, flag = 0;
      cell::zndrv(n, perm, perm, cell::testing::inverse(perm), m.ia, m.ja, m.a, b, z, nsp, wsp, esp, 1, flag);
      ASSERT_EQ(flag, 0);
      if (nsp == tight) {
        EXPECT_EQ(esp, 5);
      }
      for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(z[i] == want[i]) << "z(" << i + 1 << ")";
    }
  }
}

// The minimum-degree order of the programs.
std::vector<int32_t> md_order(csr m) {
  std::vector<int32_t> perm(static_cast<std::size_t>(m.n)), iperm(static_cast<std::size_t>(m.n));
  const int32_t nsp = 40 * m.n + 4 * m.nnz() + 100;
  std::vector<int32_t> isp(static_cast<std::size_t>(nsp));
  int32_t flag = -1;
  cell::zodrv(m.n, m.ia, m.ja, m.a, perm, iperm, nsp, isp, 1, flag);
  EXPECT_EQ(flag, 0);
  return perm;
}

csr assembled(int32_t nx, int32_t ny, cell::test_kind kind) {
  auto s = cell::testing::assemble_sized(nx, ny, 6.283185307179586 * 100.0, 0.2 / ny, kind,
                                         [](int32_t, int32_t j) { return j % 4 < 2; });
  return csr{s.n(), std::move(s.ia), std::move(s.ja), std::move(s.a)};
}

// n rows, each with `per_row` random columns besides the diagonal; mirrored
// into a symmetric pattern when symmetric.
csr random_pattern(int32_t n, int per_row, bool symmetric, uint32_t seed) {
  std::vector<std::set<int32_t>> rows(static_cast<std::size_t>(n));
  uint32_t x = seed;
  for (int32_t r = 1; r <= n; ++r) {
    rows[static_cast<std::size_t>(r - 1)].insert(r);
    for (int e = 0; e < per_row; ++e) {
      x = x * 1664525u + 1013904223u;
      const int32_t c = static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(n)) + 1;
      rows[static_cast<std::size_t>(r - 1)].insert(c);
      if (symmetric) rows[static_cast<std::size_t>(c - 1)].insert(r);
    }
  }
  return cell::testing::with_values(n, rows, seed);
}

// Every kernel width of this processor at 1, 2, 5 and 16 threads gives the
// transcription's z, and every thread count the same factors (all complex
// words of the factor part of the workspace) as one thread.
TEST(Znnf, EveryKernelWidthAndThreadCountGivesTheRowByRowBits) {
  struct system_case {
    std::string name;
    csr m;
    std::vector<int32_t> perm;
  };
  std::vector<system_case> cases;
  const auto add_mesh = [&](std::string name, int32_t nx, int32_t ny, cell::test_kind kind) {
    csr m = assembled(nx, ny, kind);
    auto perm = md_order(m);
    cases.push_back({std::move(name), std::move(m), std::move(perm)});
  };
  add_mesh("1 x 1 shear", 1, 1, cell::test_kind::shear);
  add_mesh("3 x 2 compressional", 3, 2, cell::test_kind::compressional);
  add_mesh("12 x 9 shear", 12, 9, cell::test_kind::shear);
  add_mesh("23 x 31 shear", 23, 31, cell::test_kind::shear);
  add_mesh("40 x 40 compressional", 40, 40, cell::test_kind::compressional);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  add_mesh("150 x 150 compressional", 150, 150, cell::test_kind::compressional);
#endif
  {
    csr m = random_pattern(700, 3, true, 5);
    auto perm = md_order(m);
    cases.push_back({"random symmetric pattern, minimum degree", std::move(m), std::move(perm)});
  }
  cases.push_back({"random unsymmetric pattern, scrambled", random_pattern(900, 2, false, 8), scrambled(900, 3)});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = c.m.n;
    const auto iperm = cell::testing::inverse(c.perm);
    const auto b = cell::testing::rhs_of(n, 6);
    const structure st = symbolic(c.m, c.perm);
    const auto want = reference_solve(c.m, c.perm, st, b);

    // Two threads in a workspace with 5 spare words (every accumulator from
    // calloc); the others with room for some or all of them in the workspace.
    const int32_t lsize = st.lrow[n] - 1, usize = st.urow[n] - 1;
    const int32_t first = (2 * n + 3 + lsize + usize + 2) / 4 + 1;
    const int32_t tight = 5 - 1 + 3 * n + first + lsize + usize;
    std::vector<cplx> factors_one_thread;
    for (auto width : {cell::kernel_width::baseline, cell::kernel_width::avx, cell::kernel_width::avx512}) {
      if (cell::kernels_of(width).update == nullptr) continue;  // not on this processor
      for (int32_t threads : {1, 2, 5, 16}) {
        SCOPED_TRACE("width " + std::to_string(static_cast<int>(width)) + ", threads " + std::to_string(threads));
        const int32_t nsp = threads == 2 ? tight : 300 * n + 1000;
        cell::workspace wsp(nsp);
        std::vector<cplx> z(static_cast<std::size_t>(n));
        int32_t esp = 0, flag = 0;
        cell::zndrv(n, c.perm, c.perm, iperm, c.m.ia, c.m.ja, c.m.a, b, z, nsp, wsp, esp, 1, flag,
                    {threads, width});
        ASSERT_EQ(flag, 0);
        for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(z[i] == want[i]) << "z(" << i + 1 << ")";

        if (threads == 2) {
          EXPECT_EQ(esp, 5);
        }
        const auto words = wsp.cplxs(first, static_cast<std::size_t>(lsize + n + usize));
        if (factors_one_thread.empty()) {
          factors_one_thread.assign(words.begin(), words.end());
        } else {
          ASSERT_EQ(std::memcmp(words.data(), factors_one_thread.data(), words.size_bytes()), 0);
        }
      }
    }
  }
}

// A zero pivot is reported at the first row it occurs in, whichever thread
// meets which one first: independent 2 x 2 blocks, two of them singular.
TEST(Znnf, FirstZeroPivotAtEveryThreadCount) {
  const int32_t pairs = 400, n = 2 * pairs;
  std::vector<std::tuple<int32_t, int32_t, cplx>> entries;
  for (int32_t p = 0; p < pairs; ++p) {
    const int32_t r = 2 * p + 1;
    const bool singular = p == 137 || p == 20;  // rows 42 and 276 meet pivot 1 - 1 * 1
    const cplx d = singular ? cplx{1.0, 0.0} : cplx{3.0, 1.0};
    entries.push_back({r, r, {1.0, 0.0}});
    entries.push_back({r, r + 1, {1.0, 0.0}});
    entries.push_back({r + 1, r, {1.0, 0.0}});
    entries.push_back({r + 1, r + 1, d});
  }
  const csr m = cell::testing::from_entries(n, entries);
  const auto perm = cell::testing::identity(n);
  const auto b = cell::testing::rhs_of(n, 2);
  for (int32_t threads : {1, 2, 5, 16}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    cell::workspace wsp(40 * n);
    std::vector<cplx> z(static_cast<std::size_t>(n), cplx{-7.0, 7.0});
    int32_t esp = 0, flag = 0;
    cell::zndrv(n, perm, perm, perm, m.ia, m.ja, m.a, b, z, 40 * n, wsp, esp, 1, flag, {threads, std::nullopt});
    EXPECT_EQ(flag, 8 * n + 42);
    EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](cplx v) { return v == cplx{-7.0, 7.0}; }));
  }
}

}  // namespace
