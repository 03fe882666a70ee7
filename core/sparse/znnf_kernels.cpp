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

constexpr int block8 = 8;    // rows per block of the 128-bit kernels (interleaved layout)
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
// A group's multipliers by block row, 0 for the first `rows` rows outside
// it; returns the set of the group's rows (bit t: row t).
inline unsigned scatter_multipliers(const update_group& g, int rows, double* re, double* im) {
  for (int t = 0; t < rows; ++t) re[t] = im[t] = 0.0;
  unsigned in_group = 0;
  for (int s = 0; s < g.count; ++s) {
    re[g.row[s]] = g.m[s].re;
    im[g.row[s]] = g.m[s].im;
    in_group |= 1u << g.row[s];
  }
  return in_group;
}

// Blocks of sixteen rows in split layout (acc_entries) with 256-bit words: a
// quarter (four rows) of a column is a word of real parts and one of
// imaginary parts, updated as the 512-bit halves below are, lane by lane the
// scalar operations. AVX's masked stores are slow on some processors, so a
// quarter is loaded and stored whole: a lane whose row takes no update from
// the U row has its product cleared to +0 (bitwise and), and x - (+0) is x
// bit for bit, signed zeros included; entries outside a row's structure are
// rewritten with their own bits. A quarter holding no row of the group is
// skipped.
constexpr int qblock = 16;
constexpr int quarters = qblock / 4;
// With sixteen vector registers, a run of more than four U rows spills its
// multipliers: four was the fastest on a 256-bit core (Zen 3: 1.26 s at
// 150 x 150 against 1.28, 1.30 and 1.55 s for five, six and eight).
constexpr int avx_run_rows = 4;
static_assert(qblock <= max_block_rows && qblock % 8 == 0);

struct quarter_lanes {
  alignas(32) double re[qblock];
  alignas(32) double im[qblock];
  alignas(32) uint64_t keep[qblock];  // all ones for a row of the group, else 0
  unsigned present = 0;               // bit q: quarter q holds rows of the group
  unsigned partial = 0;               // bit q: quarter q also holds rows outside it
};

inline void fill_lanes(const update_group& g, double* re, double* im, uint64_t* keep, unsigned& present,
                       unsigned& partial) {
  const unsigned rows = scatter_multipliers(g, qblock, re, im);
  for (int t = 0; t < qblock; ++t) keep[t] = (rows >> t) & 1u ? ~uint64_t{0} : 0;
  present = partial = 0;
  for (int q = 0; q < quarters; ++q) {
    const unsigned in_q = (rows >> (4 * q)) & 0xfu;
    present |= static_cast<unsigned>(in_q != 0) << q;
    partial |= static_cast<unsigned>(in_q != 0 && in_q != 0xfu) << q;
  }
}

// m u on one quarter, given u broadcast; Partial: lanes outside keep take +0.
template <bool Partial>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void quarter_product(
    __m256d m_re, __m256d m_im, __m256d u_re, __m256d u_im, __m256d keep, __m256d& p_re, __m256d& p_im) {
  p_re = _mm256_sub_pd(_mm256_mul_pd(m_re, u_re), _mm256_mul_pd(m_im, u_im));
  p_im = _mm256_add_pd(_mm256_mul_pd(m_re, u_im), _mm256_mul_pd(m_im, u_re));
  if constexpr (Partial) {
    p_re = _mm256_and_pd(p_re, keep);
    p_im = _mm256_and_pd(p_im, keep);
  }
}

[[gnu::always_inline]] inline __attribute__((target("avx"))) __m256d load_keep(const uint64_t* keep) {
  return _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(keep)));
}

// acc -= m u on one quarter.
template <bool Partial>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void quarter_update(
    double* xr, double* xi, __m256d m_re, __m256d m_im, __m256d keep, __m256d u_re, __m256d u_im) {
  __m256d p_re, p_im;
  quarter_product<Partial>(m_re, m_im, u_re, u_im, keep, p_re, p_im);
  _mm256_storeu_pd(xr, _mm256_sub_pd(_mm256_loadu_pd(xr), p_re));
  _mm256_storeu_pd(xi, _mm256_sub_pd(_mm256_loadu_pd(xi), p_im));
}

