// The global system of a two-material mesh of any size, in std::vector
// storage: for solver tests and benchmarks on meshes beyond the programs'
// capacities. Entries are the element routine's, summed per position in the
// element order of sist_global (i outer, j inner); the structure is that of
// sist_global (columns ascending within a row).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/arrays.hpp"
#include "core/fem/local_sys.hpp"
#include "core/fem/mat_xnode.hpp"
#include "core/fem/tests/insertion_assembly.hpp"

namespace cell::testing {

struct sized_system {
  int32_t nx = 0, ny = 0;
  std::vector<int32_t> ia, ja;  // 1-based row-compressed structure
  std::vector<cplx> a, rhs;
  int32_t n() const { return neq_of(nx, ny); }
  int32_t nnz() const { return ia.back() - 1; }
};

// Material 2 where material_two(i, j) holds. Needs nx <= max_elements: the
// numbering of element row j is that of row 1 shifted by whole node lines.
template <class Pattern>
sized_system assemble_sized(int32_t nx, int32_t ny, double omega, double h, test_kind kind, Pattern material_two) {
  sized_system s;
  s.nx = nx;
  s.ny = ny;
  const int32_t n = s.n();
  const auto first_row = std::make_unique<xnod_table>();
  mat_xnode(nx, 1, *first_row);
  const auto unknown = [&](int32_t i, int32_t j, int32_t k) {
    return (*first_row)(i, k) + (j - 1) * (4 * nx + 3);
  };

  // Structure: the sorted, distinct unknowns of the elements at each unknown.
  std::vector<std::vector<int32_t>> cols(static_cast<std::size_t>(n));
  for (int32_t i = 1; i <= nx; ++i)
    for (int32_t j = 1; j <= ny; ++j)
      for (int32_t p = 1; p <= 12; ++p)
        for (int32_t q = 1; q <= 12; ++q) cols[static_cast<std::size_t>(unknown(i, j, p) - 1)].push_back(unknown(i, j, q));
  s.ia.assign(1, 1);
  for (auto& row : cols) {
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    s.ja.insert(s.ja.end(), row.begin(), row.end());
    s.ia.push_back(static_cast<int32_t>(s.ja.size()) + 1);
    std::vector<int32_t>().swap(row);
  }
  s.a.assign(s.ja.size(), cplx{});
  s.rhs.assign(static_cast<std::size_t>(n), cplx{});

  elem_matrix A;
  elem_load F;
  for (int32_t i = 1; i <= nx; ++i) {
    for (int32_t j = 1; j <= ny; ++j) {
      rock_coefficients c = two_material_coefficients(material_two(i, j));
      local_sys(i, j, nx, ny, omega, h, c.rob, c.rof, c.g, c.b, c.lambda, c.d, c.mum, c.kav, A, F, kind);
      for (int32_t p = 1; p <= 12; ++p) {
        const int32_t row = unknown(i, j, p);
        const auto beg = s.ja.begin() + (s.ia[static_cast<std::size_t>(row - 1)] - 1);
        const auto end = s.ja.begin() + (s.ia[static_cast<std::size_t>(row)] - 1);
        for (int32_t q = 1; q <= 12; ++q) {
          const auto at = static_cast<std::size_t>(std::lower_bound(beg, end, unknown(i, j, q)) - s.ja.begin());
          s.a[at] = s.a[at] + A(p, q);
        }
        cplx& b = s.rhs[static_cast<std::size_t>(row - 1)];
        b = b + F(p);
      }
    }
  }
  return s;
}

}  // namespace cell::testing
