#include "core/sparse/supernodal_update_kernels.hpp"

#include "core/sparse/supernodal_kernels_scalar.hpp"
#include "core/sparse/supernodal_pack_tiles.hpp"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#define CELL_X86_AVX 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace cell {

namespace {

void form_scalar(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, int64_t nq, cplx* tmp, cplx*) {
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

// Every entry by its scalar definition, column by column.
void subtract_scalar(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, int64_t nq, cplx*, cplx*,
                     const update_target& target) {
  for (int64_t q = 0; q < nq; ++q) supernodal_scalar::subtract_entries(L, ld, q, nt, 0, nc, W, q, 1, nt, nullptr, target);
}

using supernodal_scalar::panel_entry;

void panel_scalar(const cplx* U, int64_t ldu, int64_t np, const cplx* W, cplx* B, int64_t ldb, int64_t nt,
                  int64_t nj, int64_t above, cplx*) {
  for (int64_t j = 0; j < nj; ++j)
    for (int64_t t = std::max<int64_t>(j - above, 0); t < nt; ++t) panel_entry(U, ldu, np, W, B, ldb, t, j);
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

// The factors w of a panel's terms, broadcast once into whole words: for
// term k and column j of a group of Q, wp[2 (k Q + j)] holds w.re four times
// and wp[2 (k Q + j) + 1] w.im. The multiplications then read them straight
// from memory, which leaves the processor's vector pipes to the arithmetic
// instead of a broadcast per use. (The update kernel broadcasts from W
// itself, a load as well, without the buffer beside L's block in the cache.)
template <int Q>
[[gnu::always_inline]] inline __attribute__((target("avx"))) void broadcast_factors(const cplx* W, int64_t column_stride,
                                                                                 int64_t nk, __m256d* wp) {
  for (int64_t k = 0; k < nk; ++k)
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j) {
      const cplx w = W[j * column_stride + k];
      wp[2 * (k * Q + j)] = _mm256_set1_pd(w.re);
      wp[2 * (k * Q + j) + 1] = _mm256_set1_pd(w.im);
    }
}

// One term into the registers acc of Q columns by 2 R entries: Uk points at
// the term's column at the first row, factor(j, part) gives column j's
// factor's real (part 0) or imaginary (part 1) part in every lane. The first
// term of a sum is the product itself.
enum class term { first, add, subtract };
template <int Q, int R, term Op, class Factor>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void apply_term_with(
    const cplx* Uk, Factor factor, __m256d (&acc)[Q][R]) {
  __m256d u[R], us[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    u[r] = _mm256_loadu_pd(reinterpret_cast<const double*>(Uk + 2 * r));
    us[r] = _mm256_permute_pd(u[r], 0b0101);
  }
#pragma GCC unroll 4
  for (int j = 0; j < Q; ++j) {
    const __m256d w_re = factor(j, 0), w_im = factor(j, 1);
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

// The factors of one term: broadcast beforehand (broadcast_factors, wk at
// the term's Q columns), or each part broadcast from memory straight into
// its word (a load, not a shuffle; w at the term's factor in the first
// column, the next columns stride complex entries on).
struct broadcast_words {
  const __m256d* wk;
  [[gnu::always_inline]] inline __attribute__((target("avx"))) __m256d operator()(int j, int part) const {
    return wk[2 * j + part];
  }
};
struct broadcast_memory {
  const double* w;
  int64_t stride;
  [[gnu::always_inline]] inline __attribute__((target("avx"))) __m256d operator()(int j, int part) const {
    return _mm256_broadcast_sd(w + 2 * j * stride + part);
  }
};

template <int Q, int R, term Op>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void apply_term(
    const cplx* Uk, const __m256d* wk, __m256d (&acc)[Q][R]) {
  apply_term_with<Q, R, Op>(Uk, broadcast_words{wk}, acc);
}

// Where a tile of sums goes: back to tmp (a sum that later terms continue),
// or subtracted from the ancestor's block, whose rows either follow one
// another (straight) or sit at their positions (indirect, two entries a word
// read and written as two halves).
enum class sink { tmp, straight, indirect };

// The tile acc (rows t .. t + 2 R - 1 of columns q0 .. q0 + Q - 1) into its
// sink. Into the block only the rows t >= q of column q change, the others
// lying above its diagonal: in a tile that crosses the diagonal their lanes
// are written back as read (the same column, so no other thread's entries).
template <int Q, int R, sink S>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void store_tile(
    const __m256d (&acc)[Q][R], int64_t t, int64_t nt, int64_t q0, cplx* tmp, const update_target& target) {
  if constexpr (S == sink::tmp) {
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r)
        _mm256_storeu_pd(reinterpret_cast<double*>(tmp + (q0 + j) * nt + t + 2 * r), acc[j][r]);
  } else {
    const int32_t* at = target.at;
    const bool crossing = t < q0 + Q - 1;
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j) {
      cplx* column = target.B + at[q0 + j] * target.ldb;
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) {
        double* lo;
        double* hi;
        __m256d b;
        if constexpr (S == sink::straight) {
          lo = reinterpret_cast<double*>(column + at[0] + t + 2 * r);
          hi = lo + 2;
          b = _mm256_loadu_pd(lo);
        } else {
          lo = reinterpret_cast<double*>(column + at[t + 2 * r]);
          hi = reinterpret_cast<double*>(column + at[t + 2 * r + 1]);
          b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
        }
        __m256d d = _mm256_sub_pd(b, acc[j][r]);
        if (crossing) {
          const double row = static_cast<double>(t + 2 * r);
          const __m256d below = _mm256_cmp_pd(_mm256_set_pd(row + 1.0, row + 1.0, row, row),
                                              _mm256_set1_pd(static_cast<double>(q0 + j)), _CMP_GE_OQ);
          d = _mm256_blendv_pd(b, d, below);
        }
        if constexpr (S == sink::straight) {
          _mm256_storeu_pd(lo, d);
        } else {
          _mm_storeu_pd(lo, _mm256_castpd256_pd128(d));
          _mm_storeu_pd(hi, _mm256_extractf128_pd(d, 1));
        }
      }
    }
  }
}

using supernodal_pack::in_place;
using supernodal_pack::packed_tiles;

// Columns q0 .. q0 + Q - 1, rows from t to t_end in steps of 2 R entries (R
// words per column) while they last, terms k0 .. k1 - 1 (wk: column q0's
// factor of term k0, column q0 + j's at wk[j nc]; rows(k, t): term k's
// entries from row t): the first term of the sum (k0 == 0) starts it,
// otherwise the sum so far is read back from tmp and continued, so a sum
// split over several calls has the operations of one; each tile then goes to
// its sink. Returns the first row left.
template <int Q, int R, sink S, class Rows>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) int64_t
rows_in_words(Rows rows, int64_t t, int64_t t_end, int64_t nt, int64_t k0, int64_t k1, const cplx* wk, int64_t nc,
              int64_t q0, cplx* tmp, const update_target& target) {
  for (; t + 2 * R <= t_end; t += 2 * R) {
    __m256d acc[Q][R];
    int64_t k = k0;
    const double* w = reinterpret_cast<const double*>(wk);
    if (k0 == 0) {
      apply_term_with<Q, R, term::first>(rows(0, t), broadcast_memory{w, nc}, acc);
      k = 1;
    } else {
#pragma GCC unroll 4
      for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
          acc[j][r] = _mm256_loadu_pd(reinterpret_cast<const double*>(tmp + (q0 + j) * nt + t + 2 * r));
    }
    for (; k < k1; ++k) apply_term_with<Q, R, term::add>(rows(k, t), broadcast_memory{w + 2 * (k - k0), nc}, acc);
    store_tile<Q, R, S>(acc, t, nt, q0, tmp, target);
  }
  return t;
}

