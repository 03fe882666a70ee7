// The numeric factorisation against a literal row-by-row transcription of
// its loop: the results must agree bit for bit, whatever the blocking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sparse/tests/sparse_fixtures.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/znsf.hpp"

namespace {

using cell::cplx;
using cell::testing::csr;

struct structure {
  std::vector<int32_t> lrow, lcol, urow, ucol;
};

structure symbolic(const csr& m, const std::vector<int32_t>& perm) {
  const int32_t n = m.n;
  structure s{std::vector<int32_t>(n + 1), std::vector<int32_t>(n * n), std::vector<int32_t>(n + 1),
              std::vector<int32_t>(n * n)};
  std::vector<int32_t> mlist(n + 1), uend(n);
  int32_t flag = -1;
  cell::znsf(n, perm, cell::testing::inverse(perm), m.ia, m.ja, s.lrow, s.lcol, n * n, s.urow, s.ucol, n * n, mlist,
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

}  // namespace
