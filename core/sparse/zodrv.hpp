// Ordering driver: minimum-degree permutation of a row-compressed matrix and,
// on request, its symmetric reordering in place. Arrays are 0-based C++
// storage holding 1-based numbers (entry k of the text is element [k - 1]).
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"

namespace cell {

// path 1: order; 2: order and reorder; 3: reorder with the caller's iperm;
// 4 and 5: as 2 and 3 with each row's diagonal entry first.
// isp: the first nsp integer words of the workspace.
void zodrv(int32_t n, std::span<int32_t> ia, std::span<int32_t> ja, std::span<cplx> a, std::span<int32_t> perm,
           std::span<int32_t> iperm, int32_t nsp, std::span<int32_t> isp, int32_t path, int32_t& flag);

}  // namespace cell
