#include "core/sparse/znnf.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define CELL_X86_AVX 1
#include <immintrin.h>
#endif

namespace cell {

namespace {

// Rows are factored in blocks of block_rows consecutive rows when the unused
// capacity of uval (after its usize values) holds an accumulator for each of
// them; otherwise one at a time in rowacc. In a block, entry (t, col) of the
// accumulators lies at acc[block_rows (col - 1) + t], so the block's four
// entries of a column share one cache line, and a U row needed by several
// rows of the block is streamed once for all of them. Every accumulator entry
// still receives exactly the sequence of operations of the row-by-row loop:
// updates by the U rows i of its L row in ascending i, each acc - m * u with
// the same m and u.
constexpr int block_rows = 4;

// The rows of a block that take their update from one U row.
struct update_group {
  int count = 0;
  std::array<int, block_rows> row{};  // positions t in the block, ascending
  std::array<cplx, block_rows> m{};
};

// acc(t, col) = acc(t, col) - m_t * val over one U row, for the rows t of a
// group. Nearly all of the work is here, so the loops walk raw pointers with
// the m_t in registers. The vector forms compute, lane by lane, exactly the
// scalar operations (m.re u.re - m.im u.im, m.re u.im + m.im u.re) and then
// acc - product: x - y is x + (-y) bit for bit, and (-q) t = -(q t). Only
// separate multiplies, adds and subtracts are written, never a fused one.
#if defined(__SSE2__)
template <int Stride, int S>
[[gnu::always_inline]] inline void update_rows(cplx* acc_base, const update_group& g, const int32_t* col, const int32_t* col_end,
                        const cplx* val) {
  double* acc[S];
  __m128d m_re[S], m_im[S];
#pragma GCC unroll 4
  for (int s = 0; s < S; ++s) {
    acc[s] = reinterpret_cast<double*>(acc_base + g.row[s]);
    m_re[s] = _mm_set1_pd(g.m[s].re);             // (m.re, m.re)
    m_im[s] = _mm_set_pd(g.m[s].im, -g.m[s].im);  // (-m.im, m.im), low lane first
  }
  const double* v = reinterpret_cast<const double*>(val);
  for (; col != col_end; ++col, v += 2) {
    const std::ptrdiff_t at = 2 * Stride * static_cast<std::ptrdiff_t>(*col) - 2 * Stride;
    const __m128d u = _mm_loadu_pd(v);               // (u.re, u.im)
    const __m128d u_swap = _mm_shuffle_pd(u, u, 1);  // (u.im, u.re)
#pragma GCC unroll 4
    for (int s = 0; s < S; ++s) {
      const __m128d prod = _mm_add_pd(_mm_mul_pd(m_re[s], u), _mm_mul_pd(m_im[s], u_swap));
      double* x = acc[s] + at;
      _mm_storeu_pd(x, _mm_sub_pd(_mm_loadu_pd(x), prod));
    }
  }
}
#else
template <int Stride, int S>
[[gnu::always_inline]] inline void update_rows(cplx* acc_base, const update_group& g, const int32_t* col, const int32_t* col_end,
                        const cplx* val) {
  for (; col != col_end; ++col, ++val)
    for (int s = 0; s < S; ++s) {
      cplx& x = acc_base[Stride * (*col - 1) + g.row[s]];
      x = x - g.m[s] * *val;
    }
}
#endif

[[gnu::always_inline]] inline void update_group_rows(cplx* acc, int stride, const update_group& g, const int32_t* col,
                              const int32_t* col_end, const cplx* val) {
  if (stride == 1) return update_rows<1, 1>(acc, g, col, col_end, val);
  switch (g.count) {
    case 1:
      return update_rows<block_rows, 1>(acc, g, col, col_end, val);
    case 2:
      return update_rows<block_rows, 2>(acc, g, col, col_end, val);
    case 3:
      return update_rows<block_rows, 3>(acc, g, col, col_end, val);
    default:
      return update_rows<block_rows, 4>(acc, g, col, col_end, val);
  }
}

using group_update = void (*)(cplx*, int, const update_group&, const int32_t*, const int32_t*, const cplx*);

void update_baseline(cplx* acc, int stride, const update_group& g, const int32_t* col, const int32_t* col_end,
                     const cplx* val) {
  update_group_rows(acc, stride, g, col, col_end, val);
}

#if defined(CELL_X86_AVX)
// All four rows of a block: one column's four accumulator entries are two
// 256-bit words, rows (0, 1) and (2, 3), updated with u broadcast to both halves.
[[gnu::always_inline]] __attribute__((target("avx"))) inline void update_block_avx(cplx* acc_base, const update_group& g,
                                                            const int32_t* col, const int32_t* col_end,
                                                            const cplx* val) {
  const cplx m0 = g.m[0], m1 = g.m[1], m2 = g.m[2], m3 = g.m[3];
  const __m256d re01 = _mm256_set_pd(m1.re, m1.re, m0.re, m0.re);
  const __m256d im01 = _mm256_set_pd(m1.im, -m1.im, m0.im, -m0.im);
  const __m256d re23 = _mm256_set_pd(m3.re, m3.re, m2.re, m2.re);
  const __m256d im23 = _mm256_set_pd(m3.im, -m3.im, m2.im, -m2.im);
  double* acc = reinterpret_cast<double*>(acc_base);
  for (; col != col_end; ++col, ++val) {
    const std::ptrdiff_t at = 2 * block_rows * static_cast<std::ptrdiff_t>(*col) - 2 * block_rows;
    const __m256d u = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(val));  // (u.re, u.im, u.re, u.im)
    const __m256d u_swap = _mm256_permute_pd(u, 0x5);                              // (u.im, u.re, u.im, u.re)
    const __m256d p01 = _mm256_add_pd(_mm256_mul_pd(re01, u), _mm256_mul_pd(im01, u_swap));
    const __m256d p23 = _mm256_add_pd(_mm256_mul_pd(re23, u), _mm256_mul_pd(im23, u_swap));
    double* x = acc + at;
    _mm256_storeu_pd(x, _mm256_sub_pd(_mm256_loadu_pd(x), p01));
    _mm256_storeu_pd(x + 4, _mm256_sub_pd(_mm256_loadu_pd(x + 4), p23));
  }
}

// The same kernels with three-operand encodings; a full group of a block
// takes the 256-bit kernel.
__attribute__((target("avx"))) void update_avx(cplx* acc, int stride, const update_group& g, const int32_t* col,
                                               const int32_t* col_end, const cplx* val) {
  if (stride == block_rows && g.count == block_rows) return update_block_avx(acc, g, col, col_end, val);
  update_group_rows(acc, stride, g, col, col_end, val);
}
#endif

// The widest kernels the processor runs; all give the same bits.
group_update pick_update() {
#if defined(CELL_X86_AVX)
  if (__builtin_cpu_supports("avx")) return update_avx;
#endif
  return update_baseline;
}

}  // namespace

