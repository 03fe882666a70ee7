// The fluid pressure over the sample at one frequency: the map of |p| of every
// element and the map of the modulus of the gradient of Re p.
#pragma once
#include <cstdint>
#include <span>

#include "apps/common/out_file.hpp"
#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"

namespace cell::satcell {

// Visits the elements j outer, i inner. Each element's pressure p goes to
// pressure_map as "i j |p|" and its real part into pres. An interior element
// (2 <= i <= nx - 1, 2 <= j <= ny - 1) then has its left and lower neighbours
// in pres already: the backward differences of Re p over h give the gradient,
// written to gradient_map as "i-1 j-1 |grad Re p|", so that its lines are
// numbered from (1, 1). pres holds Re p of every element afterwards.
void write_pressure_maps(int32_t nx, int32_t ny, double h, const xnod_table& xnod, std::span<const cplx> z,
                         const element_fields& fields, field& pres, out_file& pressure_map, out_file& gradient_map);

}  // namespace cell::satcell
