// The 512-bit (AVX-512F, in target attributes) update kernels of the
// complex-symmetric factorisation: the 256-bit ones' loops (blocks of rows
// and terms, the pack, the fused update) with a word of four rows, so that
// a tile of the pack is one word. Each entry gets exactly the scalar
// kernels' operations: products (u.re w.re - u.im w.im, u.im w.re + u.re
// w.im) with separate multiplies, the instruction set's missing
// add-subtract written as an add of the second product taken with the
// entry's imaginary part negated in the real lanes (x - y is x + (-y) bit for
// bit), then the sum or difference, terms in ascending order; never a fused
// multiply-add, whatever the build's flags.
#include <algorithm>
#include <type_traits>

#include "core/sparse/supernodal_pack_tiles.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace cell {

namespace {

#define CELL_AVX512 __attribute__((target("avx512f"), optimize("fp-contract=off")))

// l w for a broadcast w, lanes (re, im) of each entry: the real lanes
// l.re w.re - l.im w.im, the imaginary lanes l.im w.re + l.re w.im. The
// instruction set has no add-subtract: l_swapped_signed holds -l.im in the
// real lanes and l.re in the imaginary ones, so that one add gives both
// ((-l.im) w.im is -(l.im w.im) exactly, and x + (-y) is x - y bit for bit).
[[gnu::always_inline]] inline CELL_AVX512 __m512d product(__m512d l, __m512d l_swapped_signed, __m512d w_re,
                                                          __m512d w_im) {
  return _mm512_add_pd(_mm512_mul_pd(l, w_re), _mm512_mul_pd(l_swapped_signed, w_im));
}

// (l.im, l.re) of each entry of a word, the real lanes negated.
[[gnu::always_inline]] inline CELL_AVX512 __m512d swapped_signed(__m512d l) {
  const __m512i real_signs = _mm512_set_epi64(0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN);
  return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(_mm512_shuffle_pd(l, l, 0x55)), real_signs));
}

// Where a term's entries of a word of four rows are: in place in L, or in
// the pack, whose tiles of four rows are one word a term.
using supernodal_pack::in_place;
using supernodal_pack::packed_tiles;

// The last rows of a block, fewer than a word: column k of L in place, the
// word's lanes past them masked off (read as zeros, never stored).
struct word_part {
  const cplx* L;
  int64_t ld;
  __mmask8 valid;
  [[gnu::always_inline]] inline const cplx* operator()(int64_t k, int64_t t) const { return L + k * ld + t; }
};

// One term k into the registers acc of Q columns by 4 R entries from row t.
// w: the term's factor in the first column, the next columns stride
// complex entries on, each part broadcast from memory straight into its
// word (a load, which leaves the vector pipes to the arithmetic). The first
// term of a sum is the product itself.
enum class term { first, add };
template <int Q, int R, term Op, class Rows>
[[gnu::always_inline]] inline CELL_AVX512 void apply_term(Rows rows, int64_t k, int64_t t, const cplx* w,
                                                          int64_t stride, __m512d (&acc)[Q][R]) {
  __m512d u[R], us[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    const double* at = reinterpret_cast<const double*>(rows(k, t + 4 * r));
    if constexpr (std::is_same_v<Rows, word_part>)
      u[r] = _mm512_maskz_loadu_pd(rows.valid, at);
    else
      u[r] = _mm512_loadu_pd(at);
    us[r] = swapped_signed(u[r]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < Q; ++j) {
    const __m512d w_re = _mm512_set1_pd(w[j * stride].re), w_im = _mm512_set1_pd(w[j * stride].im);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const __m512d p = product(u[r], us[r], w_re, w_im);
      if constexpr (Op == term::first)
        acc[j][r] = p;
      else
        acc[j][r] = _mm512_add_pd(acc[j][r], p);
    }
  }
}

// Where a tile of sums goes: back to tmp (a sum that later terms continue),
// or subtracted from the ancestor's block, whose rows either follow one
// another (straight) or sit at their positions (indirect, entry by entry).
enum class sink { tmp, straight, indirect };