// Rows and terms in blocks of update_row_block x update_term_block, whose
// entries of L (256 kB) stay in the core's cache while every column group
// takes their terms; a block's sums continue those of the block of terms
// before it, so each entry still sums its terms in ascending order. Column
// q's rows start at q rounded down to a multiple of four (rows above q mean
// nothing), so that every block but the last has whole words.
//
// A block of many entries taken by several column groups is first copied
// into the pack by tiles of four rows: the tile's terms then lie in one run
// of memory instead of one cache line in each of up to 128 columns of L,
// which the processor's prefetchers follow and whose lines no other column
// evicts. Measured on the shapes of the 300 x 300 factorisation's large
// updates (256-bit kernels, Zen 3), the copy made them 15-70 % faster; on
// blocks that fit the nearest cache it gains nothing, so they are read in
// place.
using supernodal_pack::pack_least_columns;
using supernodal_pack::pack_least_entries;

// Rows r0 .. r1 - 1 of columns q0 .. q0 + Q - 1 (from q0 rounded down),
// terms k0 .. k1 - 1, into sink S; the whole tiles of four rows from P when
// given (the block's copy), the rest from L.
template <int Q, sink S>
__attribute__((target("avx"), optimize("fp-contract=off"))) void block_avx(const cplx* L, int64_t ld, const cplx* P,
                                                                          int64_t r0, int64_t r1, int64_t nt,
                                                                          int64_t k0, int64_t k1, const cplx* W,
                                                                          int64_t nc, int64_t q0, cplx* tmp,
                                                                          const update_target& target) {
  const cplx* wk = W + q0 * nc + k0;
  int64_t t = std::max(r0, q0 & ~int64_t{3});
  if (P != nullptr)
    t = rows_in_words<Q, 2, S>(packed_tiles{P, r0, k0, k1 - k0}, t, r1, nt, k0, k1, wk, nc, q0, tmp, target);
  else
    t = rows_in_words<Q, 2, S>(in_place{L, ld}, t, r1, nt, k0, k1, wk, nc, q0, tmp, target);
  t = rows_in_words<Q, 1, S>(in_place{L, ld}, t, r1, nt, k0, k1, wk, nc, q0, tmp, target);
  // the last row (odd counts) in scalar operations
  if (t < r1) {
    if constexpr (S == sink::tmp)
      supernodal_scalar::update_entries(L, ld, t, t + 1, k0, k1, W, nc, q0, Q, nt, tmp);
    else
      supernodal_scalar::subtract_entries(L, ld, t, t + 1, k0, nc, W, q0, Q, nt, tmp, target);
  }
}

