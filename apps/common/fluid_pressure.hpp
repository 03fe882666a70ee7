// Fluid pressure of an element from the solution: p = -(alpha M div u + M div w),
// with div u at the element centre from the corner displacements and div w,
// constant on the element, from its four edge unknowns.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"

namespace cell {

cplx fluid_pressure(int32_t i, int32_t j, int32_t nx, double h, const xnod_table& xnod, std::span<const cplx> z,
                    const element_fields& f);

}  // namespace cell
