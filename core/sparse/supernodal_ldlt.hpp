// Numeric complex-symmetric factorisation B = L D L^T without pivoting on a
// supernodal structure (supernodal_analysis.hpp): L unit lower triangular, D
// diagonal, both in the supernodes' dense blocks (D on the blocks' diagonals,
// the unit diagonal of L implied, the blocks' upper triangles unused).
//
// Left-looking: supernode J first receives its entries of B, then the update
// of every earlier supernode K with rows among J's columns, in ascending K,
// then its own dense factorisation. Every entry of the factor therefore gets
// the same operations in the same order whatever schedule runs the
// supernodes, as long as each J waits for the K below it:
//   - an update from K is formed as a sum over K's columns in ascending
//     order, first term a product, then subtracted from the entry;
//   - inside J, column k scales the rows below its pivot by 1 / d_k (Smith's
//     reciprocal) and subtracts (B(t, k) before scaling) * L(j, k) from each
//     later column j, k ascending (applied by panels of columns, which keeps
//     that sequence).
// Every K that updates J lies in J's subtree of the supernodal tree, so J may
// run once its children have: threads take the supernodes whose children are
// done, each writing only its own block, and the factor has the same bits at
// every thread count. A thread with no supernode to take helps with the
// running ones' work in column chunks: a chunk of J's columns receives its
// updates from every sender in ascending order, and a chunk of the columns
// after a panel receives that panel; an entry's operations do not depend on
// the chunks, so sharing does not change a bit either.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/cplx.hpp"
#include "core/sparse/ldlt_status.hpp"
#include "core/sparse/supernodal_analysis.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"
#include "core/sparse/thread_team.hpp"

namespace cell {

// Columns of a supernode factored before they are applied to the later
// columns of their block, and columns of a block (panel_block_width, a
// multiple of panel_width) applied together to the columns after it: a
// large supernode's later columns are read and written once for every 64
// columns rather than every 16.
inline constexpr int32_t panel_width = 16;
inline constexpr int32_t panel_block_width = 64;
// Columns of a panel factored one at a time before they are applied to the
// panel's later columns together (a panel's last sub-panel may be shorter).
inline constexpr int32_t sub_panel_width = 4;

// Scratch of one thread of a factorisation. The update blocks grow to what
// the thread meets (the large ones come only near the roots).
struct ldlt_scratch {
  std::vector<cplx> update;      // an update formed before it is subtracted (sums longer than a block of terms)
  std::vector<cplx> scaled;      // D times the rows of the update's columns
  std::vector<double> scaled_sums; // each of those entries' re + im
  std::vector<cplx> pack;        // update_pack_entries: the kernels' copy of a block of a sender's rows or of U's
  std::vector<cplx> panel;       // max_rows x panel_block_width: a block's columns before their scaling
  std::vector<cplx> panel_rows;  // panel_block_width x max_columns: their scaled rows at the later columns
  std::vector<double> panel_sums; // panel_block_width x max_columns: each of those rows' entries' re + im
  std::vector<int32_t> in_order;  // max_rows: 0, 1, 2, ...: a block's rows where they lie
  std::vector<int32_t> relative; // m: a row's position in the supernode being factored
  std::vector<int32_t> positions; // max_rows: a sender's rows' positions in the supernode being factored
  std::vector<cplx> placed;      // a block's entries of B while the block is zeroed (block_entries)
  int64_t bytes() const;
};

// Scratch of a factorisation on up to `threads` threads, sized from its
// structure (each thread's made at its first supernode).
struct ldlt_workspace {
  explicit ldlt_workspace(const supernodal_structure& s, int32_t threads = 1);
  const supernodal_structure* structure;
  std::vector<ldlt_scratch> per_thread;
  std::vector<int32_t> waiting;  // nsuper: children not yet factored
  // With several threads, a supernode's updates and panel applications are
  // cut into column chunks of at least this many complex multiply-adds
  // (estimated), which idle threads take; any value gives the same bits.
  int64_t share_work = 200000;
  int64_t bytes() const;
};

// values (s.value_ptr[nsuper]) receives the factor. block: the entries of B
// in the pattern's order (symmetric_reduction's block). Returns ok,
// zero_pivot or nonfinite_pivot with the first such step (1-based) and its
// unknown in B's numbering (1-based); values are then partly factored.
// The dense work runs in kernels (any width: the same bits), the supernodes
// on `threads` threads, at most w.per_thread.size() (0: that many; any count
// gives the same bits, and the same first bad pivot, the one of the lowest
// step whose descendants factored).
ldlt_status supernodal_ldlt(const supernodal_structure& s,
                            std::span<const cplx> block,
                            std::span<cplx> values,
                            ldlt_workspace& w,
                            const supernodal_kernels& kernels,
                            int32_t threads = 0);

// B's entries by their places in the factor's values, ascending: those of
// supernode J's block at block_ptr[J] .. block_ptr[J + 1] - 1. Their values
// wait in the first block_ptr[J + 1] - block_ptr[J] places of J's block, in
// that order (the first place is the block's first diagonal, which has an
// entry, and the i-th entry's place is at least i places further on).
struct block_entries {
  std::span<const int64_t> block_ptr;    // nsuper + 1
  std::span<const int64_t> destination;  // a place in the values
};

// The same factorisation of values that already hold B's entries at their
// destinations and zero everywhere else (what supernodal_ldlt makes of the
// block first), so that a caller can place them without a copy of B. With
// entries, the values hold B's entries at the start of each block instead
// (anything elsewhere): each supernode's block is zeroed and given its
// entries at their places just before its first update arrives (or its
// factorisation starts, without updates), by the thread that then works on
// it, so that the block is in that core's cache when the updates come
// rather than in memory since a load before the factorisation. Every entry
// starts the same either way. On several threads the team's run them when
// one is given (else threads started for the call).
ldlt_status supernodal_ldlt_in_place(const supernodal_structure& s,
                                     std::span<cplx> values,
                                     ldlt_workspace& w,
                                     const supernodal_kernels& kernels,
                                     int32_t threads = 0,
                                     const block_entries* entries = nullptr,
                                     thread_team* team = nullptr);

}  // namespace cell
