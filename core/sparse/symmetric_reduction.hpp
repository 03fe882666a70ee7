// The assembled system of a harmonic test and its complex-symmetric form.
//
// The element routine builds the boundary conditions into its matrix: a fixed
// local unknown keeps only its diagonal in its own row, and its column is
// cleared only below that row, so above it the column keeps the unconstrained
// coupling. Summed over the elements, a fixed unknown's row holds its diagonal
// and stored zeros, while its column holds nonzero couplings in the free rows
// whose local number is below it: the assembled matrix is not symmetric. Its
// free rows and columns form a block that is (the element block among free
// unknowns is symmetric, and each position and its mirror receive the same
// contributions in the same element order), so eliminating the fixed
// unknowns (x_f = b_f / a_ff, and their columns moved to the right-hand side)
// leaves a complex-symmetric system B = B^T (not Hermitian).
//
// Fixed unknowns are found once, from one assembled matrix: the rows whose
// stored off-diagonal values are all exactly zero. load_free_block then
// checks, at every frequency, that those rows are still so and that the free
// block is symmetric bit for bit.
//
// The assembled system comes as sist_global writes it: ia (n + 1), ja, a in
// 0-based storage holding 1-based numbers, columns strictly ascending within
// a row, the diagonal stored. Everything this file produces is 0-based.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/cplx.hpp"
#include "core/sparse/ldlt_status.hpp"
#include "core/sparse/thread_team.hpp"

namespace cell {

struct symmetric_reduction {
  int32_t n = 0;  // assembled unknowns
  int32_t m = 0;  // free unknowns
  std::vector<int32_t> free_unknown;  // m: assembled unknown of free unknown k, ascending
  std::vector<int32_t> free_index;    // n: free number of an assembled unknown, -1 when fixed
  // The free block B(k, l) = A(free_unknown[k], free_unknown[l]) by rows,
  // both triangles and the diagonal, columns ascending. Its pattern is
  // symmetric, so these are also its columns. index, source and mirror
  // serve the analysis; a free_block_placement made from them replaces
  // them afterwards (analyse_symmetric releases them).
  std::vector<int64_t> ptr;     // m + 1
  std::vector<int32_t> index;   // free numbers
  std::vector<int64_t> source;  // position in a of each entry
  std::vector<int64_t> mirror;  // the entry of B holding (l, k), for entry (k, l)
  // Fixed unknowns, ascending, with the position in a of their diagonal and
  // of every off-diagonal entry of their rows (zero whenever reduced): those
  // of fixed unknown f at fixed_offdiagonal_ptr[f] .. fixed_offdiagonal_ptr[f + 1] - 1.
  std::vector<int32_t> fixed_unknown;
  std::vector<int64_t> fixed_diagonal;
  std::vector<int64_t> fixed_offdiagonal_ptr;
  std::vector<int64_t> fixed_offdiagonal;
  // Entries A(free row, fixed column), in row order: they move to the
  // right-hand side times the fixed value.
  std::vector<int32_t> coupling_row;     // free number of the row
  std::vector<int32_t> coupling_fixed;   // index into fixed_unknown
  std::vector<int64_t> coupling_source;  // position in a
};

// Finds the fixed unknowns of (ia, ja, a) and the free block's layout.
// Returns bad_input (a row unsorted, out of range or without its diagonal;
// unknown: that row) or unsymmetric_pattern (unknown: the row of a free
// position without mirror).
ldlt_status find_symmetric_reduction(int32_t n,
                                     std::span<const int32_t> ia,
                                     std::span<const int32_t> ja,
                                     std::span<const cplx> a,
                                     symmetric_reduction& red);

// The free block as the factorisation receives it, once the analysis has
// given each of its entries a place in the factor's values: one item per
// pair of positions {(k, l), (l, k)}, l >= k (the diagonal paired with
// itself), by rows k ascending and, within a row, l ascending. A frequency's
// values go from a straight to their places, with no copy of the block, and
// the check of its symmetry reads both positions of each pair. Positions in
// a are 32-bit: the assembled row pointers are, so no position exceeds them.
struct free_block_placement {
  // One entry per pair (k, l), k <= l, of the free block (the diagonal a
  // pair with itself), in the order of their places in the factor's values,
  // so that a supernode's entries follow one another.
  std::vector<int32_t> row;          // k, the smaller free row
  std::vector<int32_t> position;     // position in a of (k, l)
  std::vector<int32_t> mirror;       // position in a of (l, k); position itself on the diagonal
  std::vector<int64_t> destination;  // where the value goes in the factor's values, ascending
  std::vector<int64_t> block_ptr;    // supernodes + 1: the pairs of block J at block_ptr[J] .. block_ptr[J + 1] - 1
};

// The placement of red's free block, from the place of each of its entries
// (destination: one per entry of red.index, -1 where the mirror carries the
// value, as supernodal_analysis gives them), the start of each block of the
// factor's values (value_ptr, blocks + 1), each free unknown's elimination
// step (step_of, m) and each step's block (block_of_step, m). Returns
// bad_input (unknown: the row) where neither entry of a pair has a place,
// where the place is outside the block of the pair's column, or where two
// pairs have one.
ldlt_status place_free_block(const symmetric_reduction& red,
                             std::span<const int64_t> destination,
                             std::span<const int64_t> value_ptr,
                             std::span<const int32_t> step_of,
                             std::span<const int32_t> block_of_step,
                             free_block_placement& out);

// The values of one frequency's matrix a (the structure analysed): each
// pair's value waiting at the start of its block of the factor's values
// (the block's pairs in the placement's order from the block's first
// place, which is its first pair's; supernodal_ldlt_in_place puts them at
// their places), the fixed diagonals and the couplings. Returns
// fixed_row_changed, unsymmetric_value (unknown: the smaller of the two
// rows, the lowest such row), zero_pivot or nonfinite_pivot (a fixed
// diagonal; step 0) with the unknown concerned; values are then partly
// written. On `threads` threads (the team's, when given) the values are
// the same and so is the status.
ldlt_status load_free_block(const symmetric_reduction& red,
                            const free_block_placement& place,
                            std::span<const cplx> a,
                            std::span<cplx> values,
                            std::span<cplx> fixed_diagonal,
                            std::span<cplx> coupling,
                            int32_t threads = 1,
                            thread_team* team = nullptr);

// The right-hand side of the free unknowns for an assembled one b (n):
// fixed_value(f) = b_f / a_ff, then free_rhs(k) = b(free_unknown[k]) minus its
// couplings times the fixed values, subtracted in row order.
void reduce_rhs(const symmetric_reduction& red,
                std::span<const cplx> fixed_diagonal,
                std::span<const cplx> coupling,
                std::span<const cplx> b,
                std::span<cplx> fixed_value,
                std::span<cplx> free_rhs);

// The assembled solution z (n) from the free one and the fixed values.
void expand_solution(const symmetric_reduction& red,
                     std::span<const cplx> free_x,
                     std::span<const cplx> fixed_value,
                     std::span<cplx> z);

}  // namespace cell
