// Element matrix and load vector of one square poroelastic element, with the
// boundary conditions of the harmonic test built in.
#pragma once
#include <array>
#include <cstdint>

#include "core/common/cplx.hpp"

namespace cell {

// Which harmonic test the boundary conditions and loads belong to.
enum class test_kind {
  shear,          // bottom clamped, unit shear traction on top, left and right
  compressional,  // rollers on the sides and bottom, unit compression on top
  horizontal_compression,  // rollers on the bottom, top and left, unit compression on the right
};

// A(r, c), r, c = 1 .. 12, in the local unknown order of an element.
struct elem_matrix {
  std::array<cplx, 144> v{};
  cplx& operator()(int32_t r, int32_t c) { return v[static_cast<std::size_t>((r - 1) * 12 + (c - 1))]; }
  cplx operator()(int32_t r, int32_t c) const { return v[static_cast<std::size_t>((r - 1) * 12 + (c - 1))]; }
};

// F(k), k = 1 .. 12.
struct elem_load {
  std::array<cplx, 12> v{};
  cplx& operator()(int32_t k) { return v[static_cast<std::size_t>(k - 1)]; }
  cplx operator()(int32_t k) const { return v[static_cast<std::size_t>(k - 1)]; }
};

// Forms A and F of element (i, j). Writes 0 into rob, rof and g first: the
// inertial terms vanish and the problem solved is quasi-static.
void local_sys(int32_t i, int32_t j, int32_t nx, int32_t ny, double omega, double h, double& rob, double& rof,
               double& g, double b, double lambda, double d, double mum, double kav, elem_matrix& A, elem_load& F,
               test_kind kind);

}  // namespace cell
