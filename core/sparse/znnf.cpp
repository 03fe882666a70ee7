#include "core/sparse/znnf.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/sparse/znnf_kernels.hpp"

namespace cell {

// Rows are factored in blocks of consecutive rows, as many as the update
// kernels take, when the unused capacity of uval (after its usize values)
// holds an accumulator for each of them; otherwise one at a time in rowacc.
// A U row needed by several rows of a block is streamed once for all of them
// (znnf_kernels.hpp). Every accumulator entry still receives exactly the
// sequence of operations of the row-by-row loop: updates by the U rows i of
// its L row in ascending i, each acc - m * u with the same m and u.
void znnf(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
          std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<const int32_t> lrow, std::span<const int32_t> lcol, std::span<cplx> lval,
          int32_t lmax, std::span<cplx> dinv, std::span<const int32_t> urow, std::span<const int32_t> ucol,
          std::span<cplx> uval, int32_t umax, std::span<cplx> rowacc, std::span<cplx> wvec, int32_t& flag) {
  const auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };
  const int32_t lsize = lrow[at(n + 1)] - 1;
  const int32_t usize = urow[at(n + 1)] - 1;
  if (lsize > lmax) {
    flag = 4 * n + 1;
    return;
  }
  if (usize > umax) {
    flag = 7 * n + 1;
    return;
  }

  const int32_t* lc = lcol.data();
  const int32_t* uc = ucol.data();
  cplx* lv = lval.data();
  cplx* uv = uval.data();
  cplx* w = wvec.data();
  const update_kernels kernels = widest_kernels();
  const group_update update = kernels.update;

  // Accumulators: one per block row, interleaved, in the spare uval capacity,
  // started on a 64-byte boundary when there is room, else rowacc alone.
  const std::size_t spare = static_cast<std::size_t>(umax - usize);
  const std::size_t block_words = static_cast<std::size_t>(kernels.block) * static_cast<std::size_t>(n);
  const int stride = spare >= block_words + 3 ? kernels.block : 1;
  cplx* acc = rowacc.data();
  if (stride > 1) {
    const std::size_t skip = (64 - reinterpret_cast<std::uintptr_t>(uv + usize) % 64) % 64 / sizeof(cplx);
    acc = uval.subspan(static_cast<std::size_t>(usize) + skip, block_words).data();
  }
  const auto entry = [acc, stride](int t, int32_t col) -> cplx& { return acc[stride * (col - 1) + t]; };

  std::array<cplx, max_block_rows> s{};        // forward-substitution sums
  std::array<int32_t, max_block_rows> next{};  // next unused L position of each row (0-based)
  std::array<int32_t, max_block_rows> lend{};
  update_group g;  // reused: only count is reset per U row

  for (int32_t k0 = 1; k0 <= n; k0 += stride) {
    const int nb = static_cast<int>(std::min<int32_t>(stride, n - k0 + 1));

    for (int t = 0; t < nb; ++t) {
      const int32_t k = k0 + t;
      next[t] = lrow[at(k)] - 1;
      lend[t] = lrow[at(k + 1)] - 1;
      // Clear the accumulator on the structure of row k only.
      for (int32_t j = next[t]; j < lend[t]; ++j) entry(t, lc[j]) = cplx{};
      entry(t, k) = cplx{};
      for (int32_t j = urow[at(k)] - 1; j < urow[at(k + 1)] - 1; ++j) entry(t, uc[j]) = cplx{};
      const int32_t row = r[at(k)];
      for (int32_t j = ia[at(row)] - 1; j < ia[at(row + 1)] - 1; ++j) entry(t, ic[at(ja[j])]) = a[j];
      s[t] = rhs[at(row)];
    }

    // The block's L columns below k0 in ascending order: row i is final when
    // it is reached, since the updates of rows before it touch only columns
    // beyond them. Each U row goes once to every block row holding column i.
    // head[t]: the next such column of row t, or none.
    constexpr int32_t none = std::numeric_limits<int32_t>::max();
    const auto head_of = [&](int t) { return next[t] < lend[t] && lc[next[t]] < k0 ? lc[next[t]] : none; };
    std::array<int32_t, max_block_rows> head;
    for (int t = 0; t < nb; ++t) head[t] = head_of(t);
    for (;;) {
      int32_t i = none;
      for (int t = 0; t < nb; ++t) i = std::min(i, head[t]);
      if (i == none) break;
      g.count = 0;
      for (int t = 0; t < nb; ++t) {
        if (head[t] != i) continue;
        const cplx m = entry(t, i);
        lv[next[t]++] = m;
        s[t] = s[t] - m * w[i - 1];
        head[t] = head_of(t);
        g.row[g.count] = t;
        g.m[g.count++] = m;
      }
      const int32_t beg = urow[at(i)] - 1, end = urow[at(i + 1)] - 1;
      update(acc, stride, g, uc + beg, uc + end, uv + beg);
    }

    // Rows of the block in turn; each finished row updates the later ones.
    for (int t = 0; t < nb; ++t) {
      const int32_t k = k0 + t;
      const cplx p = entry(t, k);
      if (p.re == 0.0 && p.im == 0.0) {
        flag = 8 * n + k;
        return;
      }
      const cplx d = recip(p);
      dinv[at(k)] = d;
      w[k - 1] = s[t] * d;
      const int32_t beg = urow[at(k)] - 1, end = urow[at(k + 1)] - 1;
      for (int32_t j = beg; j < end; ++j) uv[j] = entry(t, uc[j]) * d;

      g.count = 0;
      for (int t2 = t + 1; t2 < nb; ++t2) {
        if (next[t2] >= lend[t2] || lc[next[t2]] != k) continue;
        const cplx m = entry(t2, k);
        lv[next[t2]++] = m;
        s[t2] = s[t2] - m * w[k - 1];
        g.row[g.count] = t2;
        g.m[g.count++] = m;
      }
      if (g.count > 0) update(acc, stride, g, uc + beg, uc + end, uv + beg);
    }
  }

  for (int32_t k = n; k >= 1; --k) {
    cplx sum = w[k - 1];
    for (int32_t j = urow[at(k)] - 1; j < urow[at(k + 1)] - 1; ++j) sum = sum - uv[j] * w[uc[j] - 1];
    w[k - 1] = sum;
    z[at(c[at(k)])] = sum;
  }
  flag = 0;
}

}  // namespace cell