// The tile acc (rows t .. t + 4 R - 1 of columns q0 .. q0 + Q - 1) into its
// sink. Into the block only the rows t >= q of column q change, the others
// lying above its diagonal: in a tile that crosses the diagonal their lanes
// are masked off (not written). With count < 4 (R = 1), only the word's
// first count entries are rows of the block and are written.
template <int Q, int R, sink S>
[[gnu::always_inline]] inline CELL_AVX512 void store_tile(const __m512d (&acc)[Q][R], int64_t t, int64_t nt,
                                                          int64_t q0, cplx* tmp, const update_target& target,
                                                          int64_t count = 4) {
  const __mmask8 valid = static_cast<__mmask8>((1u << (2 * count)) - 1);
  if constexpr (S == sink::tmp) {
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r)
        _mm512_mask_storeu_pd(reinterpret_cast<double*>(tmp + (q0 + j) * nt + t + 4 * r), valid, acc[j][r]);
  } else {
    const int32_t* at = target.at;
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j) {
      cplx* column = target.B + at[q0 + j] * target.ldb;
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) {
        const int64_t row = t + 4 * r;
        // The word's entries from `first` on lie on or below column q0 + j's diagonal.
        const int64_t first = std::clamp<int64_t>(q0 + j - row, 0, 4);
        if constexpr (S == sink::straight) {
          double* p = reinterpret_cast<double*>(column + at[0] + row);
          const __m512d d = _mm512_sub_pd(_mm512_maskz_loadu_pd(valid, p), acc[j][r]);
          _mm512_mask_storeu_pd(p, static_cast<__mmask8>((0xFF << (2 * first)) & valid), d);
        } else {
          alignas(64) double sums[8];
          _mm512_store_pd(sums, acc[j][r]);
          for (int64_t i = first; i < count; ++i) {
            double* p = reinterpret_cast<double*>(column + at[row + i]);
            _mm_storeu_pd(p, _mm_sub_pd(_mm_loadu_pd(p), _mm_load_pd(sums + 2 * i)));
          }
        }
      }
    }
  }
}

// Columns q0 .. q0 + Q - 1, rows from t to t_end in steps of 4 R entries
// while they last, terms k0 .. k1 - 1 (wk: column q0's factor of term k0,
// column q0 + j's at wk[j nc]; rows(k, t): term k's entries from row t):
// the first term of the sum (k0 == 0) starts it, otherwise the sum so far
// is read back from tmp and continued, so a sum split over several calls
// has the operations of one; each tile then goes to its sink. Returns the
// first row left.
template <int Q, int R, sink S, class Rows>
[[gnu::always_inline]] inline CELL_AVX512 int64_t rows_in_words(Rows rows, int64_t t, int64_t t_end, int64_t nt,
                                                                int64_t k0, int64_t k1, const cplx* wk, int64_t nc,
                                                                int64_t q0, cplx* tmp, const update_target& target) {
  for (; t + 4 * R <= t_end; t += 4 * R) {
    __m512d acc[Q][R];
    int64_t k = k0;
    if (k0 == 0) {
      apply_term<Q, R, term::first>(rows, 0, t, wk, nc, acc);
      k = 1;
    } else {
#pragma GCC unroll 4
      for (int j = 0; j < Q; ++j)
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
          acc[j][r] = _mm512_loadu_pd(reinterpret_cast<const double*>(tmp + (q0 + j) * nt + t + 4 * r));
    }
    for (; k < k1; ++k) apply_term<Q, R, term::add>(rows, k, t, wk + (k - k0), nc, acc);
    store_tile<Q, R, S>(acc, t, nt, q0, tmp, target);
  }
  return t;
}

// The block's last count < 4 rows from t, one word with its lanes past
// them masked off: the operations of rows_in_words on the rows there.
template <int Q, sink S>
[[gnu::always_inline]] inline CELL_AVX512 void part_word(const cplx* L, int64_t ld, int64_t t, int64_t count,
                                                         int64_t nt, int64_t k0, int64_t k1, const cplx* wk,
                                                         int64_t nc, int64_t q0, cplx* tmp,
                                                         const update_target& target) {
  const word_part rows{L, ld, static_cast<__mmask8>((1u << (2 * count)) - 1)};
  __m512d acc[Q][1];
  int64_t k = k0;
  if (k0 == 0) {
    apply_term<Q, 1, term::first>(rows, 0, t, wk, nc, acc);
    k = 1;
  } else {
#pragma GCC unroll 4
    for (int j = 0; j < Q; ++j)
      acc[j][0] = _mm512_maskz_loadu_pd(rows.valid, reinterpret_cast<const double*>(tmp + (q0 + j) * nt + t));
  }
  for (; k < k1; ++k) apply_term<Q, 1, term::add>(rows, k, t, wk + (k - k0), nc, acc);
  store_tile<Q, 1, S>(acc, t, nt, q0, tmp, target, count);
}

// Blocks of rows and terms as the 256-bit kernels take them (a block's L
// in the core's cache while every column group takes its terms), and a
// block taken by many column groups copied into the pack first by tiles of
// four rows, as they copy it, with the same thresholds.
using supernodal_pack::pack_least_columns;
using supernodal_pack::pack_least_entries;

