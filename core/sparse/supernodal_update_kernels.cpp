#include "core/sparse/supernodal_update_kernels.hpp"

#include "core/sparse/supernodal_kernels_scalar.hpp"
#include "core/sparse/supernodal_pack_tiles.hpp"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#define CELL_X86_AVX 1
#include <immintrin.h>
#endif

namespace cell {

namespace {

// Every entry by its scalar definition, block of terms by block.
void form_scalar(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, const double* S, int64_t nq,
                 cplx* tmp, cplx*) {
  for (int64_t k0 = 0; k0 < nc; k0 += update_term_block)
    for (int64_t q = 0; q < nq; ++q)
      supernodal_scalar::update_entries(L, ld, q, nt, k0, std::min(nc, k0 + update_term_block), W, S, nc, q, 1, nt,
                                        tmp);
}

// Every entry by its scalar definition, column by column.
void subtract_scalar(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, const double* S, int64_t nq,
                     cplx*, cplx*, const update_target& target) {
  for (int64_t q = 0; q < nq; ++q)
    supernodal_scalar::subtract_entries(L, ld, std::max<int64_t>(q - target.above, 0), nt, 0, nc, W, S, q, 1, nt,
                                        nullptr, target);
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

// One term subtracted from the registers acc of Q columns by 2 R entries:
// Uk points at the term's column at the first row, factor(j, part) gives
// column j's factor's real (part 0) or imaginary (part 1) part in every
// lane.
template <int Q, int R, class Factor>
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
      acc[j][r] = _mm256_sub_pd(acc[j][r], product(u[r], us[r], w_re, w_im));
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

template <int Q, int R>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void apply_term(
    const cplx* Uk, const __m256d* wk, __m256d (&acc)[Q][R]) {
  apply_term_with<Q, R>(Uk, broadcast_words{wk}, acc);
}

using supernodal_pack::in_place;
using supernodal_pack::packed_tiles;

// The update kernels' view of four rows of L a term: their real parts in
// one word and their imaginary parts in another, the lanes holding rows
// (0, 2, 1, 3), which is what unpacking the rows' two words gives. In place
// (column k of L), the last count < 4 rows of a block in place (the loads
// masked, the lanes past them zero), or from the block's split copy in the
// pack, where the tiles of four rows from r0 follow one another, each with
// its terms k0 .. k0 + kb - 1 one after the other, the two words of each.
struct split_in_place {
  const cplx* L;
  int64_t ld;
  [[gnu::always_inline]] inline __attribute__((target("avx"))) void operator()(int64_t k, int64_t t, __m256d& re,
                                                                               __m256d& im) const {
    const double* p = reinterpret_cast<const double*>(L + k * ld + t);
    const __m256d a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
    re = _mm256_unpacklo_pd(a, b);
    im = _mm256_unpackhi_pd(a, b);
  }
};
struct split_part {
  const cplx* L;
  int64_t ld;
  __m256i first, second;  // the load masks of rows t, t + 1 and of rows t + 2, t + 3
  [[gnu::always_inline]] inline __attribute__((target("avx"))) void operator()(int64_t k, int64_t t, __m256d& re,
                                                                               __m256d& im) const {
    const double* p = reinterpret_cast<const double*>(L + k * ld + t);
    const __m256d a = _mm256_maskload_pd(p, first), b = _mm256_maskload_pd(p + 4, second);
    re = _mm256_unpacklo_pd(a, b);
    im = _mm256_unpackhi_pd(a, b);
  }
};
struct split_packed {
  const double* P;
  int64_t r0, k0, kb;
  [[gnu::always_inline]] inline __attribute__((target("avx"))) void operator()(int64_t k, int64_t t, __m256d& re,
                                                                               __m256d& im) const {
    const double* p = P + (((t - r0) >> 2) * kb + (k - k0)) * 8;
    re = _mm256_loadu_pd(p);
    im = _mm256_loadu_pd(p + 4);
  }
};

// Masks of the first `count` (1 to 4) rows of a tile: for the word of rows
// t, t + 1 and for the word of rows t + 2, t + 3.
[[gnu::always_inline]] inline __attribute__((target("avx"))) void row_masks(int64_t count, __m256i& first,
                                                                             __m256i& second) {
  const int64_t r0 = count > 0 ? -1 : 0, r1 = count > 1 ? -1 : 0, r2 = count > 2 ? -1 : 0, r3 = count > 3 ? -1 : 0;
  first = _mm256_set_epi64x(r1, r1, r0, r0);
  second = _mm256_set_epi64x(r3, r3, r2, r2);
}

// A term's three factors for column j of a group (part 0 w.re, 1 w.im, 2
// the sum w.re + w.im) in every lane: broadcast from memory (w at the
// term's factor of the group's first column as doubles, the next columns 2
// nc doubles on; s at its sum, nc on), or read from words broadcast
// beforehand (wk: the term's 3 Q words, column by column). On Zen 4 a
// broadcast from memory takes a slot of the vector pipes that the
// arithmetic needs; a word read whole does not.
struct three_factors_memory {
  const double* w;
  const double* s;
  int64_t nc;
  [[gnu::always_inline]] inline __attribute__((target("avx"))) __m256d operator()(int j, int part) const {
    return part < 2 ? _mm256_broadcast_sd(w + 2 * j * nc + part) : _mm256_broadcast_sd(s + j * nc);
  }
};
struct three_factors_words {
  const __m256d* wk;
  [[gnu::always_inline]] inline __attribute__((target("avx"))) __m256d operator()(int j, int part) const {
    return wk[3 * j + part];
  }
};

// One term of a block's three sums for Q columns of a tile of four rows
// (factor(j, part): the term's factors); the block's first term sets the
// sums to its products.
template <int Q, bool First, class Rows, class Factors>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void three_sums_term(
    Rows rows, int64_t k, int64_t t, Factors factor, __m256d (&p)[3][Q]) {
  __m256d re, im;
  rows(k, t, re, im);
  const __m256d sum = _mm256_add_pd(re, im);
#pragma GCC unroll 4
  for (int j = 0; j < Q; ++j) {
    const __m256d x1 = _mm256_mul_pd(re, factor(j, 0));
    p[0][j] = First ? x1 : _mm256_add_pd(p[0][j], x1);
    const __m256d x2 = _mm256_mul_pd(im, factor(j, 1));
    p[1][j] = First ? x2 : _mm256_add_pd(p[1][j], x2);
    const __m256d x3 = _mm256_mul_pd(sum, factor(j, 2));
    p[2][j] = First ? x3 : _mm256_add_pd(p[2][j], x3);
  }
}

// Where a tile of sums goes: back to tmp (a sum that later blocks of terms
// continue), or subtracted from the ancestor's block, whose rows either
// follow one another (straight) or sit at their positions (indirect).
enum class sink { tmp, straight, indirect };

// Two entries of a tile's rows, all of them (Full) or those of mask m.
template <bool Full>
[[gnu::always_inline]] inline __attribute__((target("avx"))) __m256d load_rows(const cplx* at, __m256i m) {
  if constexpr (Full)
    return _mm256_loadu_pd(reinterpret_cast<const double*>(at));
  else
    return _mm256_maskload_pd(reinterpret_cast<const double*>(at), m);
}
template <bool Full>
[[gnu::always_inline]] inline __attribute__((target("avx"))) void store_rows(cplx* at, __m256i m, __m256d v) {
  if constexpr (Full)
    _mm256_storeu_pd(reinterpret_cast<double*>(at), v);
  else
    _mm256_maskstore_pd(reinterpret_cast<double*>(at), m, v);
}

// The block's sums of a tile (rows t .. t + count - 1, count <= 4, of
// columns q0 .. q0 + Q - 1; Full: count is 4) into its sink: each column's
// block sum (p1 - p2, (p3 - p1) - p2), added to the sum so far in tmp when
// `continues` (a block after the first), then stored to tmp or subtracted
// from the ancestor's block. Into the block only the rows t >= q - above of
// column q change, the others lying above its diagonal: in a tile that
// crosses the diagonal their lanes are written back as read (the same
// column, so no other thread's entries).
template <int Q, sink S, bool Full>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void store_sums(
    const __m256d (&p)[3][Q], int64_t t, int64_t count, int64_t nt, int64_t q0, bool continues, cplx* tmp,
    const update_target& target) {
  __m256i m0 = _mm256_set1_epi64x(-1), m1 = m0;
  if constexpr (!Full) row_masks(count, m0, m1);
  const bool crossing = t < q0 + Q - 1 - target.above;
#pragma GCC unroll 4
  for (int j = 0; j < Q; ++j) {
    const __m256d re = _mm256_sub_pd(p[0][j], p[1][j]);
    const __m256d im = _mm256_sub_pd(_mm256_sub_pd(p[2][j], p[0][j]), p[1][j]);
    // Rows t, t + 1 and rows t + 2, t + 3, each entry (re, im).
    __m256d v0 = _mm256_unpacklo_pd(re, im), v1 = _mm256_unpackhi_pd(re, im);
    cplx* column_tmp = tmp + (q0 + j) * nt + t;
    if (continues) {
      v0 = _mm256_add_pd(load_rows<Full>(column_tmp, m0), v0);
      v1 = _mm256_add_pd(load_rows<Full>(column_tmp + 2, m1), v1);
    }
    if constexpr (S == sink::tmp) {
      store_rows<Full>(column_tmp, m0, v0);
      store_rows<Full>(column_tmp + 2, m1, v1);
    } else {
      const int32_t* at = target.at;
      cplx* column = target.B + at[q0 + j] * target.ldb;
      const int64_t q = q0 + j - target.above;  // the column's first row changed
      if constexpr (S == sink::straight) {
        cplx* run = column + at[0] + t;
        const __m256d b0 = load_rows<Full>(run, m0), b1 = load_rows<Full>(run + 2, m1);
        __m256d d0 = _mm256_sub_pd(b0, v0), d1 = _mm256_sub_pd(b1, v1);
        if (crossing) {
          const double row = static_cast<double>(t);
          const __m256d qv = _mm256_set1_pd(static_cast<double>(q));
          d0 = _mm256_blendv_pd(b0, d0, _mm256_cmp_pd(_mm256_set_pd(row + 1.0, row + 1.0, row, row), qv, _CMP_GE_OQ));
          d1 = _mm256_blendv_pd(b1, d1,
                                _mm256_cmp_pd(_mm256_set_pd(row + 3.0, row + 3.0, row + 2.0, row + 2.0), qv, _CMP_GE_OQ));
        }
        store_rows<Full>(run, m0, d0);
        store_rows<Full>(run + 2, m1, d1);
      } else {
        alignas(32) double sums[8];
        _mm256_store_pd(sums, v0);
        _mm256_store_pd(sums + 4, v1);
        for (int64_t i = std::max<int64_t>(0, q - t); i < count; ++i) {
          double* e = reinterpret_cast<double*>(column + at[t + i]);
          _mm_storeu_pd(e, _mm_sub_pd(_mm_loadu_pd(e), _mm_load_pd(sums + 2 * i)));
        }
      }
    }
  }
}

// Columns q0 .. q0 + Q - 1 of one block of terms k0 .. k1 - 1 on the tile
// of `count` rows from t (rows(k, t): its term k; Full: count is 4), the
// factors broadcast from memory, its sums into its sink.
template <int Q, sink S, bool Full, class Rows>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) void tile_sums(
    Rows rows, int64_t t, int64_t count, int64_t nt, int64_t k0, int64_t k1, const cplx* W, const double* Sums,
    int64_t nc, int64_t q0, cplx* tmp, const update_target& target) {
  const double* w = reinterpret_cast<const double*>(W + q0 * nc + k0);
  const double* s = Sums + q0 * nc + k0;
  __m256d p[3][Q];
  three_sums_term<Q, true>(rows, k0, t, three_factors_memory{w, s, nc}, p);
  for (int64_t k = k0 + 1; k < k1; ++k)
    three_sums_term<Q, false>(rows, k, t, three_factors_memory{w + 2 * (k - k0), s + (k - k0), nc}, p);
  store_sums<Q, S, Full>(p, t, count, nt, q0, k0 > 0, tmp, target);
}

// Terms a group of four columns broadcasts its factors for at once (12 kB
// of words), and the least tiles of rows that take them for the broadcast
// to pay.
constexpr int64_t factor_word_terms = 32;
constexpr int64_t factor_word_least_tiles = 4;

// The whole tiles for a group of four columns, the block's terms in runs
// of factor_word_terms whose factors are broadcast into words once for all
// the tiles: each tile takes a run's terms and keeps its sums in `kept`
// until the next run (the same operations in the same order as one pass
// through the terms; the sums only wait in memory between the runs).
template <sink S, class Rows>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) int64_t tiles_in_runs(
    Rows rows, int64_t t, int64_t t_end, int64_t nt, int64_t k0, int64_t k1, const cplx* W, const double* Sums,
    int64_t nc, int64_t q0, cplx* tmp, const update_target& target) {
  constexpr int Q = 4;
  static_assert(update_row_block % 4 == 0);
  alignas(32) __m256d words[factor_word_terms * 3 * Q];
  alignas(32) __m256d kept[update_row_block / 4][3][Q];
  const int64_t tiles = (t_end - t) / 4;
  for (int64_t c0 = k0; c0 < k1; c0 += factor_word_terms) {
    const int64_t c1 = std::min(k1, c0 + factor_word_terms);
    for (int64_t k = c0; k < c1; ++k)
#pragma GCC unroll 4
      for (int j = 0; j < Q; ++j) {
        const cplx w = W[(q0 + j) * nc + k];
        __m256d* at = words + ((k - c0) * Q + j) * 3;
        at[0] = _mm256_set1_pd(w.re);
        at[1] = _mm256_set1_pd(w.im);
        at[2] = _mm256_set1_pd(Sums[(q0 + j) * nc + k]);
      }
    for (int64_t i = 0; i < tiles; ++i) {
      const int64_t ti = t + 4 * i;
      __m256d p[3][Q];
      int64_t k = c0;
      if (c0 == k0) {
        three_sums_term<Q, true>(rows, k0, ti, three_factors_words{words}, p);
        k = k0 + 1;
      } else {
#pragma GCC unroll 3
        for (int part = 0; part < 3; ++part)
#pragma GCC unroll 4
          for (int j = 0; j < Q; ++j) p[part][j] = kept[i][part][j];
      }
      for (; k < c1; ++k) three_sums_term<Q, false>(rows, k, ti, three_factors_words{words + (k - c0) * 3 * Q}, p);
      if (c1 == k1) {
        store_sums<Q, S, true>(p, ti, 4, nt, q0, k0 > 0, tmp, target);
      } else {
#pragma GCC unroll 3
        for (int part = 0; part < 3; ++part)
#pragma GCC unroll 4
          for (int j = 0; j < Q; ++j) kept[i][part][j] = p[part][j];
      }
    }
  }
  return t + 4 * tiles;
}

// The whole tiles of four rows from t to t_end (rows(k, t): a tile's term
// k): for a group of four over enough tiles in runs of factors broadcast
// beforehand, otherwise tile by tile. Returns the first row left.
template <int Q, sink S, class Rows>
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) int64_t whole_tiles(
    Rows rows, int64_t t, int64_t t_end, int64_t nt, int64_t k0, int64_t k1, const cplx* W, const double* Sums,
    int64_t nc, int64_t q0, cplx* tmp, const update_target& target) {
  if constexpr (Q == 4)
    if ((t_end - t) / 4 >= factor_word_least_tiles)
      return tiles_in_runs<S>(rows, t, t_end, nt, k0, k1, W, Sums, nc, q0, tmp, target);
  for (; t + 4 <= t_end; t += 4) tile_sums<Q, S, true>(rows, t, 4, nt, k0, k1, W, Sums, nc, q0, tmp, target);
  return t;
}

