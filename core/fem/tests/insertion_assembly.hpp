// The assembly done one entry at a time through contribucion_yale, as the
// structure is discovered: the reference that sist_global must reproduce bit
// for bit, and the slow side of the assembly benchmark. Also the heap-held
// arrays of one mesh, sized like the programs' arrays.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/common/arrays.hpp"
#include "core/common/capacities.hpp"
#include "core/fem/local_sys.hpp"
#include "core/fem/mat_xnode.hpp"
#include "core/fem/sist_global.hpp"

namespace cell::testing {

inline void sist_global_by_insertion(double omega, int32_t nx, int32_t ny, double h, const xnod_table& xnod,
                                     element_fields& fields, std::span<cplx> avec, std::span<int32_t> ia,
                                     std::span<int32_t> ja, std::span<cplx> ind_g, test_kind kind) {
  const int32_t n = neq_of(nx, ny);
  for (int32_t k = 0; k < n; ++k) ind_g[static_cast<std::size_t>(k)] = cplx{0.0, 0.0};
  for (int32_t k = 0; k < 50 * n; ++k) {
    avec[static_cast<std::size_t>(k)] = cplx{0.0, 0.0};
    ja[static_cast<std::size_t>(k)] = 0;
  }
  for (int32_t k = 0; k <= n; ++k) ia[static_cast<std::size_t>(k)] = 1;
  elem_matrix A;
  elem_load F;
  for (int32_t i = 1; i <= nx; ++i) {
    for (int32_t j = 1; j <= ny; ++j) {
      local_sys(i, j, nx, ny, omega, h, fields.rob_g(i, j), fields.rof_g(i, j), fields.g_g(i, j), fields.b_g(i, j),
                fields.lambda_g(i, j), fields.d_g(i, j), fields.mum_g(i, j), fields.kav_g(i, j), A, F, kind);
      const int32_t e = i + (j - 1) * nx;
      for (int32_t r = 1; r <= 12; ++r)
        for (int32_t c = 1; c <= 12; ++c) contribucion_yale(xnod(e, c), xnod(e, r), A(r, c), n, ia, ja, avec);
      for (int32_t r = 1; r <= 12; ++r) {
        cplx& rhs = ind_g[static_cast<std::size_t>(xnod(e, r) - 1)];
        rhs = rhs + F(r);
      }
    }
  }
}

// Everything one assembly reads and writes, at the programs' capacities.
struct assembly_arrays {
  int32_t nx = 0, ny = 0;
  std::unique_ptr<xnod_table> xnod = std::make_unique<xnod_table>();
  std::unique_ptr<element_fields> fields = std::make_unique<element_fields>();
  std::vector<cplx> avec = std::vector<cplx>(max_entries);
  std::vector<int32_t> ja = std::vector<int32_t>(max_entries);
  std::vector<int32_t> ia = std::vector<int32_t>(max_neq + 1);
  std::vector<cplx> ind_g = std::vector<cplx>(max_neq);

  int32_t n() const { return neq_of(nx, ny); }
  int32_t nnz() const { return ia[static_cast<std::size_t>(n())] - 1; }
};

// The element coefficients of the two test materials: material 2 when two.
struct rock_coefficients {
  double rob, rof, g, b, lambda, d, mum, kav;
};
inline rock_coefficients two_material_coefficients(bool two) {
  return {two ? 2650.0 : 2200.0,
          1040.0,
          two ? 9.1e3 : 5.3e3,
          two ? 1.0e-3 / 3.0e-15 : 1.0e-3 / 7.0e-13,
          two ? 2.31e10 : 7.7e9,
          two ? 1.07e10 : 3.3e9,
          two ? 1.73e10 : 4.1e9,
          two ? 1.19e10 : 4.9e9};
}

// An nx x ny mesh whose elements take one of two materials: material 2 where
// material_two(i, j) holds. Coefficients are in Pa and Pa s/m^2, at a scale
// where the sums of contributions round.
template <class Pattern>
void two_material_mesh(assembly_arrays& s, int32_t nx, int32_t ny, Pattern material_two) {
  s.nx = nx;
  s.ny = ny;
  mat_xnode(nx, ny, *s.xnod);
  element_fields& f = *s.fields;
  for (int32_t i = 1; i <= nx; ++i) {
    for (int32_t j = 1; j <= ny; ++j) {
      const rock_coefficients c = two_material_coefficients(material_two(i, j));
      f.rob_g(i, j) = c.rob;
      f.rof_g(i, j) = c.rof;
      f.g_g(i, j) = c.g;
      f.b_g(i, j) = c.b;
      f.lambda_g(i, j) = c.lambda;
      f.d_g(i, j) = c.d;
      f.mum_g(i, j) = c.mum;
      f.kav_g(i, j) = c.kav;
    }
  }
}

inline void sist_global(assembly_arrays& s, double omega, double h, test_kind kind) {
  cell::sist_global(omega, s.nx, s.ny, h, *s.xnod, *s.fields, s.avec, s.ia, s.ja, s.ind_g, kind);
}

inline void sist_global_by_insertion(assembly_arrays& s, double omega, double h, test_kind kind) {
  sist_global_by_insertion(omega, s.nx, s.ny, h, *s.xnod, *s.fields, s.avec, s.ia, s.ja, s.ind_g, kind);
}

}  // namespace cell::testing
