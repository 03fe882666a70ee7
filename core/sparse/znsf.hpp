// Symbolic factorisation: the positions of the strictly lower factor L and the
// strictly upper factor U of the permuted matrix B(k, m) = A(r(k), c(m)),
// row by row, by merging pruned U rows into a sorted linked list.
// Arrays are 0-based C++ storage holding 1-based numbers.
#pragma once
#include <cstdint>
#include <span>

namespace cell {

// r: new row k is given row r(k); ic(j): new position of given column j.
// lrow, urow: n + 1 row pointers; lcol, ucol: column indices (new numbering,
// ascending per row) with capacities lcol_max and ucol_max. The diagonal is
// kept in neither. mlist (n + 1 words) and uend (n words) are scratch.
// flag: 0, or n + r(k) (empty row), 2n + r(k) (repeated column), 3n + k (lcol
// full), 5n + k (no pivot position), 6n + k (ucol full).
void znsf(
    // in
    int32_t n,                      // unknowns
    std::span<const int32_t> r,     // row permutation
    std::span<const int32_t> ic,    // inverse column permutation
    std::span<const int32_t> ia,    // the pattern, row-compressed: row starts,
    std::span<const int32_t> ja,    //   column numbers
    // out
    std::span<int32_t> lrow,        // out: L's n + 1 row pointers
    std::span<int32_t> lcol,        // out: L's columns
    int32_t lcol_max,               // in: capacity of lcol
    std::span<int32_t> urow,        // out: U's n + 1 row pointers
    std::span<int32_t> ucol,        // out: U's columns
    int32_t ucol_max,               // in: capacity of ucol
    // workspace
    std::span<int32_t> mlist,       // n + 1 words
    std::span<int32_t> uend,        // n words
    // out
    int32_t& flag                   // out: 0 or the failure (above)
);

}  // namespace cell
