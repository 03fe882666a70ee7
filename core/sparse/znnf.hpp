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
void znnf(
    // in
    int32_t n,                        // unknowns
    std::span<const int32_t> r,       // row permutation
    std::span<const int32_t> c,       // column permutation
    std::span<const int32_t> ic,      // its inverse
    std::span<const int32_t> ia,      // the matrix, row-compressed: row starts,
    std::span<const int32_t> ja,      //   column numbers,
    std::span<const cplx> a,          //   values
    // out
    std::span<cplx> z,                // out: the solution (on success only)
    // in
    std::span<const cplx> rhs,        // right-hand side
    std::span<const int32_t> lrow,    // L's structure (znsf): row starts,
    std::span<const int32_t> lcol,    //   columns
    // out
    std::span<cplx> lval,             // out: Lt(k, lcol(j))
    int32_t lmax,                     // in: capacity of lval
    std::span<cplx> dinv,             // out: 1 / Lt(k, k)
    // in
    std::span<const int32_t> urow,    // U's structure (znsf): row starts,
    std::span<const int32_t> ucol,    //   columns
    // out
    std::span<cplx> uval,             // out: Ut(k, ucol(j))
    int32_t umax,                     // in: capacity of uval
    // workspace
    std::span<cplx> rowacc,           // dense row accumulator
    std::span<cplx> wvec,             // n words
    // out
    int32_t& flag                     // out: 0 or the failure (above)
);

// The same with the threads and kernels of options: the same bits, flags and
// factors. With more than one thread the accumulators are the threads' own
// (memory beside the workspace); rowacc and the spare uval capacity are unused.
void znnf(
    // in
    int32_t n,                        // unknowns
    std::span<const int32_t> r,       // row permutation
    std::span<const int32_t> c,       // column permutation
    std::span<const int32_t> ic,      // its inverse
    std::span<const int32_t> ia,      // the matrix, row-compressed: row starts,
    std::span<const int32_t> ja,      //   column numbers,
    std::span<const cplx> a,          //   values
    // out
    std::span<cplx> z,                // out: the solution (on success only)
    // in
    std::span<const cplx> rhs,        // right-hand side
    std::span<const int32_t> lrow,    // L's structure (znsf): row starts,
    std::span<const int32_t> lcol,    //   columns
    // out
    std::span<cplx> lval,             // out: Lt(k, lcol(j))
    int32_t lmax,                     // in: capacity of lval
    std::span<cplx> dinv,             // out: 1 / Lt(k, k)
    // in
    std::span<const int32_t> urow,    // U's structure (znsf): row starts,
    std::span<const int32_t> ucol,    //   columns
    // out
    std::span<cplx> uval,             // out: Ut(k, ucol(j))
    int32_t umax,                     // in: capacity of uval
    // workspace
    std::span<cplx> rowacc,           // dense row accumulator (one thread)
    std::span<cplx> wvec,             // n words
    // out
    int32_t& flag,                    // out: 0 or the failure (above)
    // in
    const factor_options& options     // threads and kernel width
);

}  // namespace cell