// The column groups of one block of rows and terms.
template <sink S>
__attribute__((target("avx"), optimize("fp-contract=off"))) void groups_avx(const cplx* L, int64_t ld, const cplx* P,
                                                                           int64_t r0, int64_t r1, int64_t nt,
                                                                           int64_t k0, int64_t k1, const cplx* W,
                                                                           int64_t nc, int64_t nq_here, cplx* tmp,
                                                                           const update_target& target) {
  int64_t q = 0;
  for (; q + 4 <= nq_here; q += 4) block_avx<4, S>(L, ld, P, r0, r1, nt, k0, k1, W, nc, q, tmp, target);
  if (nq_here - q == 3) block_avx<3, S>(L, ld, P, r0, r1, nt, k0, k1, W, nc, q, tmp, target);
  if (nq_here - q == 2) block_avx<2, S>(L, ld, P, r0, r1, nt, k0, k1, W, nc, q, tmp, target);
  if (nq_here - q == 1) block_avx<1, S>(L, ld, P, r0, r1, nt, k0, k1, W, nc, q, tmp, target);
}

// The whole tiles of four rows of L's rows r0 .. r1 - 1, terms k0 .. k1 -
// 1, into P (packed_tiles' layout).
__attribute__((target("avx"))) void pack_tiles(const cplx* L, int64_t ld, int64_t r0, int64_t r1, int64_t k0,
                                               int64_t k1, cplx* P) {
  const int64_t kb = k1 - k0;
  for (int64_t i = 0; i < (r1 - r0) / 4; ++i) {
    cplx* tile = P + i * kb * 4;
    const cplx* from = L + r0 + 4 * i;
    for (int64_t k = k0; k < k1; ++k) {
      const double* s = reinterpret_cast<const double*>(from + k * ld);
      double* d = reinterpret_cast<double*>(tile + (k - k0) * 4);
      _mm256_storeu_pd(d, _mm256_loadu_pd(s));
      _mm256_storeu_pd(d + 4, _mm256_loadu_pd(s + 4));
    }
  }
}

