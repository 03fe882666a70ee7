// Solve of A z = b with the factors stored by znnf (a new right-hand side).
// Arrays are 0-based C++ storage holding 1-based numbers.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"

namespace cell {

// Forms the sums in the order znnf does, so with the same rhs the same z comes
// out bit for bit. wvec (n) is scratch.
void znns(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> lrow,
          std::span<const int32_t> lcol, std::span<const cplx> lval, std::span<const cplx> dinv,
          std::span<const int32_t> urow, std::span<const int32_t> ucol, std::span<const cplx> uval, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<cplx> wvec);

}  // namespace cell
