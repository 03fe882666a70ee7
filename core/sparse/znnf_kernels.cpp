#include "core/sparse/znnf_kernels.hpp"

#include <array>
#include <cstddef>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define CELL_X86_AVX 1
#include <immintrin.h>
#endif

namespace cell {

// Nearly all of the factorisation's work is here, so the loops walk raw
// pointers with the multipliers in registers. The vector forms compute, lane
// by lane, exactly the scalar operations (m.re u.re - m.im u.im,
// m.re u.im + m.im u.re) and then acc - product: x - y is x + (-y) bit for
// bit, and (-q) t = -(q t). Only separate multiplies, adds and subtracts are
// written, never a fused one; the wide kernels, whose instruction sets hold
// fused multiply-adds, also forbid contraction themselves, whatever the
// build's flags.
namespace {

constexpr int block8 = 8;    // rows per block of the 128-bit and 256-bit kernels
constexpr int block16 = 16;  // rows per block of the 512-bit kernels (split layout)
static_assert(block16 <= max_block_rows);

// Rows first .. first + S - 1 of the group, one 128-bit word per entry.
#if defined(__SSE2__)
template <int Stride, int S>
[[gnu::always_inline]] inline void update_rows(cplx* acc_base, const update_group& g, int first, const int32_t* col,
                                               const int32_t* col_end, const cplx* val) {
  double* acc[S];
  __m128d m_re[S], m_im[S];
#pragma GCC unroll 4
  for (int s = 0; s < S; ++s) {
    const cplx m = g.m[first + s];
    acc[s] = reinterpret_cast<double*>(acc_base + g.row[first + s]);
    m_re[s] = _mm_set1_pd(m.re);        // (m.re, m.re)
    m_im[s] = _mm_set_pd(m.im, -m.im);  // (-m.im, m.im), low lane first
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
[[gnu::always_inline]] inline void update_rows(cplx* acc_base, const update_group& g, int first, const int32_t* col,
                                               const int32_t* col_end, const cplx* val) {
  for (; col != col_end; ++col, ++val)
    for (int s = first; s < first + S; ++s) {
      cplx& x = acc_base[Stride * (*col - 1) + g.row[s]];
      x = x - g.m[s] * *val;
    }
}
#endif

// Any group, four rows at a time.
[[gnu::always_inline]] inline void update_by_rows(cplx* acc, int stride, const update_group& g, const int32_t* col,
                                                  const int32_t* col_end, const cplx* val) {
  if (stride == 1) return update_rows<1, 1>(acc, g, 0, col, col_end, val);
  int first = 0;
  for (; first + 4 <= g.count; first += 4) update_rows<block8, 4>(acc, g, first, col, col_end, val);
  switch (g.count - first) {
    case 1:
      return update_rows<block8, 1>(acc, g, first, col, col_end, val);
    case 2:
      return update_rows<block8, 2>(acc, g, first, col, col_end, val);
    case 3:
      return update_rows<block8, 3>(acc, g, first, col, col_end, val);
    default:
      return;
  }
}

void update_baseline(cplx* acc, int stride, const update_group& g, const int32_t* col, const int32_t* col_end,
                     const cplx* val) {
  update_by_rows(acc, stride, g, col, col_end, val);
}

// A run as its U rows one after the other: per entry the same order.
template <group_update Update>
void run_by_rows(cplx* acc, int stride, const update_run& run, const int32_t* col, const int32_t* col_end) {
  for (int r = 0; r < run.count; ++r)
    if (run.source[r].count > 0) Update(acc, stride, run.source[r], col, col_end, run.val[r]);
}

#if defined(CELL_X86_AVX)
// A multiplier without default initialisation, for scratch filled per call.
struct cplx_parts {
  double re, im;
};

// A group split into pairs of block rows (2q, 2q + 1), whose entries of a
// column form one 256-bit word updated with u broadcast to both halves, and
// single rows, updated with 128-bit words.
struct pair_split {
  int pairs = 0, singles = 0;
  int pair_row[block8 / 2];  // even row of each pair
  int single_row[block8];
  cplx_parts pair_m[block8];  // two per pair
  cplx_parts single_m[block8];
};

template <int P, int S>
__attribute__((target("avx"), optimize("fp-contract=off"))) void update_pairs_avx(cplx* acc_base, const pair_split& q,
                                                                                  const int32_t* col,
                                                                                  const int32_t* col_end,
                                                                                  const cplx* val) {
  constexpr int np = P > 0 ? P : 1, ns = S > 0 ? S : 1;
  double* pair_acc[np];
  double* single_acc[ns];
  __m256d re[np], im[np];
  __m128d re1[ns], im1[ns];
#pragma GCC unroll 4
  for (int p = 0; p < P; ++p) {
    const cplx_parts a = q.pair_m[2 * p], b = q.pair_m[2 * p + 1];
    pair_acc[p] = reinterpret_cast<double*>(acc_base + q.pair_row[p]);
    re[p] = _mm256_set_pd(b.re, b.re, a.re, a.re);
    im[p] = _mm256_set_pd(b.im, -b.im, a.im, -a.im);
  }
#pragma GCC unroll 4
  for (int s = 0; s < S; ++s) {
    const cplx_parts a = q.single_m[s];
    single_acc[s] = reinterpret_cast<double*>(acc_base + q.single_row[s]);
    re1[s] = _mm_set1_pd(a.re);
    im1[s] = _mm_set_pd(a.im, -a.im);
  }
  for (; col != col_end; ++col, ++val) {
    const std::ptrdiff_t at = 2 * block8 * static_cast<std::ptrdiff_t>(*col) - 2 * block8;
    const __m256d u = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(val));  // (u.re, u.im, u.re, u.im)
    const __m256d u_swap = _mm256_permute_pd(u, 0x5);                              // (u.im, u.re, u.im, u.re)
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p) {
      const __m256d prod = _mm256_add_pd(_mm256_mul_pd(re[p], u), _mm256_mul_pd(im[p], u_swap));
      double* x = pair_acc[p] + at;
      _mm256_storeu_pd(x, _mm256_sub_pd(_mm256_loadu_pd(x), prod));
    }
#pragma GCC unroll 4
    for (int s = 0; s < S; ++s) {
      const __m128d prod =
          _mm_add_pd(_mm_mul_pd(re1[s], _mm256_castpd256_pd128(u)), _mm_mul_pd(im1[s], _mm256_castpd256_pd128(u_swap)));
      double* x = single_acc[s] + at;
      _mm_storeu_pd(x, _mm_sub_pd(_mm_loadu_pd(x), prod));
    }
  }
}

// avx_kernels[P][S] for P pairs and S singles, 2 P + S <= block8.
using pair_kernel = void (*)(cplx*, const pair_split&, const int32_t*, const int32_t*, const cplx*);

template <int P, int... S>
constexpr std::array<pair_kernel, sizeof...(S)> kernel_row(std::integer_sequence<int, S...>) {
  return {{(2 * P + S <= block8 && P + S > 0 ? &update_pairs_avx<P, S> : nullptr)...}};
}

template <int... P>
constexpr auto kernel_table(std::integer_sequence<int, P...>) {
  return std::array{kernel_row<P>(std::make_integer_sequence<int, block8 + 1>{})...};
}

constexpr auto avx_kernels = kernel_table(std::make_integer_sequence<int, block8 / 2 + 1>{});

__attribute__((target("avx"), optimize("fp-contract=off"))) void update_avx(cplx* acc, int stride,
                                                                            const update_group& g, const int32_t* col,
                                                                            const int32_t* col_end, const cplx* val) {
  if (stride == 1) return update_rows<1, 1>(acc, g, 0, col, col_end, val);
  pair_split q;
  for (int s = 0; s < g.count; ++s) {
    const int t = g.row[s];
    if (t % 2 == 0 && s + 1 < g.count && g.row[s + 1] == t + 1) {
      q.pair_row[q.pairs] = t;
      q.pair_m[2 * q.pairs] = {g.m[s].re, g.m[s].im};
      q.pair_m[2 * q.pairs + 1] = {g.m[s + 1].re, g.m[s + 1].im};
      ++q.pairs;
      ++s;
    } else {
      q.single_row[q.singles] = t;
      q.single_m[q.singles++] = {g.m[s].re, g.m[s].im};
    }
  }
  avx_kernels[static_cast<std::size_t>(q.pairs)][static_cast<std::size_t>(q.singles)](acc, q, col, col_end, val);
}

// Blocks of sixteen rows in split layout (acc_entries): a column is four
// 512-bit words, the real parts of rows 0-7 and 8-15, then their imaginary
// parts, so a half (eight rows) of a column is a word of real parts and one
// of imaginary parts. With u.re and u.im broadcast, a half takes
// re -= m.re u.re - m.im u.im and im -= m.re u.im + m.im u.re, lane by lane
// the scalar operations, in four multiplies and four adds or subtracts for
// eight entries. Rows outside the group are masked out of loads and stores,
// so their entries are neither read nor written; a half holding no row of
// the group is skipped.
struct half_lanes {
  alignas(64) double re[block16];
  alignas(64) double im[block16];
  __mmask8 mask[2];
};

__attribute__((target("avx512f"))) half_lanes lanes_of(const update_group& g) {
  half_lanes l;
  unsigned rows = 0;
  for (int t = 0; t < block16; ++t) l.re[t] = l.im[t] = 0.0;
  for (int s = 0; s < g.count; ++s) {
    l.re[g.row[s]] = g.m[s].re;
    l.im[g.row[s]] = g.m[s].im;
    rows |= 1u << g.row[s];
  }
  l.mask[0] = static_cast<__mmask8>(rows & 0xffu);
  l.mask[1] = static_cast<__mmask8>(rows >> 8);
  return l;
}

// One U row; bit h of Halves marks a half holding rows of the group.
template <unsigned Halves>
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void update_halves_avx512(
    double* acc, const half_lanes& l, const int32_t* col, const int32_t* col_end, const cplx* val) {
  // In locals: the stores to acc could otherwise alias the masks' bytes.
  __m512d m_re[2], m_im[2];
  __mmask8 mask[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    m_re[h] = _mm512_load_pd(l.re + 8 * h);
    m_im[h] = _mm512_load_pd(l.im + 8 * h);
    mask[h] = l.mask[h];
  }
  for (; col != col_end; ++col, ++val) {
    double* x = acc + 2 * block16 * static_cast<std::ptrdiff_t>(*col) - 2 * block16;
    const __m512d u_re = _mm512_set1_pd(val->re), u_im = _mm512_set1_pd(val->im);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      if (!(Halves & (1u << h))) continue;
      const __m512d p_re = _mm512_sub_pd(_mm512_mul_pd(m_re[h], u_re), _mm512_mul_pd(m_im[h], u_im));
      const __m512d p_im = _mm512_add_pd(_mm512_mul_pd(m_re[h], u_im), _mm512_mul_pd(m_im[h], u_re));
      double* xr = x + 8 * h;
      double* xi = x + block16 + 8 * h;
      _mm512_mask_storeu_pd(xr, mask[h], _mm512_sub_pd(_mm512_maskz_loadu_pd(mask[h], xr), p_re));
      _mm512_mask_storeu_pd(xi, mask[h], _mm512_sub_pd(_mm512_maskz_loadu_pd(mask[h], xi), p_im));
    }
  }
}

using halves_update = void (*)(double*, const half_lanes&, const int32_t*, const int32_t*, const cplx*);
constexpr std::array<halves_update, 4> avx512_kernels = {nullptr, &update_halves_avx512<1>,
                                                         &update_halves_avx512<2>, &update_halves_avx512<3>};

// A run of R U rows on blocks of sixteen rows, a half at a time with the R
// multipliers of its eight rows in registers: each half of a column is
// loaded once, receives the R updates in ascending order in registers, and
// is stored once. Unless every U row of the run updates the same rows
// (SameRows), a lane outside a U row's group keeps its value through a
// masked subtract.
struct run_lanes {
  alignas(64) double re[max_run_rows][block16];
  alignas(64) double im[max_run_rows][block16];
  __mmask8 mask[max_run_rows][2];
  __mmask8 any[2];
};

template <int R, bool SameRows>
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void run_halves_avx512(
    double* acc, const run_lanes& l, const cplx* const* val_in, const int32_t* col, const int32_t* col_end) {
  const double* val[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) val[r] = &val_in[r]->re;
  for (int h = 0; h < 2; ++h) {
    const __mmask8 any = l.any[h];
    if (any == 0) continue;
    __m512d m_re[R], m_im[R];
    __mmask8 mask[R];  // in locals, as above
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      m_re[r] = _mm512_load_pd(l.re[r] + 8 * h);
      m_im[r] = _mm512_load_pd(l.im[r] + 8 * h);
      mask[r] = l.mask[r][h];
    }
    double* acc_h = acc + 8 * h - 2 * block16;
    for (std::ptrdiff_t j = 0; col + j != col_end; ++j) {
      double* x = acc_h + 2 * block16 * static_cast<std::ptrdiff_t>(col[j]);
      __m512d x_re = _mm512_maskz_loadu_pd(any, x), x_im = _mm512_maskz_loadu_pd(any, x + block16);
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        const __m512d u_re = _mm512_set1_pd(val[r][2 * j]), u_im = _mm512_set1_pd(val[r][2 * j + 1]);
        const __m512d p_re = _mm512_sub_pd(_mm512_mul_pd(m_re[r], u_re), _mm512_mul_pd(m_im[r], u_im));
        const __m512d p_im = _mm512_add_pd(_mm512_mul_pd(m_re[r], u_im), _mm512_mul_pd(m_im[r], u_re));
        if constexpr (SameRows) {
          x_re = _mm512_sub_pd(x_re, p_re);
          x_im = _mm512_sub_pd(x_im, p_im);
        } else {
          x_re = _mm512_mask_sub_pd(x_re, mask[r], x_re, p_re);
          x_im = _mm512_mask_sub_pd(x_im, mask[r], x_im, p_im);
        }
      }
      _mm512_mask_storeu_pd(x, any, x_re);
      _mm512_mask_storeu_pd(x + block16, any, x_im);
    }
  }
}

