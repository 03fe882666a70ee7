// Solves B X = R with the factors of supernodal_ldlt: the forward pass with
// L, the diagonal D, the backward pass with L^T (no conjugation), for one or
// several right-hand sides. Every entry y(i) of the solution in elimination
// order gets exactly these operations, in this order:
//   forward:  y(rows(t)) -= L(t, j) y(j), column j ascending, t ascending;
//   diagonal: y(j) = y(j) / d_j (Smith's quotient);
//   backward: y(j) -= L(t, j) y(rows(t)), j descending, t ascending.
// Each entry's sequence fixes its bits, so any schedule that keeps it gives
// the same solution: on every thread count, with every kernel width, and
// for each right-hand side the bits of solving it alone.
//
// How the sequence is kept on several threads. The small subtrees at the
// bottom of the supernodal tree go whole to one thread each; the supernodes
// above them are taken one by one.
//   - Forward. Entry i of supernode J receives the columns of J's
//     descendants K whose rows reach it, K ascending (the structure's update
//     list of J), then J's own columns before i. Inside a subtree taken
//     whole, each supernode subtracts its columns from the rows that lie in
//     the subtree (right-looking), in the subtree's postorder, which is that
//     order. A supernode above them gathers instead: it takes from each K of
//     its update list, ascending, K's columns on K's rows among its own
//     (left-looking); rows of a subtree's supernodes above the subtree are
//     left to those gathers. So J waits for its children only.
//   - Diagonal and backward. Supernode J needs the final y of its rows below
//     its columns, which are its ancestors' columns: once its parent is done
//     (top-down), it runs its columns descending, each entry divided by its
//     pivot and then a chain over its rows ascending.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"
#include "core/sparse/supernodal_analysis.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"
#include "core/sparse/thread_team.hpp"

namespace cell {

// Factor entries from which a solve is worth several threads: below it the
// threads' start costs more than the solve (a system of a few thousand
// unknowns and less), and the solver solves on one.
inline constexpr int64_t parallel_solve_entries = int64_t{1} << 18;

// x: nrhs columns of m entries (column-major, in B's numbering), overwritten
// by the solutions. y (m nrhs) is scratch: the columns in elimination order.
// The dense loops run in the kernels of `width` (the factorisation's panel
// kernel for the forward subtractions, chains of that width for the
// backward ones; a width this processor lacks runs the baseline), the
// supernodes on `threads` threads; every width and count gives the same
// bits. Each thread holds scratch of max_rows x nrhs entries. On several
// threads the team's run them when one is given (else threads started for
// the call).
void supernodal_solve(const supernodal_structure& s,
                      std::span<const cplx> values,
                      kernel_width width,
                      int32_t threads,
                      int32_t nrhs,
                      std::span<cplx> x,
                      std::span<cplx> y,
                      thread_team* team = nullptr);

}  // namespace cell
