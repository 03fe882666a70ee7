// The cell tests' system: u = E x + u', with E a prescribed mean strain and
// u' the fluctuation the numbering of cell_numbering.hpp allows. The matrix
// is that of the unconstrained elements on the cell's numbering, the same
// for every E; the mean strain enters only the right-hand sides, as minus the
// element matrices times the affine field's nodal values (w has no affine
// part: there is no mean pressure gradient). Row-compressed, 1-based numbers
// in 0-based storage, as sist_global writes its systems.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"
#include "core/fem/cell_numbering.hpp"

namespace cell {

// A mean strain (exx, eyy, 2 exy).
using mean_strain = std::array<double, 3>;

// The three unit mean strains, in the order of anisocell's traction tests
// (vertical compression, horizontal compression, shear): eyy, exx, 2 exy.
inline constexpr std::array<mean_strain, 3> unit_strains = {{{0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}}};

// The pattern of a numbering's matrix. A fixed unknown's row and column
// hold only the diagonal, which keeps its ordinary value (the right-hand
// sides are zero there, so the fluctuation is zero there).
struct cell_pattern {
  int32_t n = 0;
  std::vector<int32_t> ia, ja;  // n + 1 row pointers, columns ascending within a row
  std::vector<int32_t> slot;    // 144 per element, r outer: position in the values, or -1 (dropped)
  int32_t nnz() const { return ia.empty() ? 0 : ia.back() - 1; }
};

void cell_pattern_of(int32_t nx, int32_t ny, const cell_numbering& num, cell_pattern& p);

// The matrix values (p.nnz()) and, for each mean strain of `strains`, its
// right-hand side (n entries each, one after the other) at angular frequency
// omega. Zeroes rob_g, rof_g and g_g (the quasi-static element routine).
void cell_system(double omega, int32_t nx, int32_t ny, double h, const cell_numbering& num, const cell_pattern& p,
                 element_fields& fields, std::span<const mean_strain> strains, std::span<cplx> a,
                 std::span<cplx> rhs);

// The whole field in mat_xnode's numbering (xnod, neq_of(nx, ny) entries):
// the affine field of e plus the fluctuation z of the cell's numbering.
void full_field(int32_t nx, int32_t ny, double h, const cell_numbering& num, const xnod_table& xnod,
                const mean_strain& e, std::span<const cplx> z, std::span<cplx> full);

}  // namespace cell
