#include "core/sparse/znnf_rows.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>

namespace cell {

namespace {
constexpr int32_t min_run_columns = 192;
}  // namespace

// A U row needed by several rows of the block is streamed once for all of
// them (znnf_kernels.hpp). Every accumulator entry still receives exactly the
// sequence of operations of the row-by-row loop: updates by the U rows i of
// its L row in ascending i, each acc - m * u with the same m and u.
namespace {

template <bool Split>
int32_t factor_rows_in(const factor_arrays& f, const update_kernels& kernels, cplx* acc, int stride, int32_t k0,
                       int nb, const row_gate* gate) {
  const auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };
  const int32_t *lrow = f.lrow, *urow = f.urow, *lc = f.lcol, *uc = f.ucol;
  cplx *lv = f.lval, *uv = f.uval, *w = f.w;
  const group_update update = kernels.update;
  const acc_entries<Split> e(acc, stride);

  std::array<cplx, max_block_rows> s{};        // forward-substitution sums
  std::array<int32_t, max_block_rows> next{};  // next unused L position of each row (0-based)
  std::array<int32_t, max_block_rows> lend{};
  update_group g;  // reused: only count is reset per U row

  // The given rows come in the order of r, scattered through A: ask for them
  // all before the first is read.
  for (int t = 0; t < nb; ++t) {
    const int32_t row = f.r[at(k0 + t)];
    const int32_t beg = f.ia[at(row)] - 1, end = f.ia[at(row + 1)] - 1;
    for (int32_t j = beg; j < end; j += 16) __builtin_prefetch(f.ja + j);
    for (int32_t j = beg; j < end; j += 4) __builtin_prefetch(f.a + j);
  }
  // When the block's U rows nest (k0 .. k0 + nb - 1 a chain of nested rows),
  // U row k0 holds every later row's columns and diagonal: those columns are
  // cleared whole for all rows of the block (entries outside a row's
  // structure are never read), stride words at a time.
  bool chain = f.nested != nullptr && nb == stride && stride > 1;
  for (int t = 0; chain && t + 1 < nb; ++t) chain = f.nested[k0 + t - 1] != 0;
  if (chain) {
    const auto clear_column = [acc, stride](int32_t col) {
      std::fill_n(acc + static_cast<std::ptrdiff_t>(stride) * (col - 1), stride, cplx{});
    };
    clear_column(k0);
    for (int32_t j = urow[at(k0)] - 1; j < urow[at(k0 + 1)] - 1; ++j) clear_column(uc[j]);
  }
  for (int t = 0; t < nb; ++t) {
    const int32_t k = k0 + t;
    next[t] = lrow[at(k)] - 1;
    lend[t] = lrow[at(k + 1)] - 1;
    // Clear the accumulator on the structure of row k only.
    for (int32_t j = next[t]; j < lend[t]; ++j) e.set(t, lc[j], cplx{});
    if (!chain) {
      e.set(t, k, cplx{});
      for (int32_t j = urow[at(k)] - 1; j < urow[at(k + 1)] - 1; ++j) e.set(t, uc[j], cplx{});
    }
    const int32_t row = f.r[at(k)];
    for (int32_t j = f.ia[at(row)] - 1; j < f.ia[at(row + 1)] - 1; ++j) e.set(t, f.ic[at(f.ja[j])], f.a[j]);
    s[t] = f.rhs[at(row)];
  }

