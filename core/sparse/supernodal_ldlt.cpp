#include "core/sparse/supernodal_ldlt.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace cell {

namespace {

using std::size_t;
inline size_t z(int64_t k) { return static_cast<size_t>(k); }

// The dense factorisation of a supernode's block (nr x nc, leading dimension
// nr) after all its updates, by panels of panel_width columns: inside a panel
// one column at a time, then the panel applied to the columns after it, which
// gives every entry the same sequence of subtractions as one column at a
// time. U (nr x panel_width) keeps the panel's columns before their scaling,
// W (panel_width x nc) their scaled rows at the later columns. Returns the
// local column of the first zero or non-finite pivot, or -1.
int64_t factor_block(cplx* B, int64_t nr, int64_t nc, cplx* U, cplx* W, panel_updater apply_panel, bool& nonfinite) {
  for (int64_t k0 = 0; k0 < nc; k0 += panel_width) {
    const int64_t np = std::min<int64_t>(panel_width, nc - k0), k1 = k0 + np;
    for (int64_t k = k0; k < k1; ++k) {
      cplx* bk = B + k * nr;
      cplx* uk = U + (k - k0) * nr;
      const cplx d = bk[k];
      if (!std::isfinite(d.re) || !std::isfinite(d.im)) {
        nonfinite = true;
        return k;
      }
      if (d.re == 0.0 && d.im == 0.0) {
        nonfinite = false;
        return k;
      }
      const cplx dinv = recip(d);
      for (int64_t t = k + 1; t < nr; ++t) {
        uk[t] = bk[t];
        bk[t] = bk[t] * dinv;
      }
      for (int64_t j = k + 1; j < k1; ++j) {
        const cplx lj = bk[j];
        cplx* bj = B + j * nr;
        for (int64_t t = j; t < nr; ++t) bj[t] = bj[t] - uk[t] * lj;
      }
    }
    if (k1 == nc) break;
    for (int64_t j = k1; j < nc; ++j)
      for (int64_t k = k0; k < k1; ++k) W[(j - k1) * np + (k - k0)] = B[k * nr + j];
    apply_panel(U + k1, nr, np, W, B + k1 * nr + k1, nr, nr - k1, nc - k1);
  }
  return -1;
}

}  // namespace

ldlt_workspace::ldlt_workspace(const supernodal_structure& s)
    : update(z(s.max_update)),
      scaled(z(s.max_scaled)),
      panel(z(s.max_rows) * z(panel_width)),
      panel_rows(z(panel_width) * z(s.max_columns)),
      relative(z(s.m)),
      head(z(s.nsuper)),
      next(z(s.nsuper)),
      position(z(s.nsuper)),
      pending(z(s.nsuper)) {}

ldlt_status supernodal_ldlt(const supernodal_structure& s,
                            std::span<const cplx> block,
                            std::span<cplx> values,
                            ldlt_workspace& w,
                            const supernodal_kernels& kernels) {
  std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(s.value_ptr[z(s.nsuper)]), cplx{});
  for (size_t e = 0; e < s.destination.size(); ++e)
    if (s.destination[e] >= 0) values[z(s.destination[e])] = block[e];
  std::fill(w.head.begin(), w.head.end(), -1);

  for (int32_t J = 0; J < s.nsuper; ++J) {
    const int32_t fJ = s.first[z(J)], lJ = s.first[z(J) + 1];
    const int64_t nc = lJ - fJ, nr = s.row_ptr[z(J) + 1] - s.row_ptr[z(J)];
    const int32_t* rowsJ = s.rows.data() + s.row_ptr[z(J)];
    cplx* B = values.data() + s.value_ptr[z(J)];
    for (int64_t t = 0; t < nr; ++t) w.relative[z(rowsJ[t])] = static_cast<int32_t>(t);

    // The waiting updates, in ascending supernode order.
    int32_t count = 0;
    for (int32_t K = w.head[z(J)]; K != -1; K = w.next[z(K)]) w.pending[z(count++)] = K;
    std::sort(w.pending.begin(), w.pending.begin() + count);
    for (int32_t u = 0; u < count; ++u) {
      const int32_t K = w.pending[z(u)];
      const int64_t ncK = s.first[z(K) + 1] - s.first[z(K)], nrK = s.row_ptr[z(K) + 1] - s.row_ptr[z(K)];
      const int32_t* rowsK = s.rows.data() + s.row_ptr[z(K)];
      const cplx* LK = values.data() + s.value_ptr[z(K)];
      const int64_t p1 = w.position[z(K)];
      int64_t p2 = p1;
      while (p2 < nrK && rowsK[p2] < lJ) ++p2;
      const int64_t nq = p2 - p1, nt = nrK - p1;
      // W(k, q) = d_k L(q, k) for K's rows q among J's columns.
      for (int64_t q = 0; q < nq; ++q)
        for (int64_t k = 0; k < ncK; ++k) w.scaled[z(q * ncK + k)] = LK[k * nrK + p1 + q] * LK[k * nrK + k];
      kernels.form_update(LK + p1, nrK, nt, ncK, w.scaled.data(), nq, w.update.data());
      for (int64_t q = 0; q < nq; ++q) {
        cplx* dst = B + (rowsK[p1 + q] - fJ) * nr;
        const cplx* src = w.update.data() + q * nt;
        for (int64_t t = q; t < nt; ++t) {
          cplx& entry = dst[w.relative[z(rowsK[p1 + t])]];
          entry = entry - src[t];
        }
      }
      w.position[z(K)] = p2;
      if (p2 < nrK) {
        const int32_t target = s.super_of[z(rowsK[p2])];
        w.next[z(K)] = w.head[z(target)];
        w.head[z(target)] = K;
      }
    }

    bool nonfinite = false;
    const int64_t bad = factor_block(B, nr, nc, w.panel.data(), w.panel_rows.data(), kernels.apply_panel, nonfinite);
    if (bad >= 0) {
      const int32_t step = fJ + static_cast<int32_t>(bad);
      return {nonfinite ? ldlt_code::nonfinite_pivot : ldlt_code::zero_pivot, step + 1, s.perm[z(step)] + 1};
    }
    if (nr > nc) {
      w.position[z(J)] = nc;
      const int32_t target = s.super_of[z(rowsJ[nc])];
      w.next[z(J)] = w.head[z(target)];
      w.head[z(target)] = J;
    }
  }
  return {};
}

}  // namespace cell
