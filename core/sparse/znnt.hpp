// Solve of the plain transpose A^T z = b (no conjugation) with the factors
// stored by znnf. Arrays are 0-based C++ storage holding 1-based numbers.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"

namespace cell {

// B^T = Ut^T Lt^T: a forward pass by columns of Ut, then a backward pass by
// columns of Lt. wvec (n) is scratch.
void znnt(
    // in
    int32_t n,                        // unknowns
    std::span<const int32_t> r,       // row permutation
    std::span<const int32_t> c,       // column permutation
    std::span<const int32_t> lrow,    // the factors (znnf): L's row starts,
    std::span<const int32_t> lcol,    //   columns,
    std::span<const cplx> lval,       //   values,
    std::span<const cplx> dinv,       //   reciprocal pivots,
    std::span<const int32_t> urow,    //   U's row starts,
    std::span<const int32_t> ucol,    //   columns,
    std::span<const cplx> uval,       //   values
    // out
    std::span<cplx> z,                // out: the solution
    // in
    std::span<const cplx> rhs,        // right-hand side
    // workspace
    std::span<cplx> wvec              // n words
);

}  // namespace cell