// One U row; bit q of Present marks a quarter holding rows of the group, of
// Partial one holding rows outside it too.
template <unsigned Present, unsigned Partial>
__attribute__((target("avx"), optimize("fp-contract=off"))) void update_quarters_avx(
    double* acc, const quarter_lanes& l, const int32_t* col, const int32_t* col_end, const cplx* val) {
  __m256d m_re[quarters], m_im[quarters], keep[quarters];
#pragma GCC unroll 4
  for (int q = 0; q < quarters; ++q) {
    m_re[q] = _mm256_load_pd(l.re + 4 * q);
    m_im[q] = _mm256_load_pd(l.im + 4 * q);
    keep[q] = load_keep(l.keep + 4 * q);
  }
  for (; col != col_end; ++col, ++val) {
    double* x = acc + 2 * qblock * static_cast<std::ptrdiff_t>(*col) - 2 * qblock;
    const __m256d u_re = _mm256_broadcast_sd(&val->re), u_im = _mm256_broadcast_sd(&val->im);
#pragma GCC unroll 4
    for (int q = 0; q < quarters; ++q) {
      if (!(Present & (1u << q))) continue;
      if (Partial & (1u << q))
        quarter_update<true>(x + 4 * q, x + qblock + 4 * q, m_re[q], m_im[q], keep[q], u_re, u_im);
      else
        quarter_update<false>(x + 4 * q, x + qblock + 4 * q, m_re[q], m_im[q], keep[q], u_re, u_im);
    }
  }
}

// update_quarters_avx for every (Present, Partial) with Partial within Present.
using quarters_update = void (*)(double*, const quarter_lanes&, const int32_t*, const int32_t*, const cplx*);
constexpr unsigned quarter_sets = 1u << quarters;
template <unsigned Present, unsigned... Partial>
constexpr std::array<quarters_update, sizeof...(Partial)> quarters_row(std::integer_sequence<unsigned, Partial...>) {
  return {{((Partial & ~Present) == 0 ? &update_quarters_avx<Present, Partial> : nullptr)...}};
}
template <unsigned... Present>
constexpr auto quarters_table(std::integer_sequence<unsigned, Present...>) {
  return std::array{quarters_row<Present>(std::make_integer_sequence<unsigned, quarter_sets>{})...};
}
constexpr auto avx_kernels = quarters_table(std::make_integer_sequence<unsigned, quarter_sets>{});

__attribute__((target("avx"), optimize("fp-contract=off"))) void update_avx(cplx* acc, int stride,
                                                                            const update_group& g, const int32_t* col,
                                                                            const int32_t* col_end, const cplx* val) {
  if (stride == 1) return update_rows<1, 1>(acc, g, 0, col, col_end, val);
  quarter_lanes l;
  fill_lanes(g, l.re, l.im, l.keep, l.present, l.partial);
  if (l.present == 0) return;
  avx_kernels[l.present][l.partial](reinterpret_cast<double*>(acc), l, col, col_end, val);
}

// A run of R U rows, a quarter at a time: each quarter of a column is loaded
// once, receives the R updates in ascending order in registers, and is
// stored once. A quarter where some U row of the run leaves out a row the
// run updates (or one it does not) takes the cleared products.
struct quarter_run_lanes {
  alignas(32) double re[avx_run_rows][qblock];
  alignas(32) double im[avx_run_rows][qblock];
  alignas(32) uint64_t keep[avx_run_rows][qblock];
  unsigned present = 0;  // quarters holding rows of any U row of the run
  unsigned partial = 0;  // quarters where some U row's rows are not all four
};