using run_update_fixed = void (*)(double*, const run_lanes&, const cplx* const*, const int32_t*, const int32_t*);
template <bool SameRows, int... R>
constexpr std::array<run_update_fixed, sizeof...(R)> run_table(std::integer_sequence<int, R...>) {
  return {{&run_halves_avx512<R + 1, SameRows>...}};
}
constexpr auto avx512_same_rows = run_table<true>(std::make_integer_sequence<int, max_run_rows>{});
constexpr auto avx512_runs = run_table<false>(std::make_integer_sequence<int, max_run_rows>{});

__attribute__((target("avx512f"), optimize("fp-contract=off"))) void run_avx512(
    cplx* acc, int stride, const update_run& run, const int32_t* col, const int32_t* col_end) {
  if (stride == 1) {
    for (int r = 0; r < run.count; ++r)
      if (run.source[r].count > 0) update_rows<1, 1>(acc, run.source[r], 0, col, col_end, run.val[r]);
    return;
  }
  run_lanes l;
  unsigned all_rows = 0;
  bool same_rows = true;
  for (int r = 0; r < run.count; ++r) {
    const update_group& g = run.source[r];
    unsigned rows = 0;
    for (int t = 0; t < block16; ++t) l.re[r][t] = l.im[r][t] = 0.0;
    for (int s = 0; s < g.count; ++s) {
      l.re[r][g.row[s]] = g.m[s].re;
      l.im[r][g.row[s]] = g.m[s].im;
      rows |= 1u << g.row[s];
    }
    l.mask[r][0] = static_cast<__mmask8>(rows & 0xffu);
    l.mask[r][1] = static_cast<__mmask8>(rows >> 8);
    same_rows = same_rows && (r == 0 || rows == all_rows);
    all_rows |= rows;
  }
  if (all_rows == 0) return;
  l.any[0] = static_cast<__mmask8>(all_rows & 0xffu);
  l.any[1] = static_cast<__mmask8>(all_rows >> 8);
  double* d = reinterpret_cast<double*>(acc);
  const auto r = static_cast<std::size_t>(run.count - 1);
  (same_rows ? avx512_same_rows : avx512_runs)[r](d, l, run.val.data(), col, col_end);
}

