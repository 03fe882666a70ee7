#include "core/sparse/supernodal_update_kernels.hpp"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#define CELL_X86_AVX 1
#include <immintrin.h>
#endif

namespace cell {

namespace {

void form_scalar(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, int64_t nq, cplx* tmp) {
  for (int64_t q = 0; q < nq; ++q) {
    cplx* out = tmp + q * nt;
    const cplx w0 = W[q * nc];
    for (int64_t t = q; t < nt; ++t) out[t] = L[t] * w0;
    for (int64_t k = 1; k < nc; ++k) {
      const cplx wk = W[q * nc + k];
      const cplx* col = L + k * ld;
      for (int64_t t = q; t < nt; ++t) out[t] = out[t] + col[t] * wk;
    }
  }
}

// Entry (t, j) of the panel's application.
inline void panel_entry(const cplx* U, int64_t ldu, int64_t np, const cplx* W, cplx* B, int64_t ldb, int64_t t,
                        int64_t j) {
  cplx b = B[j * ldb + t];
  for (int64_t k = 0; k < np; ++k) b = b - U[k * ldu + t] * W[j * np + k];
  B[j * ldb + t] = b;
}

void panel_scalar(const cplx* U, int64_t ldu, int64_t np, const cplx* W, cplx* B, int64_t ldb, int64_t nt,
                  int64_t nj) {
  for (int64_t j = 0; j < nj; ++j)
    for (int64_t t = j; t < nt; ++t) panel_entry(U, ldu, np, W, B, ldb, t, j);
}

#if defined(CELL_X86_AVX)
// One 256-bit word holds two interleaved complex entries (re, im, re, im).
// l w for a broadcast w: (l.re w.re, l.im w.re) addsub (l.im w.im, l.re w.im)
// = (l.re w.re - l.im w.im, l.im w.re + l.re w.im), the scalar product's
// parts (the sum in the imaginary part commutes exactly).
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) __m256d
product(__m256d l, __m256d l_swapped, __m256d w_re, __m256d w_im) {
  return _mm256_addsub_pd(_mm256_mul_pd(l, w_re), _mm256_mul_pd(l_swapped, w_im));
}

// Columns q0 .. q0 + Q - 1 of tmp, rows from q0 in steps of 2 R entries
// (R words per column) while they last.
// One term k into the registers acc of Q columns by 2 R entries: Uk points at
// the first entry of column k, w(j) = Wk[(q0 + j) stride]. The first term of
// a sum is the product itself.
enum class term { first, add, subtract };
template <int Q, int R, term Op>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void apply_term(
    const cplx* Uk, const cplx* Wk, int64_t stride, int64_t q0, __m256d (&acc)[Q][R]) {
  __m256d u[R], us[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    u[r] = _mm256_loadu_pd(reinterpret_cast<const double*>(Uk + 2 * r));
    us[r] = _mm256_permute_pd(u[r], 0b0101);
  }
#pragma GCC unroll 4
  for (int j = 0; j < Q; ++j) {
    const cplx w = Wk[(q0 + j) * stride];
    const __m256d w_re = _mm256_set1_pd(w.re), w_im = _mm256_set1_pd(w.im);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const __m256d p = product(u[r], us[r], w_re, w_im);
      if constexpr (Op == term::first)
        acc[j][r] = p;
      else if constexpr (Op == term::add)
        acc[j][r] = _mm256_add_pd(acc[j][r], p);
      else
        acc[j][r] = _mm256_sub_pd(acc[j][r], p);
    }
  }
}

// Columns q0 .. q0 + Q - 1 of tmp, rows from t in steps of 2 R entries (R
// words per column) while they last; returns the first row left.
template <int Q, int R>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) int64_t
rows_in_words(const cplx* L, int64_t ld, int64_t t, int64_t nt, int64_t nc, const cplx* W, int64_t q0, cplx* tmp) {
  for (; t + 2 * R <= nt; t += 2 * R) {
    __m256d acc[Q][R];
    apply_term<Q, R, term::first>(L + t, W, nc, q0, acc);
    for (int64_t k = 1; k < nc; ++k) apply_term<Q, R, term::add>(L + k * ld + t, W + k, nc, q0, acc);
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r)
        _mm256_storeu_pd(reinterpret_cast<double*>(tmp + (q0 + j) * nt + t + 2 * r), acc[j][r]);
  }
  return t;
}

// The last row (odd counts), in scalar operations.
inline void last_row(const cplx* L, int64_t ld, int64_t t, int64_t nc, const cplx* W, int64_t q0, int Q, int64_t nt,
                     cplx* tmp) {
  for (int j = 0; j < Q; ++j) {
    cplx acc = L[t] * W[(q0 + j) * nc];
    for (int64_t k = 1; k < nc; ++k) acc = acc + L[k * ld + t] * W[(q0 + j) * nc + k];
    tmp[(q0 + j) * nt + t] = acc;
  }
}

