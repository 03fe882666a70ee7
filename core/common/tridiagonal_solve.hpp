// Complex tridiagonal systems by Gaussian elimination with partial pivoting
// (rows interchanged where the subdiagonal entry is the larger), the way
// LAPACK's gtsv does: stable for any non-singular tridiagonal matrix, not only
// for diagonally dominant ones.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"

namespace cell {

// Solves A x = b in place for the n x n tridiagonal A.
// Input:
//   lower  n - 1 subdiagonal entries, lower[i] = A(i + 1, i)   (overwritten)
//   diag   n diagonal entries                                  (overwritten)
//   upper  n - 1 superdiagonal entries, upper[i] = A(i, i + 1) (overwritten)
//   b      the right-hand side                                 (overwritten)
// Workspace:
//   upper2 n - 2 entries (the second superdiagonal that interchanges create)
// Output:
//   b      the solution x
// Returns 0, or k >= 1 when the k-th pivot is exactly zero (b is then not a
// solution). Pivots are chosen by |re| + |im|, so the same inputs give the
// same bits everywhere.
int32_t tridiagonal_solve(std::span<cplx> lower, std::span<cplx> diag, std::span<cplx> upper, std::span<cplx> b,
                          std::span<cplx> upper2);

}  // namespace cell
