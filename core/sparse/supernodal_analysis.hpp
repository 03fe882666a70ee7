// The symbolic analysis of the complex-symmetric LDL^T factorisation: done once
// per run on the free block's pattern and a fill-reducing order, reused for
// every frequency. The order is refined to a postorder of its elimination
// tree (the same fill, every subtree numbered contiguously), so that runs of
// columns with nested structure become supernodes: columns k .. k + w - 1
// where each is the only child of the next and the next has one entry fewer.
// A supernode's factor is one dense block, column-major, whose rows are its
// own columns followed by the rows below them, ascending. Supernodes are then
// relaxed (supernode_relaxation): a block may hold some explicit zeros, so its
// rows are the union of its columns' patterns.
//
// All indices are 0-based. The pattern comes by rows, both triangles and the
// diagonal (symmetric_reduction's ptr and index).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/sparse/ldlt_status.hpp"

namespace cell {

struct supernodal_structure {
  int32_t m = 0;
  std::vector<int32_t> perm;          // unknown eliminated k-th
  std::vector<int32_t> iperm;         // elimination step of each unknown
  std::vector<int32_t> parent;        // elimination tree over steps, -1 at a root
  std::vector<int32_t> column_count;  // entries of column k of L, diagonal included (explicit zeros not)
  int32_t nsuper = 0;
  std::vector<int32_t> first;         // nsuper + 1: supernode s holds columns first[s] .. first[s + 1] - 1
  std::vector<int32_t> super_of;      // m: the supernode of each column
  std::vector<int32_t> super_parent;  // -1 at a root
  std::vector<int64_t> row_ptr;       // nsuper + 1, into rows
  std::vector<int32_t> rows;          // each supernode's rows: its columns, then the rows below, ascending
  std::vector<int64_t> value_ptr;     // nsuper + 1: the block of s, leading dimension its row count
  // For each entry (k, l) of the pattern: the position in the values of
  // L(max, min) over the steps of k and l when the step of k is the smaller
  // (the entry lands in the lower triangle's column of k), otherwise -1. The
  // block is symmetric, so these entries carry every value.
  std::vector<int64_t> destination;
  int64_t factor_entries = 0;  // entries of L and D held: the lower trapezoids, diagonals included
  int64_t fill_entries = 0;    // of those, the ones the fill needs (the column counts' sum)
  double multiply_adds = 0.0;  // complex multiply-adds the fill needs
  double block_multiply_adds = 0.0;  // those the dense blocks do, explicit zeros included
  // Scratch the numeric factorisation needs beyond the values.
  int32_t max_rows = 0;     // rows of the tallest supernode
  int32_t max_columns = 0;  // columns of the widest
  int64_t max_update = 0;   // largest block a supernode sends to an ancestor (rows x columns)
  int64_t max_scaled = 0;   // largest columns-times-pivots block of such an update
  // The updates each supernode J receives: from supernode update_from[u] (a
  // descendant of J), starting at position update_row[u] of its rows, for u
  // in update_ptr[J] .. update_ptr[J + 1] - 1, supernodes ascending. Known
  // before any value, so that J can be factored as soon as its children are,
  // on whichever thread, with its updates in this order.
  std::vector<int64_t> update_ptr;   // nsuper + 1
  std::vector<int32_t> update_from;
  std::vector<int32_t> update_row;
};

// Elimination tree of the pattern in the order perm (iperm its inverse):
// parent[j] is the smallest step i > j with L(i, j) != 0, or -1. ancestor (m)
// is scratch: path-compressed links towards each current root.
void elimination_tree(int32_t m,
                      std::span<const int64_t> ptr,
                      std::span<const int32_t> index,
                      std::span<const int32_t> perm,
                      std::span<const int32_t> iperm,
                      std::span<int32_t> parent,
                      std::span<int32_t> ancestor);

// A postorder of the forest: post[k] is the node numbered k-th; children are
// visited in ascending order, so the result depends on parent alone. head,
// next and stack (m each) are scratch.
void tree_postorder(int32_t m,
                    std::span<const int32_t> parent,
                    std::span<int32_t> post,
                    std::span<int32_t> head,
                    std::span<int32_t> next,
                    std::span<int32_t> stack);

// Entries of every column of L, diagonal included: row i of L is the union of
// the tree paths from each j < i with A(i, j) != 0 up to i (its row subtree),
// so walking those paths, stopping at nodes already marked for row i, counts
// each entry once. Time proportional to the entries of L. mark (m) is scratch.
void column_counts(int32_t m,
                   std::span<const int64_t> ptr,
                   std::span<const int32_t> index,
                   std::span<const int32_t> perm,
                   std::span<const int32_t> iperm,
                   std::span<const int32_t> parent,
                   std::span<int32_t> counts,
                   std::span<int32_t> mark);

// Relaxed supernodes: a child supernode joins its parent when the block of
// both holds few entries that are zero in the factor (explicit zeros), which
// trades a little storage and arithmetic on zeros for fewer, larger dense
// blocks. The child's rows lie among the parent's columns and rows, so the
// joined block has the parent's rows below it; its columns are renumbered
// to be contiguous, children's before the parent's, which is another
// postorder of the same elimination tree and so has the same fill. Joins
// are decided bottom-up, children ascending:
//   - a joined block of at most small_columns columns joins when at most
//     small_zeros of its entries are zero;
//   - one of at most medium_columns columns when at most medium_zeros are;
//   - a larger one when at most large_zeros are.
// When those joins would add more zeros than zero_budget of the fill's
// entries, the three shares are scaled down together, by the largest
// factor (to a bisection's precision) whose joins stay within the budget,
// so that every part of the tree is relaxed alike.
struct supernode_relaxation {
  int32_t small_columns = 16;
  double small_zeros = 0.5;
  int32_t medium_columns = 64;
  double medium_zeros = 0.1;
  double large_zeros = 0.01;
  double zero_budget = 0.04;
};
// No joins: every supernode fundamental.
inline constexpr supernode_relaxation fundamental_supernodes{0, 0.0, 0, 0.0, -1.0, 0.0};

// The whole analysis in the fill-reducing order `order` (order[k]: unknown
// eliminated k-th). Returns bad_input when order is not a permutation.
ldlt_status analyse_supernodes(int32_t m,
                               std::span<const int64_t> ptr,
                               std::span<const int32_t> index,
                               std::span<const int32_t> order,
                               supernodal_structure& s,
                               const supernode_relaxation& relaxation = supernode_relaxation{});

}  // namespace cell
