// What the kernel files of every instruction set share (znnf_kernels.cpp
// dispatches among them): the 128-bit (or scalar) row update, which the wide
// kernels also use for rows factored one at a time, the scattering of a
// group's multipliers by block row, and each file's kernel set.
//
// Nearly all of the factorisation's work is in these kernels, so the loops
// walk raw pointers with the multipliers in registers. The vector forms
// compute, lane by lane, exactly the scalar operations
// (m.re u.re - m.im u.im, m.re u.im + m.im u.re) and then acc - product:
// x - y is x + (-y) bit for bit, and (-q) t = -(q t). Only separate
// multiplies, adds and subtracts are written, never a fused one; the wide
// kernels, whose instruction sets hold fused multiply-adds, also forbid
// contraction themselves, whatever the build's flags. No kernel file needs
// compile flags of its own: the wide kernels carry their instruction set in
// their target attributes, and the dispatcher runs them only on a processor
// that has it.
#pragma once
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The wide kernels' intrinsics, usable in functions with a target attribute
// whatever the build's own instruction set.
#if defined(__x86_64__) && defined(__GNUC__)
#define CELL_X86_AVX 1
#include <immintrin.h>
#endif

#include "core/sparse/znnf_kernels.hpp"

namespace cell::znnf_kernel_sets {

// The kernels of each instruction set; the wide ones are empty on a build
// for another architecture. They do not check the processor: kernels_of does.
update_kernels baseline();  // 128-bit words (SSE2) or scalar: znnf_kernels_baseline.cpp
update_kernels avx();       // 256-bit words: znnf_kernels_avx.cpp
update_kernels avx512();    // 512-bit words with masked lanes: znnf_kernels_avx512.cpp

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

}  // namespace cell::znnf_kernel_sets