// Rows r0 .. r1 - 1 of columns q0 .. q0 + Q - 1 (from q0 rounded down to a
// multiple of four), terms k0 .. k1 - 1, into sink S: whole tiles (from P,
// the block's split copy, when given), then the rows past the last tile in
// one tile with its loads and stores masked.
template <int Q, sink S>
__attribute__((target("avx"), optimize("fp-contract=off"))) void block_avx(const cplx* L, int64_t ld, const double* P,
                                                                          int64_t r0, int64_t r1, int64_t nt,
                                                                          int64_t k0, int64_t k1, const cplx* W,
                                                                          const double* Sums, int64_t nc, int64_t q0,
                                                                          cplx* tmp, const update_target& target) {
  int64_t t = std::max(r0, std::max<int64_t>(q0 - target.above, 0) & ~int64_t{3});
  if (P != nullptr)
    t = whole_tiles<Q, S>(split_packed{P, r0, k0, k1 - k0}, t, r1, nt, k0, k1, W, Sums, nc, q0, tmp, target);
  else
    t = whole_tiles<Q, S>(split_in_place{L, ld}, t, r1, nt, k0, k1, W, Sums, nc, q0, tmp, target);
  if (t < r1) {
    split_part rows{L, ld, {}, {}};
    row_masks(r1 - t, rows.first, rows.second);
    tile_sums<Q, S, false>(rows, t, r1 - t, nt, k0, k1, W, Sums, nc, q0, tmp, target);
  }
}

