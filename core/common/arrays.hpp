// The shared per-material, per-element and numbering arrays. Indices are 1-based, as everywhere in the
// suite: material k, element (i, j), local unknown k, global unknown r.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/common/capacities.hpp"
#include "core/common/cplx.hpp"

namespace cell {

// One value per material, indexed by the material number 1 .. max_materials.
template <class T>
struct per_material {
  std::array<T, max_materials> v{};
  T& operator()(int32_t k) { return v[static_cast<std::size_t>(k - 1)]; }
  const T& operator()(int32_t k) const { return v[static_cast<std::size_t>(k - 1)]; }
};

// One value per element (i, j), stored at i + side (j - 1) like the material
// map. Built at the capacity of the default mesh limit (75 x 75); sized_to
// gives the table of an nx x ny mesh, so that memory follows the run's mesh.
template <class T>
struct element_table {
  std::vector<T> v = std::vector<T>(static_cast<std::size_t>(max_elements));
  int32_t side = max_side;  // row stride: elements along x the storage holds

  // Storage for exactly nx x ny elements (values reset to T{}).
  void sized_to(int32_t nx, int32_t ny) {
    side = nx;
    v.assign(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), T{});
  }
  std::size_t at(int32_t i, int32_t j) const {
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(side) * static_cast<std::size_t>(j - 1);
  }
  T& operator()(int32_t i, int32_t j) { return v[at(i, j)]; }
  const T& operator()(int32_t i, int32_t j) const { return v[at(i, j)]; }
};

using material_map = element_table<int32_t>;
using field = element_table<double>;

// The eight per-element coefficient fields the element routine reads.
struct element_fields {
  void sized_to(int32_t nx, int32_t ny) {
    for (field* f : {&rob_g, &rof_g, &g_g, &b_g, &lambda_g, &d_g, &mum_g, &kav_g}) f->sized_to(nx, ny);
  }
  field rob_g;     // bulk density, kg/m^3
  field rof_g;     // fluid density, kg/m^3
  field g_g;       // inertial coupling density, kg/m^3
  field b_g;       // viscosity over permeability, Pa s/m^2
  field lambda_g;  // undrained Lame parameter, Pa
  field d_g;       // alpha M, Pa
  field mum_g;     // frame shear modulus, Pa
  field kav_g;     // Biot modulus M, Pa
};

// xnod(e, k): global number of local unknown k (1 .. 12) of element e.
// Built for the 75 x 75 mesh; sized_to gives the table of nelem elements.
struct xnod_table {
  std::vector<int32_t> v = std::vector<int32_t>(static_cast<std::size_t>(max_elements) * 12);
  void sized_to(int32_t nelem) { v.assign(static_cast<std::size_t>(nelem) * 12, 0); }
  int32_t& operator()(int32_t e, int32_t k) { return v[static_cast<std::size_t>(e - 1) * 12 + static_cast<std::size_t>(k - 1)]; }
  int32_t operator()(int32_t e, int32_t k) const {
    return v[static_cast<std::size_t>(e - 1) * 12 + static_cast<std::size_t>(k - 1)];
  }
};

// Number of unknowns of an nx x ny mesh.
constexpr int32_t neq_of(int32_t nx, int32_t ny) { return 4 * nx * ny + 3 * nx + 3 * ny + 2; }

}  // namespace cell