  // The block's L columns below k0 in ascending order: row i is final when
  // it is reached, since the updates of rows before it touch only columns
  // beyond them. Each U row goes once to every block row holding column i.
  // head[t]: the next such column of row t, or none.
  constexpr int32_t none = std::numeric_limits<int32_t>::max();
  const auto head_of = [&](int t) { return next[t] < lend[t] && lc[next[t]] < k0 ? lc[next[t]] : none; };
  // Rows past nb hold none, so the scans below run over the whole array.
  std::array<int32_t, max_block_rows> head;
  head.fill(none);
  for (int t = 0; t < nb; ++t) head[t] = head_of(t);
  int32_t ready_below = gate == nullptr ? k0 : 1;  // rows before this one are known final
  update_run run;
  for (;;) {
    int32_t i = none;
    for (int t = 0; t < max_block_rows; ++t) i = std::min(i, head[t]);
    if (i == none) break;
    if (i >= ready_below) {
      const int32_t last = gate->wait_for(i);
      if (last == 0) return -1;
      ready_below = last + 1;
    }
    // The run of nested U rows from i, within the final rows below the block.
    // Short rows are left to one at a time: the run's set-up would dominate.
    int len = 1;
    if (f.nested != nullptr && urow[at(i + 1)] - urow[at(i)] >= min_run_columns)
      while (len < kernels.run_rows && f.nested[i + len - 2] != 0 && i + len < ready_below) ++len;

    // Each U row of the run takes its multipliers (final: the earlier rows of
    // the run have updated their columns) and updates the run's later columns
    // at once; then the run updates the columns they all share.
    for (int q = 0; q < len; ++q) {
      const int32_t src = i + q;
      update_group& g = run.source[q];
      g.count = 0;
      unsigned holding = 0;  // bit t: row t has column src next
      for (int t = 0; t < max_block_rows; ++t) holding |= static_cast<unsigned>(head[t] == src) << t;
      for (; holding != 0; holding &= holding - 1) {
        const int t = std::countr_zero(holding);
        const cplx m = e.get(t, src);
        lv[next[t]++] = m;
        s[t] = s[t] - m * w[src - 1];
        head[t] = head_of(t);
        g.row[g.count] = t;
        g.m[g.count++] = m;
      }
      const int32_t beg = urow[at(src)] - 1, end = urow[at(src + 1)] - 1;
      const int32_t own = len - 1 - q;  // columns src + 1 .. i + len - 1
      if (g.count > 0 && own > 0) update(acc, stride, g, uc + beg, uc + beg + own, uv + beg);
      if (len == 1) {
        if (g.count > 0) update(acc, stride, g, uc + beg, uc + end, uv + beg);
      } else {
        run.val[q] = uv + beg + own;
      }
    }
    if (len > 1) {
      run.count = len;
      const int32_t last = i + len - 1;
      kernels.update_run(acc, stride, run, uc + urow[at(last)] - 1, uc + urow[at(last + 1)] - 1);
    }
  }

  // Rows of the block in turn; each finished row updates the later ones.
  for (int t = 0; t < nb; ++t) {
    const int32_t k = k0 + t;
    const cplx p = e.get(t, k);
    if (p.re == 0.0 && p.im == 0.0) return k;
    const cplx d = recip(p);
    f.dinv[at(k)] = d;
    w[k - 1] = s[t] * d;
    const int32_t beg = urow[at(k)] - 1, end = urow[at(k + 1)] - 1;
    for (int32_t j = beg; j < end; ++j) uv[j] = e.get(t, uc[j]) * d;
    if (gate != nullptr) gate->rows_final(k0, t + 1);

    g.count = 0;
    for (int t2 = t + 1; t2 < nb; ++t2) {
      if (next[t2] >= lend[t2] || lc[next[t2]] != k) continue;
      const cplx m = e.get(t2, k);
      lv[next[t2]++] = m;
      s[t2] = s[t2] - m * w[k - 1];
      g.row[g.count] = t2;
      g.m[g.count++] = m;
    }
    if (g.count > 0) update(acc, stride, g, uc + beg, uc + end, uv + beg);
  }
  return 0;
}

}  // namespace

int32_t factor_rows(const factor_arrays& f, const update_kernels& kernels, cplx* acc, int stride, int32_t k0, int nb,
                    const row_gate* gate) {
  if (kernels.split && stride > 1) return factor_rows_in<true>(f, kernels, acc, stride, k0, nb, gate);
  return factor_rows_in<false>(f, kernels, acc, stride, k0, nb, gate);
}

void find_nested_rows(int32_t n, const int32_t* urow, const int32_t* ucol, uint8_t* nested) {
  for (int32_t i = 1; i <= n; ++i) {
    nested[i - 1] = 0;
    if (i == n) break;
    const int32_t beg = urow[i - 1] - 1, end = urow[i] - 1, next_beg = urow[i] - 1, next_end = urow[i + 1] - 1;
    if (end - beg != next_end - next_beg + 1 || ucol[beg] != i + 1) continue;
    nested[i - 1] = std::equal(ucol + beg + 1, ucol + end, ucol + next_beg) ? 1 : 0;
  }
}

// The rows are taken in descending order, so U is read backwards row by row
// though forwards within a row, which the processor's prefetchers do not
// follow: the values and columns some rows ahead are asked for explicitly.
void back_substitute(const factor_arrays& f, const int32_t* c, cplx* z) {
  const auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };
  constexpr int32_t ahead = 256;  // U entries, 4 KiB of values
  for (int32_t k = f.n; k >= 1; --k) {
    const int32_t beg = f.urow[at(k)] - 1, end = f.urow[at(k + 1)] - 1;
    for (int32_t j = std::max(0, beg - ahead); j < std::max(0, end - ahead); j += 4) {
      __builtin_prefetch(f.uval + j);                  // 4 values a cache line
      if (j % 16 < 4) __builtin_prefetch(f.ucol + j);  // 16 columns a cache line
    }
    cplx sum = f.w[k - 1];
    for (int32_t j = beg; j < end; ++j) sum = sum - f.uval[j] * f.w[f.ucol[j] - 1];
    f.w[k - 1] = sum;
    z[at(c[at(k)])] = sum;
  }
}

}  // namespace cell
