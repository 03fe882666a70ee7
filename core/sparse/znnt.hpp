// Solve of the plain transpose A^T z = b (no conjugation) with the factors
// stored by znnf. Arrays are 0-based C++ storage holding 1-based numbers.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"

namespace cell {

// B^T = Ut^T Lt^T: a forward pass by columns of Ut, then a backward pass by
// columns of Lt. wvec (n) is scratch.
void znnt(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> lrow,
          std::span<const int32_t> lcol, std::span<const cplx> lval, std::span<const cplx> dinv,
          std::span<const int32_t> urow, std::span<const int32_t> ucol, std::span<const cplx> uval, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<cplx> wvec);

}  // namespace cell