__attribute__((target("avx512f"), optimize("fp-contract=off"))) void update_avx512(
    cplx* acc, int stride, const update_group& g, const int32_t* col, const int32_t* col_end, const cplx* val) {
  if (stride == 1) return update_rows<1, 1>(acc, g, 0, col, col_end, val);
  const half_lanes l = lanes_of(g);
  const unsigned halves = (l.mask[0] != 0 ? 1u : 0u) | (l.mask[1] != 0 ? 2u : 0u);
  if (halves == 0) return;
  avx512_kernels[halves](reinterpret_cast<double*>(acc), l, col, col_end, val);
}
#endif

}  // namespace

update_kernels kernels_of(kernel_width width) {
  switch (width) {
    case kernel_width::baseline:
      return {update_baseline, run_by_rows<update_baseline>, block8};
#if defined(CELL_X86_AVX)
    case kernel_width::avx:
      if (__builtin_cpu_supports("avx")) return {update_avx, run_by_rows<update_avx>, block8};
      return {};
    case kernel_width::avx512:
      if (__builtin_cpu_supports("avx512f")) return {update_avx512, run_avx512, block16, true};
      return {};
#endif
    default:
      return {};
  }
}

update_kernels widest_kernels() {
  for (kernel_width w : {kernel_width::avx512, kernel_width::avx})
    if (const update_kernels k = kernels_of(w); k.update != nullptr) return k;
  return kernels_of(kernel_width::baseline);
}

}  // namespace cell