// The update's blocks, the last block of terms into `last` (tmp when only
// formed, the ancestor's block when fused), the ones before it into tmp.
template <sink Last>
__attribute__((target("avx"), optimize("fp-contract=off"))) void update_avx(const cplx* L, int64_t ld, int64_t nt,
                                                                           int64_t nc, const cplx* W, int64_t nq,
                                                                           cplx* tmp, cplx* pack,
                                                                           const update_target& target) {
  supernodal_pack::update_blocks(
      nt, nc, nq, pack, [&](int64_t r0, int64_t r1, int64_t k0, int64_t k1) { pack_tiles(L, ld, r0, r1, k0, k1, pack); },
      [&](const cplx* P, int64_t r0, int64_t r1, int64_t k0, int64_t k1, int64_t nq_here, bool last) {
        if (last)
          groups_avx<Last>(L, ld, P, r0, r1, nt, k0, k1, W, nc, nq_here, tmp, target);
        else
          groups_avx<sink::tmp>(L, ld, P, r0, r1, nt, k0, k1, W, nc, nq_here, tmp, target);
      });
}

void form_avx(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, int64_t nq, cplx* tmp, cplx* pack) {
  update_avx<sink::tmp>(L, ld, nt, nc, W, nq, tmp, pack, update_target{});
}

void subtract_avx(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, int64_t nq, cplx* tmp,
                  cplx* pack, const update_target& target) {
  if (target.straight)
    update_avx<sink::straight>(L, ld, nt, nc, W, nq, tmp, pack, target);
  else
    update_avx<sink::indirect>(L, ld, nt, nc, W, nq, tmp, pack, target);
}

// Columns j0 .. j0 + Q - 1 of B from row t on, 2 R entries at a time, each
// entry kept in a register through the np terms (wp: their broadcast
// factors; rows(k, t): term k's entries of U from row t).
template <int Q, int R, class Rows>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) int64_t panel_rows(
    Rows rows, int64_t np, const __m256d* wp, cplx* B, int64_t ldb, int64_t t, int64_t nt, int64_t j0) {
  for (; t + 2 * R <= nt; t += 2 * R) {
    __m256d b[Q][R];
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) b[j][r] = _mm256_loadu_pd(reinterpret_cast<const double*>(B + (j0 + j) * ldb + t + 2 * r));
    for (int64_t k = 0; k < np; ++k) apply_term<Q, R, term::subtract>(rows(k, t), wp + 2 * Q * k, b);
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) _mm256_storeu_pd(reinterpret_cast<double*>(B + (j0 + j) * ldb + t + 2 * r), b[j][r]);
  }
  return t;
}

// Terms of a panel the broadcast buffer holds at once (the factorisation
// applies at most a block of panel_block_width = 64 columns at once; wider
// ones go through it entry by entry).
constexpr int64_t panel_terms = 64;
// Rows of B taken through every column before the next rows, so that U's
// rows there (panel_rows_block x np entries, 128 kB for 64 terms) stay in
// the core's cache across the columns; with a pack they are copied there
// first by tiles of four rows (packed_tiles' layout, terms 0 .. np - 1),
// when at least pack_least_panel_columns columns take them.
constexpr int64_t panel_rows_block = 128;
constexpr int64_t pack_least_panel_columns = 8;
static_assert(panel_rows_block * panel_terms <= update_pack_entries);

