// The scalar definitions of one entry of the supernodal kernels. Every
// kernel, of every width, gives each entry the operations written here in
// the order written here; the vector kernels use them for the entries that
// fill no whole word, so that the widths cannot drift apart.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/common/cplx.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"

namespace cell::supernodal_scalar {

// Entry (t, j) of a panel's application: B(t, j) minus the np terms
// U(t, k) W(k, j), in ascending k.
inline void panel_entry(const cplx* U, int64_t ldu, int64_t np, const cplx* W, cplx* B, int64_t ldb, int64_t t,
                        int64_t j) {
  cplx b = B[j * ldb + t];
  for (int64_t k = 0; k < np; ++k) b = b - U[k * ldu + t] * W[j * np + k];
  B[j * ldb + t] = b;
}

// One block's sum for entry (t, q) of an update, terms k0 .. k1 - 1 (w:
// column q's factors, s their sums): the three real sums p1, p2, p3, each
// term's product added in ascending order after the first's, then (p1 -
// p2, (p3 - p1) - p2).
inline cplx block_sum(const cplx* L, int64_t ld, int64_t t, int64_t k0, int64_t k1, const cplx* w, const double* s) {
  const cplx l0 = L[k0 * ld + t];
  double p1 = l0.re * w[k0].re, p2 = l0.im * w[k0].im, p3 = (l0.re + l0.im) * s[k0];
  for (int64_t k = k0 + 1; k < k1; ++k) {
    const cplx l = L[k * ld + t];
    p1 = p1 + l.re * w[k].re;
    p2 = p2 + l.im * w[k].im;
    p3 = p3 + (l.re + l.im) * s[k];
  }
  return {p1 - p2, (p3 - p1) - p2};
}

// Rows t .. t_end - 1 of the update's columns q0 .. q0 + Q - 1, terms
// k0 .. k1 - 1 (one block of terms): the block's sum, added to the sum of
// the blocks before it in tmp when k0 > 0.
inline void update_entries(const cplx* L, int64_t ld, int64_t t, int64_t t_end, int64_t k0, int64_t k1, const cplx* W,
                           const double* S, int64_t nc, int64_t q0, int Q, int64_t nt, cplx* tmp) {
  for (; t < t_end; ++t)
    for (int j = 0; j < Q; ++j) {
      const cplx v = block_sum(L, ld, t, k0, k1, W + (q0 + j) * nc, S + (q0 + j) * nc);
      cplx& out = tmp[(q0 + j) * nt + t];
      out = k0 == 0 ? v : out + v;
    }
}

// Entry (t, q) of an update subtracted from its destination, terms k0 ..
// nc - 1 (the last of the update's terms, from the start of a block): the
// sum as update_entries makes it block by block (continuing tmp's when k0
// > 0), then the destination minus the sum. Rows above the column (t < q -
// target.above) land above the destination's diagonal and are left alone.
inline void subtract_entries(const cplx* L, int64_t ld, int64_t t, int64_t t_end, int64_t k0, int64_t nc,
                             const cplx* W, const double* S, int64_t q0, int Q, int64_t nt, const cplx* tmp,
                             const update_target& target) {
  for (; t < t_end; ++t)
    for (int j = 0; j < Q; ++j) {
      const int64_t q = q0 + j;
      if (t < q - target.above) continue;
      cplx acc;
      for (int64_t b0 = k0; b0 < nc; b0 += update_term_block) {
        const cplx v = block_sum(L, ld, t, b0, std::min(nc, b0 + update_term_block), W + q * nc, S + q * nc);
        acc = b0 == 0 ? v : (b0 == k0 ? tmp[q * nt + t] : acc) + v;
      }
      cplx& b = target.B[target.at[q] * target.ldb + target.at[t]];
      b = b - acc;
    }
}

}  // namespace cell::supernodal_scalar
