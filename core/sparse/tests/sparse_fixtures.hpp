// Small matrices for the solver tests: row-compressed structures built from
// entry lists or from the element-to-unknown table of a mesh, deterministic
// complex values, and a dense reference solve.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"
#include "core/fem/mat_xnode.hpp"

namespace cell::testing {

struct csr {
  int32_t n = 0;
  std::vector<int32_t> ia, ja;
  std::vector<cplx> a;
  int32_t nnz() const { return ia.back() - 1; }
};

// Entries (row, col, value) in the order given; rows kept in that order.
inline csr from_entries(int32_t n, const std::vector<std::tuple<int32_t, int32_t, cplx>>& entries) {
  std::vector<std::vector<std::pair<int32_t, cplx>>> rows(static_cast<std::size_t>(n));
  for (const auto& [r, c, v] : entries) rows[static_cast<std::size_t>(r - 1)].push_back({c, v});
  csr m;
  m.n = n;
  m.ia.push_back(1);
  for (const auto& row : rows) {
    for (const auto& [c, v] : row) {
      m.ja.push_back(c);
      m.a.push_back(v);
    }
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
  return m;
}

// A deterministic value in [-1, 1) + i[-1, 1), different for every (r, c, seed).
inline cplx value_of(int32_t r, int32_t c, uint32_t seed) {
  uint64_t x = (static_cast<uint64_t>(r) * 1000003u + static_cast<uint64_t>(c)) * 2654435761u + seed * 97u + 1u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<double>(x >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  };
  return {next(), next()};
}

// The given structure with values: off-diagonal entries in [-1, 1)^2 and a
// diagonal that dominates its row, so that no pivoting is ever needed.
inline csr with_values(int32_t n, const std::vector<std::set<int32_t>>& pattern, uint32_t seed) {
  std::vector<std::tuple<int32_t, int32_t, cplx>> entries;
  for (int32_t r = 1; r <= n; ++r) {
    const auto& cols = pattern[static_cast<std::size_t>(r - 1)];
    for (int32_t c : cols) {
      cplx v = value_of(r, c, seed);
      if (c == r) v = {v.re + 2.0 * static_cast<double>(cols.size()), v.im};
      entries.emplace_back(r, c, v);
    }
  }
  return from_entries(n, entries);
}

// The assembled structure of an nx x ny mesh: the union over elements of the
// 144 pairs of their unknowns, rows sorted by column.
inline std::vector<std::set<int32_t>> mesh_pattern(int32_t nx, int32_t ny) {
  xnod_table xnod;
  mat_xnode(nx, ny, xnod);
  std::vector<std::set<int32_t>> rows(static_cast<std::size_t>(neq_of(nx, ny)));
  for (int32_t e = 1; e <= nx * ny; ++e)
    for (int32_t p = 1; p <= 12; ++p)
      for (int32_t q = 1; q <= 12; ++q) rows[static_cast<std::size_t>(xnod(e, p) - 1)].insert(xnod(e, q));
  return rows;
}

inline std::vector<std::set<int32_t>> full_pattern(int32_t n) {
  std::set<int32_t> all;
  for (int32_t c = 1; c <= n; ++c) all.insert(c);
  return std::vector<std::set<int32_t>>(static_cast<std::size_t>(n), all);
}

inline std::vector<int32_t> inverse(const std::vector<int32_t>& perm) {
  std::vector<int32_t> inv(perm.size());
  for (std::size_t k = 0; k < perm.size(); ++k)
    inv[static_cast<std::size_t>(perm[k] - 1)] = static_cast<int32_t>(k) + 1;
  return inv;
}

inline std::vector<int32_t> reversed(int32_t n) {
  std::vector<int32_t> p(static_cast<std::size_t>(n));
  for (int32_t k = 1; k <= n; ++k) p[static_cast<std::size_t>(k - 1)] = n + 1 - k;
  return p;
}

inline std::vector<int32_t> identity(int32_t n) {
  std::vector<int32_t> p(static_cast<std::size_t>(n));
  for (int32_t k = 1; k <= n; ++k) p[static_cast<std::size_t>(k - 1)] = k;
  return p;
}

inline std::vector<cplx> rhs_of(int32_t n, uint32_t seed) {
  std::vector<cplx> b(static_cast<std::size_t>(n));
  for (int32_t i = 1; i <= n; ++i) b[static_cast<std::size_t>(i - 1)] = value_of(i, 0, seed);
  return b;
}

// Dense Gaussian elimination with partial pivoting: the reference solution of
// A z = b, or of A^T z = b.
inline std::vector<cplx> dense_solve(const csr& m, std::vector<cplx> b, bool transpose = false) {
  const std::size_t n = static_cast<std::size_t>(m.n);
  std::vector<cplx> d(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (int32_t j = m.ia[i]; j < m.ia[i + 1]; ++j) {
      const std::size_t c = static_cast<std::size_t>(m.ja[static_cast<std::size_t>(j - 1)] - 1);
      cplx& slot = transpose ? d[c * n + i] : d[i * n + c];
      slot = slot + m.a[static_cast<std::size_t>(j - 1)];
    }
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (cabs(d[i * n + k]) > cabs(d[p * n + k])) p = i;
    for (std::size_t j = 0; j < n; ++j) std::swap(d[k * n + j], d[p * n + j]);
    std::swap(b[k], b[p]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const cplx f = div(d[i * n + k], d[k * n + k]);
      for (std::size_t j = k; j < n; ++j) d[i * n + j] = d[i * n + j] - f * d[k * n + j];
      b[i] = b[i] - f * b[k];
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    cplx s = b[k];
    for (std::size_t j = k + 1; j < n; ++j) s = s - d[k * n + j] * b[j];
    b[k] = div(s, d[k * n + k]);
  }
  return b;
}

inline double max_diff(const std::vector<cplx>& x, const std::vector<cplx>& y) {
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, cabs(x[i] - y[i]));
  return worst;
}

// ||A z - b|| / ||b|| in the 2-norm (A^T z - b with transpose).
inline double relative_residual(const csr& m, const std::vector<cplx>& z, const std::vector<cplx>& b,
                                bool transpose = false) {
  std::vector<cplx> res(b);
  for (int32_t i = 1; i <= m.n; ++i)
    for (int32_t j = m.ia[static_cast<std::size_t>(i - 1)]; j < m.ia[static_cast<std::size_t>(i)]; ++j) {
      const int32_t c = m.ja[static_cast<std::size_t>(j - 1)];
      const cplx v = m.a[static_cast<std::size_t>(j - 1)];
      if (transpose)
        res[static_cast<std::size_t>(c - 1)] =
            res[static_cast<std::size_t>(c - 1)] - v * z[static_cast<std::size_t>(i - 1)];
      else
        res[static_cast<std::size_t>(i - 1)] =
            res[static_cast<std::size_t>(i - 1)] - v * z[static_cast<std::size_t>(c - 1)];
    }
  double rr = 0.0, bb = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    rr += res[i].re * res[i].re + res[i].im * res[i].im;
    bb += b[i].re * b[i].re + b[i].im * b[i].im;
  }
  return std::sqrt(rr / bb);
}

}  // namespace cell::testing