// Rows r0 .. r1 - 1 of columns j0 .. j0 + Q - 1 (t >= j - above only): the
// triangle's rows (j0 .. j0 + Q - 1 less above) one entry at a time, then
// whole words (from P, U's block copied, when the words start on a tile),
// then the rows past the last word one entry at a time.
template <int Q>
__attribute__((target("avx"), optimize("fp-contract=off"))) void panel_block_avx(const cplx* U, int64_t ldu,
                                                                                const cplx* P, int64_t np,
                                                                                const cplx* W, cplx* B,
                                                                                int64_t ldb, int64_t r0, int64_t r1,
                                                                                int64_t j0, int64_t above) {
  const int64_t head = std::min<int64_t>(j0 + Q - above, r1);
  for (int j = 0; j < Q; ++j)
    for (int64_t t = std::max(r0, j0 + j - above); t < head; ++t) panel_entry(U, ldu, np, W, B, ldb, t, j0 + j);
  int64_t t = std::max(r0, head);
  if (np <= panel_terms) {
    alignas(32) __m256d wp[2 * Q * panel_terms];
    broadcast_factors<Q>(W + j0 * np, np, np, wp);
    if (P != nullptr && ((t - r0) & 3) == 0)
      t = panel_rows<Q, 2>(packed_tiles{P, r0, 0, np}, np, wp, B, ldb, t, r0 + (r1 - r0) / 4 * 4, j0);
    t = panel_rows<Q, 2>(in_place{U, ldu}, np, wp, B, ldb, t, r1, j0);
    t = panel_rows<Q, 1>(in_place{U, ldu}, np, wp, B, ldb, t, r1, j0);
  }
  for (; t < r1; ++t)
    for (int j = 0; j < Q; ++j) panel_entry(U, ldu, np, W, B, ldb, t, j0 + j);
}

// Down each of the sender's columns, two rows to a word, times the
// column's pivot broadcast.
__attribute__((target("avx"), optimize("fp-contract=off"))) void factors_avx(const cplx* L, int64_t ld, int64_t nc,
                                                                            int64_t p1, int64_t nq, cplx* W) {
  for (int64_t k = 0; k < nc; ++k) {
    const cplx* column = L + k * ld;
    const __m256d d_re = _mm256_broadcast_sd(&column[k].re), d_im = _mm256_broadcast_sd(&column[k].im);
    int64_t q = 0;
    for (; q + 2 <= nq; q += 2) {
      const __m256d l = _mm256_loadu_pd(&column[p1 + q].re);
      const __m256d p = product(l, _mm256_permute_pd(l, 0b0101), d_re, d_im);
      _mm_storeu_pd(&W[q * nc + k].re, _mm256_castpd256_pd128(p));
      _mm_storeu_pd(&W[(q + 1) * nc + k].re, _mm256_extractf128_pd(p, 1));
    }
    if (q < nq) W[q * nc + k] = column[p1 + q] * column[k];
  }
}

// One row of a panel below its triangle, entry by entry (the rows past the
// last word).
inline void panel_rows_row(cplx* B, int64_t ldb, cplx* U, int64_t ldu, const cplx* L, int64_t ldl, const cplx* dinv,
                           int64_t np, int64_t t) {
  for (int64_t j = 0; j < np; ++j) {
    cplx b = B[j * ldb + t];
    for (int64_t k = 0; k < j; ++k) b = b - U[k * ldu + t] * L[k * ldl + j];
    U[j * ldu + t] = b;
    B[j * ldb + t] = b * dinv[j];
  }
}

