// The 512-bit kernels (AVX-512F, in target attributes): blocks of sixteen
// rows in split layout, masked lanes.
#include <array>
#include <utility>

#include "core/sparse/znnf_kernels_shared.hpp"

namespace cell::znnf_kernel_sets {

#if defined(CELL_X86_AVX)
namespace {

constexpr int block16 = 16;  // rows per block of the 512-bit kernels (split layout)
static_assert(block16 <= max_block_rows);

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

}  // namespace

update_kernels avx512() { return {update_avx512, run_avx512, block16, true}; }
#else
update_kernels avx512() { return {}; }
#endif

}  // namespace cell::znnf_kernel_sets
