// Where the update and panel kernels of every vector width find a term's
// entries of a group of rows: column k of L itself (in_place), or the
// block's copy in the pack (packed_tiles), in which the tiles of four rows
// from r0 follow one another, each with its terms k0 .. k0 + kb - 1 one
// after the other, four entries each (two 256-bit words, or one 512-bit
// word). The copy moves values only, so which one a kernel reads changes
// no bit. Also the blocks every width takes an update in, and which of them
// are copied.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/common/cplx.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"

namespace cell::supernodal_pack {

struct in_place {
  const cplx* L;
  int64_t ld;
  [[gnu::always_inline]] inline const cplx* operator()(int64_t k, int64_t t) const { return L + k * ld + t; }
};

struct packed_tiles {
  const cplx* P;
  int64_t r0, k0, kb;
  [[gnu::always_inline]] inline const cplx* operator()(int64_t k, int64_t t) const {
    return P + (((t - r0) >> 2) * kb + (k - k0)) * 4;
  }
};

// A block of an update (rows by terms) is copied when it has at least this
// many entries (64 kB, twice the nearest cache: smaller ones are read in
// place as fast) and at least this many of the update's columns take it.
inline constexpr int64_t pack_least_entries = 4096;
inline constexpr int64_t pack_least_columns = 16;

// The blocks of an update of nt rows, nc terms and nq columns (column q's
// rows from q - above on):
// update_row_block rows by update_term_block terms, for each block of rows
// its blocks of terms ascending (each continuing the sums of the one before,
// so every entry sums its terms in ascending order). For each block, when
// it is to be copied and a pack is given, copy(r0, r1, k0, k1) first; then
// take(P, r0, r1, k0, k1, nq_here, last): P the pack or null, nq_here the
// columns whose rows start before r1, last for the block of the update's
// last terms.
template <class Copy, class Take>
inline void update_blocks(int64_t nt, int64_t nc, int64_t nq, int64_t above, const cplx* pack, Copy copy, Take take) {
  for (int64_t r0 = 0; r0 < nt; r0 += update_row_block) {
    const int64_t r1 = std::min(nt, r0 + update_row_block);
    const int64_t nq_here = std::min(nq, r1 + above);  // q - above <= r1 - 1
    for (int64_t k0 = 0; k0 < nc; k0 += update_term_block) {
      const int64_t k1 = std::min(nc, k0 + update_term_block);
      const cplx* P = nullptr;
      if (pack != nullptr && nq_here >= pack_least_columns && (r1 - r0) * (k1 - k0) >= pack_least_entries) {
        copy(r0, r1, k0, k1);
        P = pack;
      }
      take(P, r0, r1, k0, k1, nq_here, k1 == nc);
    }
  }
}

}  // namespace cell::supernodal_pack
