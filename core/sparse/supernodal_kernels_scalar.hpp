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

// Rows t .. t_end - 1 of the update's columns q0 .. q0 + Q - 1, terms
// k0 .. k1 - 1: the sum starts at term 0's product and continues the sum of
// the terms before k0 (a block of terms carries on from the block before it).
inline void update_entries(const cplx* L, int64_t ld, int64_t t, int64_t t_end, int64_t k0, int64_t k1, const cplx* W,
                        int64_t nc, int64_t q0, int Q, int64_t nt, cplx* tmp) {
  for (; t < t_end; ++t)
    for (int j = 0; j < Q; ++j) {
      const cplx* w = W + (q0 + j) * nc;
      cplx& out = tmp[(q0 + j) * nt + t];
      cplx acc = k0 == 0 ? L[t] * w[0] : out;
      for (int64_t k = std::max<int64_t>(k0, 1); k < k1; ++k) acc = acc + L[k * ld + t] * w[k];
      out = acc;
    }
}

// Entry (t, q) of an update subtracted from its destination, terms k0 ..
// nc - 1 (the last of the update's terms): the sum as update_entries makes
// it (continuing tmp's when k0 > 0), then the destination minus the sum.
// Rows above the column (t < q) land above the destination's diagonal and
// are left alone.
inline void subtract_entries(const cplx* L, int64_t ld, int64_t t, int64_t t_end, int64_t k0, int64_t nc,
                             const cplx* W, int64_t q0, int Q, int64_t nt, const cplx* tmp,
                             const update_target& target) {
  for (; t < t_end; ++t)
    for (int j = 0; j < Q; ++j) {
      const int64_t q = q0 + j;
      if (t < q) continue;
      const cplx* w = W + q * nc;
      cplx acc = k0 == 0 ? L[t] * w[0] : tmp[q * nt + t];
      for (int64_t k = std::max<int64_t>(k0, 1); k < nc; ++k) acc = acc + L[k * ld + t] * w[k];
      cplx& b = target.B[target.at[q] * target.ldb + target.at[t]];
      b = b - acc;
    }
}

}  // namespace cell::supernodal_scalar
