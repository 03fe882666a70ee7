// The 512-bit (AVX-512F, in target attributes) kernels of the complex-
// symmetric factorisation: the 256-bit ones' loops with four complex entries
// a word. Each entry gets exactly the scalar kernels' operations: products
// (u.re w.re - u.im w.im, u.im w.re + u.re w.im) with separate multiplies,
// the instruction set's missing add-subtract written as an add of the
// product's second part with the sign of its real lanes flipped (x - y is
// x + (-y) bit for bit), then the sum or difference, terms in ascending
// order; never a fused multiply-add, whatever the build's flags. The set
// has no fused update kernel (no processor here runs these kernels to check
// one), so the factorisation forms its updates and subtracts them, which
// gives the fused kernels' bits.
#include <algorithm>

#include "core/sparse/supernodal_kernels_scalar.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace cell {

namespace {

#define CELL_AVX512 __attribute__((target("avx512f"), optimize("fp-contract=off")))

// l w for a broadcast w, lanes (re, im) of each entry: the real lanes
// l.re w.re - l.im w.im, the imaginary lanes l.im w.re + l.re w.im.
[[gnu::always_inline]] inline CELL_AVX512 __m512d product(__m512d l, __m512d l_swapped, __m512d w_re, __m512d w_im) {
  const __m512i real_signs = _mm512_set_epi64(0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN);
  const __m512d second = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(_mm512_mul_pd(l_swapped, w_im)),
                                                              real_signs));
  return _mm512_add_pd(_mm512_mul_pd(l, w_re), second);
}

// The factors of the terms broadcast into whole words, as the 256-bit
// kernels hold them: term k, column j of Q at wp[2 (k Q + j)] (re) and
// wp[2 (k Q + j) + 1] (im).
template <int Q>
[[gnu::always_inline]] inline CELL_AVX512 void broadcast_factors(const cplx* W, int64_t column_stride, int64_t nk,
                                                                 __m512d* wp) {
  for (int64_t k = 0; k < nk; ++k)
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j) {
      const cplx w = W[j * column_stride + k];
      wp[2 * (k * Q + j)] = _mm512_set1_pd(w.re);
      wp[2 * (k * Q + j) + 1] = _mm512_set1_pd(w.im);
    }
}

enum class term { first, add, subtract };
template <int Q, int R, term Op>
[[gnu::always_inline]] inline CELL_AVX512 void apply_term(const cplx* Uk, const __m512d* wk, __m512d (&acc)[Q][R]) {
  __m512d u[R], us[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    u[r] = _mm512_loadu_pd(reinterpret_cast<const double*>(Uk + 4 * r));
    us[r] = _mm512_shuffle_pd(u[r], u[r], 0x55);
  }
#pragma GCC unroll 4
  for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const __m512d p = product(u[r], us[r], wk[2 * j], wk[2 * j + 1]);
      if constexpr (Op == term::first)
        acc[j][r] = p;
      else if constexpr (Op == term::add)
        acc[j][r] = _mm512_add_pd(acc[j][r], p);
      else
        acc[j][r] = _mm512_sub_pd(acc[j][r], p);
    }
}

// As the 256-bit rows_in_words, 4 R entries a step.
template <int Q, int R>
[[gnu::always_inline]] inline CELL_AVX512 int64_t rows_in_words(const cplx* L, int64_t ld, int64_t t, int64_t t_end,
                                                                int64_t nt, int64_t k0, int64_t k1,
                                                                const __m512d* wp, int64_t q0, cplx* tmp) {
  for (; t + 4 * R <= t_end; t += 4 * R) {
    __m512d acc[Q][R];
    int64_t k = k0;
    if (k0 == 0) {
      apply_term<Q, R, term::first>(L + t, wp, acc);
      k = 1;
    } else {
#pragma GCC unroll 4
      for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
          acc[j][r] = _mm512_loadu_pd(reinterpret_cast<const double*>(tmp + (q0 + j) * nt + t + 4 * r));
    }
    for (; k < k1; ++k) apply_term<Q, R, term::add>(L + k * ld + t, wp + 2 * Q * (k - k0), acc);
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) _mm512_storeu_pd(reinterpret_cast<double*>(tmp + (q0 + j) * nt + t + 4 * r), acc[j][r]);
  }
  return t;
}

// Rows t .. t_end - 1 (fewer than a word) in scalar operations.
using supernodal_scalar::update_entries;

// Rows r0 .. r1 - 1 of columns q0 .. q0 + Q - 1, terms k0 .. k1 - 1: the
// 256-bit kernels' blocks of rows and terms (update_row_block x
// update_term_block), and their rule for where a column's rows start (q
// rounded down to a multiple of four).
template <int Q>
CELL_AVX512 void block_avx512(const cplx* L, int64_t ld, int64_t r0, int64_t r1, int64_t nt, int64_t k0, int64_t k1,
                              const cplx* W, int64_t nc, int64_t q0, cplx* tmp) {
  alignas(64) __m512d wp[2 * Q * update_term_block];
  broadcast_factors<Q>(W + q0 * nc + k0, nc, k1 - k0, wp);
  int64_t t = std::max(r0, q0 & ~int64_t{3});
  t = rows_in_words<Q, 2>(L, ld, t, r1, nt, k0, k1, wp, q0, tmp);
  t = rows_in_words<Q, 1>(L, ld, t, r1, nt, k0, k1, wp, q0, tmp);
  update_entries(L, ld, t, r1, k0, k1, W, nc, q0, Q, nt, tmp);
}

