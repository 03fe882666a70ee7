// Solves B X = R with the factors of supernodal_ldlt: the forward pass with
// L, the diagonal D, the backward pass with L^T (no conjugation), for one or
// several right-hand sides. Supernodes are the outer loop and right-hand
// sides the inner one, so each right-hand side gets the same operations in
// the same order as when solved alone.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"
#include "core/sparse/supernodal_analysis.hpp"

namespace cell {

// x: nrhs columns of m entries (column-major, in B's numbering), overwritten
// by the solutions. y (m nrhs) is scratch: the columns in elimination order.
//   forward:  y(rows(t)) -= L(t, j) y(j), column j ascending, t ascending;
//   diagonal: y(j) = y(j) / d_j (Smith's quotient);
//   backward: y(j) -= L(t, j) y(rows(t)), j descending, t ascending.
void supernodal_solve(const supernodal_structure& s,
                      std::span<const cplx> values,
                      int32_t nrhs,
                      std::span<cplx> x,
                      std::span<cplx> y);

}  // namespace cell
