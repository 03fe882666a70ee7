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
  free_element,   // nothing fixed, nothing loaded: the cell tests (cell_system.hpp) add their own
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
void local_sys(
    // input: the element and the mesh
    int32_t i,      // element column, 1 .. nx
    int32_t j,      // element row, 1 .. ny (1 at the bottom)
    int32_t nx,     // elements along x
    int32_t ny,     // elements along y
    double omega,   // angular frequency, rad/s
    double h,       // element side, m
    // input and output: the inertial densities, set to 0 here
    double& rob,    // bulk density, kg/m^3
    double& rof,    // fluid density, kg/m^3
    double& g,      // inertial coupling density, kg/m^3
    // input: the element's coefficients
    double b,       // viscosity over permeability, Pa s/m^2
    double lambda,  // undrained Lame parameter, Pa
    double d,       // alpha M, Pa
    double mum,     // frame shear modulus, Pa
    double kav,     // Biot modulus M, Pa
    // output
    elem_matrix& A,  // element matrix, boundary conditions built in
    elem_load& F,    // element loads
    // input: which test's boundary conditions and loads
    test_kind kind);

}  // namespace cell