// The column groups of one block of rows and terms.
template <sink S>
__attribute__((target("avx"), optimize("fp-contract=off"))) void groups_avx(const cplx* L, int64_t ld, const double* P,
                                                                           int64_t r0, int64_t r1, int64_t nt,
                                                                           int64_t k0, int64_t k1, const cplx* W,
                                                                           const double* Sums, int64_t nc,
                                                                           int64_t nq_here, cplx* tmp,
                                                                           const update_target& target) {
  int64_t q = 0;
  for (; q + 4 <= nq_here; q += 4) block_avx<4, S>(L, ld, P, r0, r1, nt, k0, k1, W, Sums, nc, q, tmp, target);
  if (nq_here - q == 3) block_avx<3, S>(L, ld, P, r0, r1, nt, k0, k1, W, Sums, nc, q, tmp, target);
  if (nq_here - q == 2) block_avx<2, S>(L, ld, P, r0, r1, nt, k0, k1, W, Sums, nc, q, tmp, target);
  if (nq_here - q == 1) block_avx<1, S>(L, ld, P, r0, r1, nt, k0, k1, W, Sums, nc, q, tmp, target);
}

// The whole tiles of four rows of L's rows r0 .. r1 - 1, terms k0 .. k1 -
// 1, into P tile after tile, each tile's terms one after the other: a
// term's two words (rows t, t + 1 and rows t + 2, t + 3) go to
// place(a, b, d), d the term's eight doubles in P.
template <class Place>
[[gnu::always_inline]] inline __attribute__((target("avx"))) void copy_tiles(const cplx* L, int64_t ld, int64_t r0,
                                                                             int64_t r1, int64_t k0, int64_t k1,
                                                                             double* P, Place place) {
  const int64_t kb = k1 - k0;
  for (int64_t i = 0; i < (r1 - r0) / 4; ++i) {
    double* tile = P + i * kb * 8;
    const cplx* from = L + r0 + 4 * i;
    for (int64_t k = k0; k < k1; ++k) {
      const double* s = reinterpret_cast<const double*>(from + k * ld);
      place(_mm256_loadu_pd(s), _mm256_loadu_pd(s + 4), tile + (k - k0) * 8);
    }
  }
}
// The words as they are (packed_tiles' layout), or split into the four
// rows' real parts and imaginary parts (split_packed's).
struct as_they_are {
  [[gnu::always_inline]] inline __attribute__((target("avx"))) void operator()(__m256d a, __m256d b, double* d) const {
    _mm256_storeu_pd(d, a);
    _mm256_storeu_pd(d + 4, b);
  }
};
struct split_parts {
  [[gnu::always_inline]] inline __attribute__((target("avx"))) void operator()(__m256d a, __m256d b, double* d) const {
    _mm256_storeu_pd(d, _mm256_unpacklo_pd(a, b));
    _mm256_storeu_pd(d + 4, _mm256_unpackhi_pd(a, b));
  }
};

