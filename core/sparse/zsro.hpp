// Symmetric reordering of a row-compressed matrix in place: every entry moves
// to the row, of its two indices, that comes first in the new order, with the
// other index as its column. Numbers stay unpermuted; only positions and ia
// change. Arrays are 0-based C++ storage holding 1-based numbers.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"

namespace cell {

// row_end (n words) and dest (nnz words) are scratch. Within a new row the
// entries keep the order of their old positions; with diag_first the row's
// (single) diagonal entry comes first.
void zsro(
    // in
    int32_t n,                        // unknowns
    std::span<const int32_t> iperm,   // new position of each given row and column
    // in/out: the matrix, row-compressed, reordered in place
    std::span<int32_t> ia,            //   n + 1 row starts
    std::span<int32_t> ja,            //   column numbers
    std::span<cplx> a,                //   values
    // workspace
    std::span<int32_t> row_end,       // n words
    std::span<int32_t> dest,          // nnz words
    // in
    bool diag_first                   // each new row's diagonal entry first
);

}  // namespace cell
