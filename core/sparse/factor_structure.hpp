// The factor structure that the factor-and-solve driver leaves in a workspace
// after its symbolic phase (paths 1 and 5): its counts, the workspace sizes
// that hold it, and its copy into another workspace, so that several numeric
// factorisations (path 2) can run at once, each in a workspace of its own.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "core/sparse/workspace.hpp"

namespace cell {

struct factor_counts {
  int32_t lsize = 0;  // stored entries of L: lrow(n + 1) - 1
  int32_t usize = 0;  // stored entries of U: urow(n + 1) - 1
};

// The counts stored in wsp by a successful symbolic phase.
factor_counts stored_counts(int32_t n, workspace& wsp);

// Integer words of the compacted structure: lrow, urow, lcol, ucol.
int64_t structure_words(int32_t n, factor_counts k);

// The smallest nsp whose symbolic phase gives lcol and ucol at least
// index_words each (lcol_max = M / 2, ucol_max = M - lcol_max, M = 4 nsp - 4n - 3).
int64_t nsp_for_symbolic(int32_t n, int64_t index_words);

// The nsp whose numeric layout holds the structure, lval, dinv, uval with
// spare complex words beyond its usize values, wvec and rowacc: the driver
// then reports esp = spare.
int64_t nsp_for_factors(int32_t n, factor_counts k, int64_t spare);

// Room the numeric factorisation uses beyond the U values when it has it:
// the interleaved accumulators of its blocked update (plus alignment).
int64_t blocked_room(int32_t n);

// Complex words of a numeric call's layout that a factorisation touches:
// lval, dinv, the U values with as much blocked room as nsp leaves, wvec and
// rowacc (the rest of uval's capacity stays untouched).
int64_t touched_value_words(int32_t n, factor_counts k, int32_t nsp);

// The symbolic phase (zndrv path 5 on the pattern ia, ja in the order r, ic)
// in a workspace of its own, first with room for index_words indices in each
// of L and U, twice as much each time the lists fill (3n + k, 6n + k), up to
// the 32-bit limit of 4 nsp integer words. Returns the workspace holding the
// structure with flag 0, or flag: another failure of the phase, or 10n + 1
// when the largest workspace is still too small. nsp receives its size.
std::unique_ptr<workspace> symbolic_in_grown_workspace(int32_t n, std::span<const int32_t> r,
                                                       std::span<const int32_t> ic, std::span<const int32_t> ia,
                                                       std::span<const int32_t> ja, int64_t index_words,
                                                       int32_t& nsp, int32_t& esp, int32_t& flag);

// Copies the structure stored in `from` into `to`, which must have the same
// nsp: path 2 on `to` then factors with it as it would on `from`.
void copy_structure(int32_t n, workspace& from, workspace& to);

}  // namespace cell
