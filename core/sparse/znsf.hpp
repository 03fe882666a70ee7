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
void znsf(int32_t n, std::span<const int32_t> r, std::span<const int32_t> ic, std::span<const int32_t> ia,
          std::span<const int32_t> ja, std::span<int32_t> lrow, std::span<int32_t> lcol, int32_t lcol_max,
          std::span<int32_t> urow, std::span<int32_t> ucol, int32_t ucol_max, std::span<int32_t> mlist,
          std::span<int32_t> uend, int32_t& flag);

}  // namespace cell
