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
void zodrv(
    // in
    int32_t n,                   // unknowns
    // in/out: the matrix, row-compressed, reordered in place by paths 2 to 5
    std::span<int32_t> ia,       //   n + 1 row starts
    std::span<int32_t> ja,       //   column numbers
    std::span<cplx> a,           //   values
    // out
    std::span<int32_t> perm,     // out: the order, vertex eliminated k-th (paths 1, 2, 4)
    std::span<int32_t> iperm,    // out: its inverse (paths 1, 2, 4); in: the caller's (paths 3, 5)
    // workspace
    int32_t nsp,                 // integer words of isp
    std::span<int32_t> isp,      // scratch
    // in
    int32_t path,                // what to do (above)
    // out
    int32_t& flag                // out: 0, or the failure (driver_status.hpp)
);

}  // namespace cell