template <int Q>
__attribute__((target("avx"), optimize("fp-contract=off"))) void columns_avx(const cplx* L, int64_t ld, int64_t nt,
                                                                            int64_t nc, const cplx* W, int64_t q0,
                                                                            cplx* tmp) {
  int64_t t = rows_in_words<Q, 2>(L, ld, q0, nt, nc, W, q0, tmp);
  t = rows_in_words<Q, 1>(L, ld, t, nt, nc, W, q0, tmp);
  if (t < nt) last_row(L, ld, t, nc, W, q0, Q, nt, tmp);
}

__attribute__((target("avx"), optimize("fp-contract=off"))) void form_avx(const cplx* L, int64_t ld, int64_t nt,
                                                                         int64_t nc, const cplx* W, int64_t nq,
                                                                         cplx* tmp) {
  int64_t q = 0;
  for (; q + 3 <= nq; q += 3) columns_avx<3>(L, ld, nt, nc, W, q, tmp);
  if (nq - q == 2) columns_avx<2>(L, ld, nt, nc, W, q, tmp);
  if (nq - q == 1) columns_avx<1>(L, ld, nt, nc, W, q, tmp);
}

// Columns j0 .. j0 + Q - 1 of B from row t on, 2 R entries at a time, each
// entry kept in a register through the np terms.
template <int Q, int R>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) int64_t panel_rows(
    const cplx* U, int64_t ldu, int64_t np, const cplx* W, cplx* B, int64_t ldb, int64_t t, int64_t nt, int64_t j0) {
  for (; t + 2 * R <= nt; t += 2 * R) {
    __m256d b[Q][R];
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) b[j][r] = _mm256_loadu_pd(reinterpret_cast<const double*>(B + (j0 + j) * ldb + t + 2 * r));
    for (int64_t k = 0; k < np; ++k) apply_term<Q, R, term::subtract>(U + k * ldu + t, W + k, np, j0, b);
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) _mm256_storeu_pd(reinterpret_cast<double*>(B + (j0 + j) * ldb + t + 2 * r), b[j][r]);
  }
  return t;
}

template <int Q>
__attribute__((target("avx"), optimize("fp-contract=off"))) void panel_columns_avx(const cplx* U, int64_t ldu,
                                                                                  int64_t np, const cplx* W, cplx* B,
                                                                                  int64_t ldb, int64_t nt, int64_t j0) {
  // The triangle's rows j0 .. j0 + Q - 1 one entry at a time (t >= j only),
  // then whole words.
  const int64_t head = std::min<int64_t>(j0 + Q, nt);
  for (int j = 0; j < Q; ++j)
    for (int64_t t = j0 + j; t < head; ++t) panel_entry(U, ldu, np, W, B, ldb, t, j0 + j);
  int64_t t = panel_rows<Q, 2>(U, ldu, np, W, B, ldb, head, nt, j0);
  t = panel_rows<Q, 1>(U, ldu, np, W, B, ldb, t, nt, j0);
  for (; t < nt; ++t)
    for (int j = 0; j < Q; ++j) panel_entry(U, ldu, np, W, B, ldb, t, j0 + j);
}

__attribute__((target("avx"), optimize("fp-contract=off"))) void panel_avx(const cplx* U, int64_t ldu, int64_t np,
                                                                          const cplx* W, cplx* B, int64_t ldb,
                                                                          int64_t nt, int64_t nj) {
  int64_t j = 0;
  for (; j + 3 <= nj; j += 3) panel_columns_avx<3>(U, ldu, np, W, B, ldb, nt, j);
  if (nj - j == 2) panel_columns_avx<2>(U, ldu, np, W, B, ldb, nt, j);
  if (nj - j == 1) panel_columns_avx<1>(U, ldu, np, W, B, ldb, nt, j);
}
#endif

}  // namespace

supernodal_kernels supernodal_kernels_of(kernel_width width) {
  switch (width) {
    case kernel_width::baseline:
      return {form_scalar, panel_scalar};
#if defined(CELL_X86_AVX)
    case kernel_width::avx:
      if (__builtin_cpu_supports("avx")) return {form_avx, panel_avx};
      return {};
#endif
    default:
      return {};
  }
}

supernodal_kernels widest_supernodal_kernels() {
  if (const supernodal_kernels k = supernodal_kernels_of(kernel_width::avx); k.form_update != nullptr) return k;
  return supernodal_kernels_of(kernel_width::baseline);
}

}  // namespace cell
