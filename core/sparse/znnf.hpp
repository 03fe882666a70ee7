// Numeric LDU factorisation without pivoting of B(k, m) = A(r(k), c(m)) on the
// structure of the symbolic factorisation, with the solve of A z = b folded in.
// Arrays are 0-based C++ storage holding 1-based numbers.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"
#include "core/sparse/factor_options.hpp"

namespace cell {

// B = Lt Ut with Lt lower triangular (pivots on its diagonal) and Ut unit upper
// triangular. lval: Lt(k, lcol(j)); dinv(k) = 1 / Lt(k, k); uval: Ut(k, ucol(j)).
// rowacc (dense row accumulator) and wvec (n each) are scratch. lmax and umax
// are the capacities of lval and uval. z is written only on success.
// flag: 0, 4n + 1 (lval too small), 7n + 1 (uval too small), 8n + k (pivot k
// exactly 0 + 0i). One thread, the widest kernels.
void znnf(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
          std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<const int32_t> lrow, std::span<const int32_t> lcol, std::span<cplx> lval,
          int32_t lmax, std::span<cplx> dinv, std::span<const int32_t> urow, std::span<const int32_t> ucol,
          std::span<cplx> uval, int32_t umax, std::span<cplx> rowacc, std::span<cplx> wvec, int32_t& flag);

// The same with the threads and kernels of options: the same bits, flags and
// factors. With more than one thread the accumulators are the threads' own
// (memory beside the workspace); rowacc and the spare uval capacity are unused.
void znnf(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
          std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<const int32_t> lrow, std::span<const int32_t> lcol, std::span<cplx> lval,
          int32_t lmax, std::span<cplx> dinv, std::span<const int32_t> urow, std::span<const int32_t> ucol,
          std::span<cplx> uval, int32_t umax, std::span<cplx> rowacc, std::span<cplx> wvec, int32_t& flag,
          const factor_options& options);

}  // namespace cell