// Rows t .. t + 2 R - 1 of columns j0 .. j0 + Q - 1 of a panel below its
// triangle, in registers from their load to their store: first the terms
// of the earlier columns k < j0, ascending (their unscaled entries from U,
// written for these rows by the groups before, so in the nearest cache,
// each shared by the Q columns as in the panel kernel); then the group's
// own columns one after the other, each copied to U, scaled and subtracted
// from the group's later columns.
template <int Q, int R>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void panel_rows_group(
    cplx* B, int64_t ldb, cplx* U, int64_t ldu, const cplx* L, int64_t ldl, const cplx* dinv, int64_t j0,
    int64_t t) {
  __m256d b[Q][R];
#pragma GCC unroll 4
  for (int q = 0; q < Q; ++q)
#pragma GCC unroll 2
    for (int r = 0; r < R; ++r) b[q][r] = _mm256_loadu_pd(reinterpret_cast<const double*>(B + (j0 + q) * ldb + t + 2 * r));
  for (int64_t k = 0; k < j0; ++k)
    apply_term_with<Q, R, term::subtract>(U + k * ldu + t, broadcast_memory{&L[k * ldl + j0].re, 1}, b);
#pragma GCC unroll 4
  for (int q = 0; q < Q; ++q) {
    __m256d u[R], us[R];
#pragma GCC unroll 2
    for (int r = 0; r < R; ++r) {
      u[r] = b[q][r];
      us[r] = _mm256_permute_pd(u[r], 0b0101);
      _mm256_storeu_pd(reinterpret_cast<double*>(U + (j0 + q) * ldu + t + 2 * r), u[r]);
    }
    const double* d = &dinv[j0 + q].re;
    const __m256d d_re = _mm256_broadcast_sd(d), d_im = _mm256_broadcast_sd(d + 1);
#pragma GCC unroll 2
    for (int r = 0; r < R; ++r) b[q][r] = product(u[r], us[r], d_re, d_im);
#pragma GCC unroll 4
    for (int q2 = q + 1; q2 < Q; ++q2) {
      const double* l = &L[(j0 + q) * ldl + j0 + q2].re;
      const __m256d l_re = _mm256_broadcast_sd(l), l_im = _mm256_broadcast_sd(l + 1);
#pragma GCC unroll 2
      for (int r = 0; r < R; ++r) b[q2][r] = _mm256_sub_pd(b[q2][r], product(u[r], us[r], l_re, l_im));
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < Q; ++q)
#pragma GCC unroll 2
    for (int r = 0; r < R; ++r) _mm256_storeu_pd(reinterpret_cast<double*>(B + (j0 + q) * ldb + t + 2 * r), b[q][r]);
}

// Rows t .. in steps of 2 R entries, each through the panel's columns in
// groups of four (the last group what is left). Returns the first row left.
template <int R>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) int64_t panel_rows_words(
    cplx* B, int64_t ldb, cplx* U, int64_t ldu, const cplx* L, int64_t ldl, const cplx* dinv, int64_t np, int64_t t,
    int64_t nt) {
  for (; t + 2 * R <= nt; t += 2 * R) {
    int64_t j0 = 0;
    for (; j0 + 4 <= np; j0 += 4) panel_rows_group<4, R>(B, ldb, U, ldu, L, ldl, dinv, j0, t);
    switch (np - j0) {
      case 3: panel_rows_group<3, R>(B, ldb, U, ldu, L, ldl, dinv, j0, t); break;
      case 2: panel_rows_group<2, R>(B, ldb, U, ldu, L, ldl, dinv, j0, t); break;
      case 1: panel_rows_group<1, R>(B, ldb, U, ldu, L, ldl, dinv, j0, t); break;
      default: break;
    }
  }
  return t;
}

__attribute__((target("avx"), optimize("fp-contract=off"))) void panel_rows_avx(cplx* B, int64_t ldb, cplx* U,
                                                                               int64_t ldu, const cplx* L,
                                                                               int64_t ldl, const cplx* dinv,
                                                                               int64_t np, int64_t nt) {
  int64_t t = panel_rows_words<2>(B, ldb, U, ldu, L, ldl, dinv, np, 0, nt);
  t = panel_rows_words<1>(B, ldb, U, ldu, L, ldl, dinv, np, t, nt);
  for (; t < nt; ++t) panel_rows_row(B, ldb, U, ldu, L, ldl, dinv, np, t);
}

