// The 256-bit kernels (AVX, in target attributes): blocks of sixteen rows in
// split layout.
#include <array>
#include <utility>

#include "core/sparse/znnf_kernels_shared.hpp"

namespace cell::znnf_kernel_sets {

#if defined(CELL_X86_AVX)
namespace {

// Blocks of sixteen rows in split layout (acc_entries) with 256-bit words: a
// quarter (four rows) of a column is a word of real parts and one of
// imaginary parts, updated as the 512-bit halves of znnf_kernels_avx512.cpp
// are, lane by lane the scalar operations. AVX's masked stores are slow on
// some processors, so a quarter is loaded and stored whole: a lane whose row
// takes no update from the U row has its product cleared to +0 (bitwise
// and), and x - (+0) is x bit for bit, signed zeros included; entries
// outside a row's structure are rewritten with their own bits. A quarter
// holding no row of the group is skipped.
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

}  // namespace

update_kernels avx() { return {update_avx, run_avx, qblock, true, avx_run_rows}; }
#else
update_kernels avx() { return {}; }
#endif

}  // namespace cell::znnf_kernel_sets