void znnf(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
          std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<const int32_t> lrow, std::span<const int32_t> lcol,
          std::span<cplx> lval, int32_t lmax, std::span<cplx> dinv, std::span<const int32_t> urow,
          std::span<const int32_t> ucol, std::span<cplx> uval, int32_t umax, std::span<cplx> rowacc,
          std::span<cplx> wvec, int32_t& flag) {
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
  const group_update update = pick_update();

  // Accumulators: block_rows interleaved ones in the spare uval capacity,
  // started on a 64-byte boundary when there is room, else rowacc alone.
  const std::size_t spare = static_cast<std::size_t>(umax - usize);
  const std::size_t block_words = static_cast<std::size_t>(block_rows) * static_cast<std::size_t>(n);
  const int stride = spare >= block_words + 3 ? block_rows : 1;
  cplx* acc = rowacc.data();
  if (stride == block_rows) {
    const std::size_t skip = (64 - reinterpret_cast<std::uintptr_t>(uv + usize) % 64) % 64 / sizeof(cplx);
    acc = uval.subspan(static_cast<std::size_t>(usize) + skip, block_words).data();
  }
  const auto entry = [acc, stride](int t, int32_t col) -> cplx& { return acc[stride * (col - 1) + t]; };

  std::array<cplx, block_rows> s{};       // forward-substitution sums
  std::array<int32_t, block_rows> next{};  // next unused L position of each row (0-based)
  std::array<int32_t, block_rows> lend{};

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
    constexpr int32_t none = std::numeric_limits<int32_t>::max();
    for (;;) {
      int32_t i = none;
      for (int t = 0; t < nb; ++t)
        if (next[t] < lend[t] && lc[next[t]] < k0) i = std::min(i, lc[next[t]]);
      if (i == none) break;
      update_group g;
      for (int t = 0; t < nb; ++t) {
        if (next[t] >= lend[t] || lc[next[t]] != i) continue;
        const cplx m = entry(t, i);
        lv[next[t]++] = m;
        s[t] = s[t] - m * w[i - 1];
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

      update_group g;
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
