// Volume averages of strain and total stress from the finite-element fields.
// For bilinear u the mean of each displacement gradient over a square element
// is the difference of the edge means of the displacement over h, and div w
// of the lowest-order Raviart-Thomas field is constant: the element averages
// below are exact, not quadratures.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"
#include "core/common/voigt.hpp"

namespace cell {

// Mean strain (exx, eyy, 2 exy) and mean total stress (sxx, syy, sxy) of
// element (i, j). The total stress is lambda_u div u I + 2 mu eps + alpha M
// div w I (lambda_u the undrained Lame parameter): the frame stress minus
// alpha times the fluid pressure p = -(alpha M div u + M div w).
voigt_state element_average(int32_t i, int32_t j, int32_t nx, double h, const xnod_table& xnod,
                            std::span<const cplx> z, const element_fields& f);

// Mean over the sample of the element averages (all elements have the same
// area), i outer, j inner, each term divided by the element count before it is added.
voigt_state sample_average(int32_t nx, int32_t ny, double h, const xnod_table& xnod, std::span<const cplx> z,
                           const element_fields& f);

}  // namespace cell