// K adjacent quarters from quarter q (K = 2: eight rows) at once. Two
// quarters give two independent chains of subtractions per column, which
// keeps both multipliers busy where one quarter's chain of R dependent
// subtractions would leave them waiting.
template <int R, int K, bool Partial>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void run_adjacent(
    double* acc_q, const quarter_run_lanes& l, int q, const double* const* val, const int32_t* col,
    const int32_t* col_end) {
  __m256d m_re[R][K], m_im[R][K];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
    for (int k = 0; k < K; ++k) {
      m_re[r][k] = _mm256_load_pd(l.re[r] + 4 * (q + k));
      m_im[r][k] = _mm256_load_pd(l.im[r] + 4 * (q + k));
    }
  for (std::ptrdiff_t j = 0; col + j != col_end; ++j) {
    double* x = acc_q + 2 * qblock * static_cast<std::ptrdiff_t>(col[j]);
    __m256d x_re[K], x_im[K];
#pragma GCC unroll 2
    for (int k = 0; k < K; ++k) {
      x_re[k] = _mm256_loadu_pd(x + 4 * k);
      x_im[k] = _mm256_loadu_pd(x + qblock + 4 * k);
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m256d u_re = _mm256_broadcast_sd(val[r] + 2 * j), u_im = _mm256_broadcast_sd(val[r] + 2 * j + 1);
#pragma GCC unroll 2
      for (int k = 0; k < K; ++k) {
        __m256d p_re, p_im;
        const __m256d keep = Partial ? load_keep(l.keep[r] + 4 * (q + k)) : __m256d{};
        quarter_product<Partial>(m_re[r][k], m_im[r][k], u_re, u_im, keep, p_re, p_im);
        x_re[k] = _mm256_sub_pd(x_re[k], p_re);
        x_im[k] = _mm256_sub_pd(x_im[k], p_im);
      }
    }
#pragma GCC unroll 2
    for (int k = 0; k < K; ++k) {
      _mm256_storeu_pd(x + 4 * k, x_re[k]);
      _mm256_storeu_pd(x + qblock + 4 * k, x_im[k]);
    }
  }
}

// The quarters of a run two at a time where both hold rows of it.
template <int R>
__attribute__((target("avx"), optimize("fp-contract=off"))) void run_quarters_avx(
    double* acc, const quarter_run_lanes& l, const cplx* const* val_in, const int32_t* col, const int32_t* col_end) {
  const double* val[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) val[r] = &val_in[r]->re;
  for (int q = 0; q < quarters; q += 2) {
    const unsigned present = (l.present >> q) & 3u, partial = (l.partial >> q) & 3u;
    double* acc_q = acc + 4 * q - 2 * qblock;
    if (present == 3u) {
      if (partial != 0)
        run_adjacent<R, 2, true>(acc_q, l, q, val, col, col_end);
      else
        run_adjacent<R, 2, false>(acc_q, l, q, val, col, col_end);
      continue;
    }
    for (int k = 0; k < 2; ++k) {
      if (!(present & (1u << k))) continue;
      if (partial & (1u << k))
        run_adjacent<R, 1, true>(acc_q + 4 * k, l, q + k, val, col, col_end);
      else
        run_adjacent<R, 1, false>(acc_q + 4 * k, l, q + k, val, col, col_end);
    }
  }
}

using quarters_run = void (*)(double*, const quarter_run_lanes&, const cplx* const*, const int32_t*, const int32_t*);
template <int... R>
constexpr std::array<quarters_run, sizeof...(R)> quarters_run_table(std::integer_sequence<int, R...>) {
  return {{&run_quarters_avx<R + 1>...}};
}
constexpr auto avx_runs = quarters_run_table(std::make_integer_sequence<int, avx_run_rows>{});

__attribute__((target("avx"), optimize("fp-contract=off"))) void run_avx(cplx* acc, int stride,
                                                                         const update_run& run, const int32_t* col,
                                                                         const int32_t* col_end) {
  if (stride == 1) {
    for (int r = 0; r < run.count; ++r)
      if (run.source[r].count > 0) update_rows<1, 1>(acc, run.source[r], 0, col, col_end, run.val[r]);
    return;
  }
  quarter_run_lanes l;
  unsigned present[avx_run_rows], partial[avx_run_rows];
  for (int r = 0; r < run.count; ++r)
    fill_lanes(run.source[r], l.re[r], l.im[r], l.keep[r], present[r], partial[r]);
  // A quarter needs no clearing when every U row updates all four of its rows.
  unsigned all = quarter_sets - 1;
  for (int r = 0; r < run.count; ++r) {
    l.present |= present[r];
    all &= present[r] & ~partial[r];
  }
  if (l.present == 0) return;
  l.partial = l.present & ~all;
  avx_runs[static_cast<std::size_t>(run.count - 1)](reinterpret_cast<double*>(acc), l, run.val.data(), col, col_end);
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
  const unsigned rows = scatter_multipliers(g, block16, l.re, l.im);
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
    const unsigned rows = scatter_multipliers(run.source[r], block16, l.re[r], l.im[r]);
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
      if (__builtin_cpu_supports("avx")) return {update_avx, run_avx, qblock, true, avx_run_rows};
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