// Rows r0 .. r1 - 1 of columns q0 .. q0 + Q - 1 (from q0 rounded down to a
// multiple of four), terms k0 .. k1 - 1, into sink S: whole words (from P,
// the block's copy, when given), then the rows past the last word in one
// word with its lanes past them masked off.
template <int Q, sink S>
CELL_AVX512 void block_avx512(const cplx* L, int64_t ld, const cplx* P, int64_t r0, int64_t r1, int64_t nt,
                              int64_t k0, int64_t k1, const cplx* W, int64_t nc, int64_t q0, cplx* tmp,
                              const update_target& target) {
  const cplx* wk = W + q0 * nc + k0;
  int64_t t = std::max(r0, q0 & ~int64_t{3});
  if (P != nullptr) {
    const packed_tiles rows{P, r0, k0, k1 - k0};
    t = rows_in_words<Q, 2, S>(rows, t, r1, nt, k0, k1, wk, nc, q0, tmp, target);
    t = rows_in_words<Q, 1, S>(rows, t, r1, nt, k0, k1, wk, nc, q0, tmp, target);
  } else {
    t = rows_in_words<Q, 2, S>(in_place{L, ld}, t, r1, nt, k0, k1, wk, nc, q0, tmp, target);
    t = rows_in_words<Q, 1, S>(in_place{L, ld}, t, r1, nt, k0, k1, wk, nc, q0, tmp, target);
  }
  if (t < r1) part_word<Q, S>(L, ld, t, r1 - t, nt, k0, k1, wk, nc, q0, tmp, target);
}

template <sink S>
CELL_AVX512 void groups_avx512(const cplx* L, int64_t ld, const cplx* P, int64_t r0, int64_t r1, int64_t nt,
                               int64_t k0, int64_t k1, const cplx* W, int64_t nc, int64_t nq_here, cplx* tmp,
                               const update_target& target) {
  int64_t q = 0;
  for (; q + 4 <= nq_here; q += 4) block_avx512<4, S>(L, ld, P, r0, r1, nt, k0, k1, W, nc, q, tmp, target);
  if (nq_here - q == 3) block_avx512<3, S>(L, ld, P, r0, r1, nt, k0, k1, W, nc, q, tmp, target);
  if (nq_here - q == 2) block_avx512<2, S>(L, ld, P, r0, r1, nt, k0, k1, W, nc, q, tmp, target);
  if (nq_here - q == 1) block_avx512<1, S>(L, ld, P, r0, r1, nt, k0, k1, W, nc, q, tmp, target);
}

// The whole tiles of four rows of L's rows r0 .. r1 - 1, terms k0 .. k1 -
// 1, into P (packed_tiles' layout).
CELL_AVX512 void pack_tiles(const cplx* L, int64_t ld, int64_t r0, int64_t r1, int64_t k0, int64_t k1, cplx* P) {
  const int64_t kb = k1 - k0;
  for (int64_t i = 0; i < (r1 - r0) / 4; ++i) {
    cplx* tile = P + i * kb * 4;
    const cplx* from = L + r0 + 4 * i;
    for (int64_t k = k0; k < k1; ++k)
      _mm512_storeu_pd(reinterpret_cast<double*>(tile + (k - k0) * 4),
                       _mm512_loadu_pd(reinterpret_cast<const double*>(from + k * ld)));
  }
}

// The update's blocks, the last block of terms into `last` (tmp when only
// formed, the ancestor's block when fused), the ones before it into tmp.
template <sink Last>
CELL_AVX512 void update_avx512(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, int64_t nq,
                               cplx* tmp, cplx* pack, const update_target& target) {
  supernodal_pack::update_blocks(
      nt, nc, nq, pack, [&](int64_t r0, int64_t r1, int64_t k0, int64_t k1) { pack_tiles(L, ld, r0, r1, k0, k1, pack); },
      [&](const cplx* P, int64_t r0, int64_t r1, int64_t k0, int64_t k1, int64_t nq_here, bool last) {
        if (last)
          groups_avx512<Last>(L, ld, P, r0, r1, nt, k0, k1, W, nc, nq_here, tmp, target);
        else
          groups_avx512<sink::tmp>(L, ld, P, r0, r1, nt, k0, k1, W, nc, nq_here, tmp, target);
      });
}

CELL_AVX512 void form_avx512(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, int64_t nq, cplx* tmp,
                             cplx* pack) {
  update_avx512<sink::tmp>(L, ld, nt, nc, W, nq, tmp, pack, update_target{});
}

CELL_AVX512 void subtract_avx512(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, int64_t nq,
                                 cplx* tmp, cplx* pack, const update_target& target) {
  if (target.straight)
    update_avx512<sink::straight>(L, ld, nt, nc, W, nq, tmp, pack, target);
  else
    update_avx512<sink::indirect>(L, ld, nt, nc, W, nq, tmp, pack, target);
}

#undef CELL_AVX512

}  // namespace

// The update kernels only: a panel's application, its rows and an update's
// factors are the 256-bit kernels' (supernodal_kernels_of composes them).
supernodal_kernels supernodal_avx512_kernels() { return {form_avx512, nullptr, subtract_avx512}; }

}  // namespace cell

#else

namespace cell {
supernodal_kernels supernodal_avx512_kernels() { return {}; }
}  // namespace cell

#endif