__attribute__((target("avx"), optimize("fp-contract=off"))) void panel_avx(const cplx* U, int64_t ldu, int64_t np,
                                                                          const cplx* W, cplx* B, int64_t ldb,
                                                                          int64_t nt, int64_t nj, int64_t above,
                                                                          cplx* pack) {
  for (int64_t r0 = 0; r0 < nt; r0 += panel_rows_block) {
    const int64_t r1 = std::min(nt, r0 + panel_rows_block);
    // Columns with rows in the block: j - above <= r1 - 1.
    const int64_t nj_here = std::min(nj, r1 + above);
    const cplx* P = nullptr;
    if (pack != nullptr && np <= panel_terms && nj_here >= pack_least_panel_columns) {
      pack_tiles(U, ldu, r0, r1, 0, np, pack);
      P = pack;
    }
    int64_t j = 0;
    for (; j + 4 <= nj_here; j += 4) panel_block_avx<4>(U, ldu, P, np, W, B, ldb, r0, r1, j, above);
    if (nj_here - j == 3) panel_block_avx<3>(U, ldu, P, np, W, B, ldb, r0, r1, j, above);
    if (nj_here - j == 2) panel_block_avx<2>(U, ldu, P, np, W, B, ldb, r0, r1, j, above);
    if (nj_here - j == 1) panel_block_avx<1>(U, ldu, P, np, W, B, ldb, r0, r1, j, above);
  }
}
#endif

}  // namespace

supernodal_kernels supernodal_kernels_of(kernel_width width) {
  switch (width) {
    case kernel_width::baseline:
      return {form_scalar, panel_scalar, subtract_scalar};
#if defined(CELL_X86_AVX)
    case kernel_width::avx:
      if (__builtin_cpu_supports("avx")) return {form_avx, panel_avx, subtract_avx, panel_rows_avx, factors_avx};
      return {};
    case kernel_width::avx512:
      if (__builtin_cpu_supports("avx512f")) {
        // A panel's application and its rows, and an update's factors: the
        // 256-bit kernels serve. On the only 512-bit processor measured
        // (Zen 4, which runs a 512-bit operation in two 256-bit halves), a
        // 512-bit panel kernel was 10-18 % slower than the 256-bit one on
        // the factorisation's shapes: without an add-subtract it needs one
        // more operation a term for the sign of the product's second part.
        supernodal_kernels k = supernodal_avx512_kernels();
        k.apply_panel = panel_avx;
        k.factor_panel_rows = panel_rows_avx;
        k.form_factors = factors_avx;
        return k;
      }
      return {};
#endif
    default:
      return {};
  }
}

kernel_width widest_supernodal_width() {
  for (const kernel_width w : {kernel_width::avx512, kernel_width::avx})
    if (supernodal_kernels_of(w).form_update != nullptr) return w;
  return kernel_width::baseline;
}

supernodal_kernels widest_supernodal_kernels() { return supernodal_kernels_of(widest_supernodal_width()); }

bool splits_512_bit_operations(bool amd, uint32_t eax, bool avx512) {
  const uint32_t base = (eax >> 8) & 0xF;
  const uint32_t family = base == 0xF ? base + ((eax >> 20) & 0xFF) : base;
  return amd && avx512 && family == 25;
}

kernel_width preferred_supernodal_width() {
  const kernel_width widest = widest_supernodal_width();
#if defined(CELL_X86_AVX)
  if (widest == kernel_width::avx512) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 0: the vendor in ebx, edx, ecx ("Auth", "enti", "cAMD").
    const bool amd = __get_cpuid(0, &eax, &ebx, &ecx, &edx) != 0 && ebx == 0x68747541u && edx == 0x69746e65u &&
                     ecx == 0x444d4163u;
    if (amd && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && splits_512_bit_operations(true, eax, true))
      return kernel_width::avx;
  }
#endif
  return widest;
}

}  // namespace cell
