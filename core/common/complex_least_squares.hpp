// Least squares for a small dense complex system: minimises |A x - b| by
// Householder reflections (no normal equations, so the conditioning of A is
// not squared). Sizes are small (a handful of unknowns); nothing is allocated
// beyond the caller's arrays.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"

namespace cell {

// A is m x n row-major (a[r * n + c]), m >= n; a and b are overwritten.
// On return x (n values) holds the solution and residual the Euclidean norm
// |A x - b| of the original system. Returns 0, or k + 1 when column k is
// linearly dependent on the earlier ones (x is then left unset).
int32_t complex_least_squares(int32_t m, int32_t n, std::span<cplx> a, std::span<cplx> b, std::span<cplx> x,
                              double& residual);

}  // namespace cell
