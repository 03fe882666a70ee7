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
void zndrv(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
           std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<const cplx> rhs,
           std::span<cplx> z, int32_t nsp, workspace& wsp, int32_t& esp, int32_t path, int32_t& flag);

// The same with the numeric factorisation (paths 1 and 2) run as options say:
// the same bits, flags and workspace contents at every thread count.
void zndrv(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
           std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<const cplx> rhs,
           std::span<cplx> z, int32_t nsp, workspace& wsp, int32_t& esp, int32_t path, int32_t& flag,
           const factor_options& options);

}  // namespace cell