// L is read in place: the copy into pack that the 256-bit kernels make has
// not been measured on a 512-bit processor.
CELL_AVX512 void form_avx512(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, int64_t nq, cplx* tmp,
                             cplx*) {
  for (int64_t r0 = 0; r0 < nt; r0 += update_row_block) {
    const int64_t r1 = std::min(nt, r0 + update_row_block);
    const int64_t nq_here = std::min(nq, r1);
    for (int64_t k0 = 0; k0 < nc; k0 += update_term_block) {
      const int64_t k1 = std::min(nc, k0 + update_term_block);
      int64_t q = 0;
      for (; q + 4 <= nq_here; q += 4) block_avx512<4>(L, ld, r0, r1, nt, k0, k1, W, nc, q, tmp);
      if (nq_here - q == 3) block_avx512<3>(L, ld, r0, r1, nt, k0, k1, W, nc, q, tmp);
      if (nq_here - q == 2) block_avx512<2>(L, ld, r0, r1, nt, k0, k1, W, nc, q, tmp);
      if (nq_here - q == 1) block_avx512<1>(L, ld, r0, r1, nt, k0, k1, W, nc, q, tmp);
    }
  }
}

using supernodal_scalar::panel_entry;

template <int Q, int R>
[[gnu::always_inline]] inline CELL_AVX512 int64_t panel_rows(const cplx* U, int64_t ldu, int64_t np,
                                                             const __m512d* wp, cplx* B, int64_t ldb, int64_t t,
                                                             int64_t nt, int64_t j0) {
  for (; t + 4 * R <= nt; t += 4 * R) {
    __m512d b[Q][R];
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) b[j][r] = _mm512_loadu_pd(reinterpret_cast<const double*>(B + (j0 + j) * ldb + t + 4 * r));
    for (int64_t k = 0; k < np; ++k) apply_term<Q, R, term::subtract>(U + k * ldu + t, wp + 2 * Q * k, b);
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) _mm512_storeu_pd(reinterpret_cast<double*>(B + (j0 + j) * ldb + t + 4 * r), b[j][r]);
  }
  return t;
}

// As many terms as the factorisation applies at once (a block of 64 columns).
constexpr int64_t panel_terms = 64;

template <int Q>
CELL_AVX512 void panel_columns_avx512(const cplx* U, int64_t ldu, int64_t np, const cplx* W, cplx* B, int64_t ldb,
                                      int64_t nt, int64_t j0, int64_t above) {
  // The triangle's rows one entry at a time (t >= j - above only), then
  // whole words.
  const int64_t head = std::clamp<int64_t>(j0 + Q - above, 0, nt);
  for (int j = 0; j < Q; ++j)
    for (int64_t t = std::max<int64_t>(j0 + j - above, 0); t < head; ++t) panel_entry(U, ldu, np, W, B, ldb, t, j0 + j);
  int64_t t_end = head;
  if (np <= panel_terms) {
    alignas(64) __m512d wp[2 * Q * panel_terms];
    broadcast_factors<Q>(W + j0 * np, np, np, wp);
    t_end = panel_rows<Q, 2>(U, ldu, np, wp, B, ldb, head, nt, j0);
    t_end = panel_rows<Q, 1>(U, ldu, np, wp, B, ldb, t_end, nt, j0);
  }
  for (int64_t t = t_end; t < nt; ++t)
    for (int j = 0; j < Q; ++j) panel_entry(U, ldu, np, W, B, ldb, t, j0 + j);
}

CELL_AVX512 void panel_avx512(const cplx* U, int64_t ldu, int64_t np, const cplx* W, cplx* B, int64_t ldb, int64_t nt,
                              int64_t nj, int64_t above, cplx*) {
  int64_t j = 0;
  for (; j + 4 <= nj; j += 4) panel_columns_avx512<4>(U, ldu, np, W, B, ldb, nt, j, above);
  if (nj - j == 3) panel_columns_avx512<3>(U, ldu, np, W, B, ldb, nt, j, above);
  if (nj - j == 2) panel_columns_avx512<2>(U, ldu, np, W, B, ldb, nt, j, above);
  if (nj - j == 1) panel_columns_avx512<1>(U, ldu, np, W, B, ldb, nt, j, above);
}

#undef CELL_AVX512

}  // namespace

supernodal_kernels supernodal_avx512_kernels() { return {form_avx512, panel_avx512, nullptr}; }

}  // namespace cell

#else

namespace cell {
supernodal_kernels supernodal_avx512_kernels() { return {}; }
}  // namespace cell

#endif
