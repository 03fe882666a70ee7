// Factor-and-solve driver: symbolic factorisation, numeric LDU factorisation
// without pivoting and the triangular solves, all inside one workspace.
// Arrays are 0-based C++ storage holding 1-based numbers.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"
#include "core/sparse/factor_options.hpp"
#include "core/sparse/workspace.hpp"

namespace cell {

// path 1: symbolic + numeric + solve; 2: numeric + solve on a stored structure;
// 3: solve A z = b with stored factors; 4: solve A^T z = b; 5: symbolic only.
// flag is not cleared on entry; esp receives the spare complex words.
// nsp is the part of wsp the driver divides (at most wsp.nsp()); paths 2 to 4
// need the nsp of the call that stored the structure or the factors.
void zndrv(
    // in
    int32_t n,                      // unknowns
    std::span<const int32_t> r,     // row permutation: new row k is given row r(k)
    std::span<const int32_t> c,     // column permutation: new column m is given column c(m)
    std::span<const int32_t> ic,    // its inverse: ic(c(m)) = m
    std::span<const int32_t> ia,    // the matrix, row-compressed: n + 1 row starts,
    std::span<const int32_t> ja,    //   column numbers,
    std::span<const cplx> a,        //   values
    std::span<const cplx> rhs,      // right-hand side (paths 1 to 4)
    // out
    std::span<cplx> z,              // out: the solution (paths 1 to 4)
    // workspace
    int32_t nsp,                    // complex words of wsp the driver divides
    workspace& wsp,                 // in/out: the structure and factors, kept between calls
    int32_t& esp,                   // out: the spare complex words
    // in
    int32_t path,                   // what to do (above)
    // out
    int32_t& flag                   // out: 0, or the failure (driver_status.hpp); not cleared on entry
);

// The same with the numeric factorisation (paths 1 and 2) run as options say:
// the same bits, flags and workspace contents at every thread count.
void zndrv(
    // in
    int32_t n,                      // unknowns
    std::span<const int32_t> r,     // row permutation: new row k is given row r(k)
    std::span<const int32_t> c,     // column permutation: new column m is given column c(m)
    std::span<const int32_t> ic,    // its inverse: ic(c(m)) = m
    std::span<const int32_t> ia,    // the matrix, row-compressed: n + 1 row starts,
    std::span<const int32_t> ja,    //   column numbers,
    std::span<const cplx> a,        //   values
    std::span<const cplx> rhs,      // right-hand side (paths 1 to 4)
    // out
    std::span<cplx> z,              // out: the solution (paths 1 to 4)
    // workspace
    int32_t nsp,                    // complex words of wsp the driver divides
    workspace& wsp,                 // in/out: the structure and factors, kept between calls
    int32_t& esp,                   // out: the spare complex words
    // in
    int32_t path,                   // what to do (above)
    // out
    int32_t& flag,                  // out: 0, or the failure (driver_status.hpp); not cleared on entry
    // in
    const factor_options& options   // threads and kernel width of the numeric factorisation
);

}  // namespace cell