__attribute__((target("avx"))) void pack_tiles(const cplx* L, int64_t ld, int64_t r0, int64_t r1, int64_t k0,
                                               int64_t k1, cplx* P) {
  copy_tiles(L, ld, r0, r1, k0, k1, reinterpret_cast<double*>(P), as_they_are{});
}

__attribute__((target("avx"))) void pack_split_tiles(const cplx* L, int64_t ld, int64_t r0, int64_t r1, int64_t k0,
                                                     int64_t k1, double* P) {
  copy_tiles(L, ld, r0, r1, k0, k1, P, split_parts{});
}

// The update's blocks, the last block of terms into `last` (tmp when only
// formed, the ancestor's block when fused), the ones before it into tmp.
template <sink Last>
__attribute__((target("avx"), optimize("fp-contract=off"))) void update_avx(const cplx* L, int64_t ld, int64_t nt,
                                                                           int64_t nc, const cplx* W,
                                                                           const double* Sums, int64_t nq, cplx* tmp,
                                                                           cplx* pack, const update_target& target) {
  double* split = reinterpret_cast<double*>(pack);
  supernodal_pack::update_blocks(
      nt, nc, nq, target.above, pack,
      [&](int64_t r0, int64_t r1, int64_t k0, int64_t k1) { pack_split_tiles(L, ld, r0, r1, k0, k1, split); },
      [&](const cplx* P, int64_t r0, int64_t r1, int64_t k0, int64_t k1, int64_t nq_here, bool last) {
        const double* Ps = P != nullptr ? split : nullptr;
        if (last)
          groups_avx<Last>(L, ld, Ps, r0, r1, nt, k0, k1, W, Sums, nc, nq_here, tmp, target);
        else
          groups_avx<sink::tmp>(L, ld, Ps, r0, r1, nt, k0, k1, W, Sums, nc, nq_here, tmp, target);
      });
}

