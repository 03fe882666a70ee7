#include "core/common/tridiagonal_solve.hpp"

#include <cmath>
#include <utility>

namespace cell {

namespace {
double size_of(cplx a) { return std::fabs(a.re) + std::fabs(a.im); }
}  // namespace

int32_t tridiagonal_solve(std::span<cplx> lower, std::span<cplx> diag, std::span<cplx> upper, std::span<cplx> b,
                          std::span<cplx> upper2) {
  const std::size_t n = diag.size();
  if (n == 0) return 0;
  // Elimination: after step i, row i holds diag[i], upper[i] and (when rows
  // were interchanged) upper2[i]; rows below i have a zero in column i.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (size_of(diag[i]) >= size_of(lower[i])) {
      if (size_of(diag[i]) == 0.0) return static_cast<int32_t>(i + 1);
      const cplx m = div(lower[i], diag[i]);
      diag[i + 1] = diag[i + 1] - m * upper[i];
      b[i + 1] = b[i + 1] - m * b[i];
      if (i + 2 < n) upper2[i] = {};
    } else {
      // Row i + 1 becomes the pivot row: its entries are lower[i], diag[i + 1]
      // and upper[i + 1] in columns i, i + 1, i + 2.
      const cplx m = div(diag[i], lower[i]);
      diag[i] = lower[i];
      const cplx below = diag[i + 1];
      diag[i + 1] = upper[i] - m * below;
      if (i + 2 < n) {
        upper2[i] = upper[i + 1];
        upper[i + 1] = -(m * upper2[i]);
      }
      upper[i] = below;
      std::swap(b[i], b[i + 1]);
      b[i + 1] = b[i + 1] - m * b[i];
    }
  }
  if (size_of(diag[n - 1]) == 0.0) return static_cast<int32_t>(n);
  // Back substitution over the two superdiagonals.
  b[n - 1] = div(b[n - 1], diag[n - 1]);
  if (n >= 2) b[n - 2] = div(b[n - 2] - upper[n - 2] * b[n - 1], diag[n - 2]);
  for (std::size_t r = n - 2; r-- > 0;) b[r] = div(b[r] - upper[r] * b[r + 1] - upper2[r] * b[r + 2], diag[r]);
  return 0;
}

}  // namespace cell