void form_avx(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, const double* Sums, int64_t nq,
              cplx* tmp, cplx* pack) {
  update_avx<sink::tmp>(L, ld, nt, nc, W, Sums, nq, tmp, pack, update_target{});
}

void subtract_avx(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, const double* Sums, int64_t nq,
                  cplx* tmp, cplx* pack, const update_target& target) {
  if (target.straight)
    update_avx<sink::straight>(L, ld, nt, nc, W, Sums, nq, tmp, pack, target);
  else
    update_avx<sink::indirect>(L, ld, nt, nc, W, Sums, nq, tmp, pack, target);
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
    for (int64_t k = 0; k < np; ++k) apply_term<Q, R>(rows(k, t), wp + 2 * Q * k, b);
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
// column's pivot broadcast, each factor's sum of parts beside it (a
// horizontal add: re + im, the scalar sum).
__attribute__((target("avx"), optimize("fp-contract=off"))) void factors_avx(const cplx* L, int64_t ld, int64_t nc,
                                                                            int64_t p1, int64_t nq, cplx* W,
                                                                            double* S) {
  for (int64_t k = 0; k < nc; ++k) {
    const cplx* column = L + k * ld;
    const __m256d d_re = _mm256_broadcast_sd(&column[k].re), d_im = _mm256_broadcast_sd(&column[k].im);
    int64_t q = 0;
    for (; q + 2 <= nq; q += 2) {
      const __m256d l = _mm256_loadu_pd(&column[p1 + q].re);
      const __m256d p = product(l, _mm256_permute_pd(l, 0b0101), d_re, d_im);
      const __m256d sums = _mm256_hadd_pd(p, p);
      _mm_storeu_pd(&W[q * nc + k].re, _mm256_castpd256_pd128(p));
      _mm_storeu_pd(&W[(q + 1) * nc + k].re, _mm256_extractf128_pd(p, 1));
      _mm_store_sd(&S[q * nc + k], _mm256_castpd256_pd128(sums));
      _mm_store_sd(&S[(q + 1) * nc + k], _mm256_extractf128_pd(sums, 1));
    }
    if (q < nq) {
      const cplx w = column[p1 + q] * column[k];
      W[q * nc + k] = w;
      S[q * nc + k] = w.re + w.im;
    }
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
    apply_term_with<Q, R>(U + k * ldu + t, broadcast_memory{&L[k * ldl + j0].re, 1}, b);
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

}  // namespace cell
