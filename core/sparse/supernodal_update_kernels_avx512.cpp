// The 512-bit (AVX-512F, in target attributes) update kernels of the
// complex-symmetric factorisation: the 256-bit ones' loops (blocks of rows
// and terms, the pack, the fused update) with a tile of eight rows, whose
// real parts fill one word and imaginary parts another. Each entry gets
// exactly the scalar kernels' operations: a block's three real sums of
// products, each term's product added in ascending order after the
// first's, then (p1 - p2, (p3 - p1) - p2), added to the blocks' sum so far
// and subtracted; separate multiplies and adds, never a fused
// multiply-add, whatever the build's flags.
#include <algorithm>

#include "core/sparse/supernodal_pack_tiles.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace cell {

namespace {

#define CELL_AVX512 __attribute__((target("avx512f"), optimize("fp-contract=off")))

// The kernels' view of eight rows of L a term: their real parts in one
// word and their imaginary parts in another, the lanes holding rows (0, 4,
// 1, 5, 2, 6, 3, 7), which is what interleaving the rows' two words gives. In
// place (column k of L; the last rows of a block with the loads masked to
// `first` and `second`, the lanes past them zero), or from the block's
// split copy in the pack, where the tiles of eight rows from r0 follow one
// another, each with its terms k0 .. k0 + kb - 1 one after the other, the
// two words of each.
struct split_in_place {
  const cplx* L;
  int64_t ld;
  __mmask8 first = 0xFF, second = 0xFF;
  [[gnu::always_inline]] inline CELL_AVX512 void operator()(int64_t k, int64_t t, __m512d& re, __m512d& im) const {
    const double* p = reinterpret_cast<const double*>(L + k * ld + t);
    const __m512d a = _mm512_maskz_loadu_pd(first, p), b = _mm512_maskz_loadu_pd(second, p + 8);
    re = _mm512_shuffle_pd(a, b, 0x00);
    im = _mm512_shuffle_pd(a, b, 0xFF);
  }
};
struct split_packed {
  const double* P;
  int64_t r0, k0, kb;
  [[gnu::always_inline]] inline CELL_AVX512 void operator()(int64_t k, int64_t t, __m512d& re, __m512d& im) const {
    const double* p = P + (((t - r0) >> 3) * kb + (k - k0)) * 16;
    re = _mm512_loadu_pd(p);
    im = _mm512_loadu_pd(p + 8);
  }
};

// The mask of the entries lo .. hi - 1 of a word of four complex entries.
inline __mmask8 entries_mask(int64_t lo, int64_t hi) {
  lo = std::clamp<int64_t>(lo, 0, 4);
  hi = std::clamp<int64_t>(hi, 0, 4);
  if (hi <= lo) return 0;
  return static_cast<__mmask8>(((1u << (2 * hi)) - 1) & ~((1u << (2 * lo)) - 1));
}

// One term of a block's three sums for Q columns of a tile of eight rows:
// w at the term's factor of the first column as doubles (the next columns
// 2 nc doubles on), s at its sum (nc on); the block's first term sets the
// sums to its products.
template <int Q, bool First, class Rows>
[[gnu::always_inline]] inline CELL_AVX512 void three_sums_term(Rows rows, int64_t k, int64_t t, const double* w,
                                                               const double* s, int64_t nc, __m512d (&p)[3][Q]) {
  __m512d re, im;
  rows(k, t, re, im);
  const __m512d sum = _mm512_add_pd(re, im);
#pragma GCC unroll 4
  for (int j = 0; j < Q; ++j) {
    const __m512d x1 = _mm512_mul_pd(re, _mm512_set1_pd(w[2 * j * nc]));
    p[0][j] = First ? x1 : _mm512_add_pd(p[0][j], x1);
    const __m512d x2 = _mm512_mul_pd(im, _mm512_set1_pd(w[2 * j * nc + 1]));
    p[1][j] = First ? x2 : _mm512_add_pd(p[1][j], x2);
    const __m512d x3 = _mm512_mul_pd(sum, _mm512_set1_pd(s[j * nc]));
    p[2][j] = First ? x3 : _mm512_add_pd(p[2][j], x3);
  }
}

// Where a tile of sums goes: back to tmp (a sum that later blocks of terms
// continue), or subtracted from the ancestor's block, whose rows either
// follow one another (straight) or sit at their positions (indirect).
enum class sink { tmp, straight, indirect };

// The block's sums of a tile (rows t .. t + count - 1, count <= 8, of
// columns q0 .. q0 + Q - 1) into its sink: each column's block sum (p1 -
// p2, (p3 - p1) - p2), added to the sum so far in tmp when `continues` (a
// block after the first), then stored to tmp or subtracted from the
// ancestor's block, there only on the rows t >= q - above of column q (the
// others lie above its diagonal).
template <int Q, sink S>
[[gnu::always_inline]] inline CELL_AVX512 void store_sums(const __m512d (&p)[3][Q], int64_t t, int64_t count,
                                                          int64_t nt, int64_t q0, bool continues, cplx* tmp,
                                                          const update_target& target) {
  const __mmask8 valid0 = entries_mask(0, count), valid1 = entries_mask(0, count - 4);
#pragma GCC unroll 4
  for (int j = 0; j < Q; ++j) {
    const __m512d re = _mm512_sub_pd(p[0][j], p[1][j]);
    const __m512d im = _mm512_sub_pd(_mm512_sub_pd(p[2][j], p[0][j]), p[1][j]);
    // Rows t .. t + 3 and rows t + 4 .. t + 7, each entry (re, im).
    __m512d v0 = _mm512_shuffle_pd(re, im, 0x00), v1 = _mm512_shuffle_pd(re, im, 0xFF);
    double* column_tmp = reinterpret_cast<double*>(tmp + (q0 + j) * nt + t);
    if (continues) {
      v0 = _mm512_add_pd(_mm512_maskz_loadu_pd(valid0, column_tmp), v0);
      v1 = _mm512_add_pd(_mm512_maskz_loadu_pd(valid1, column_tmp + 8), v1);
    }
    if constexpr (S == sink::tmp) {
      _mm512_mask_storeu_pd(column_tmp, valid0, v0);
      _mm512_mask_storeu_pd(column_tmp + 8, valid1, v1);
    } else {
      const int32_t* at = target.at;
      cplx* column = target.B + at[q0 + j] * target.ldb;
      // The tile's entries from `first` on lie on or below column q's diagonal.
      const int64_t first = q0 + j - target.above - t;
      if constexpr (S == sink::straight) {
        double* run = reinterpret_cast<double*>(column + at[0] + t);
        const __mmask8 m0 = entries_mask(first, count), m1 = entries_mask(first - 4, count - 4);
        _mm512_mask_storeu_pd(run, m0, _mm512_sub_pd(_mm512_maskz_loadu_pd(m0, run), v0));
        _mm512_mask_storeu_pd(run + 8, m1, _mm512_sub_pd(_mm512_maskz_loadu_pd(m1, run + 8), v1));
      } else {
        alignas(64) double sums[16];
        _mm512_store_pd(sums, v0);
        _mm512_store_pd(sums + 8, v1);
        for (int64_t i = std::max<int64_t>(first, 0); i < count; ++i) {
          double* e = reinterpret_cast<double*>(column + at[t + i]);
          _mm_storeu_pd(e, _mm_sub_pd(_mm_loadu_pd(e), _mm_load_pd(sums + 2 * i)));
        }
      }
    }
  }
}

// Columns q0 .. q0 + Q - 1 of one block of terms k0 .. k1 - 1, the tile of
// `count` rows from t (rows(k, t): its term k), into its sink.
template <int Q, sink S, class Rows>
[[gnu::always_inline]] inline CELL_AVX512 void tile_sums(Rows rows, int64_t t, int64_t count, int64_t nt, int64_t k0,
                                                         int64_t k1, const cplx* W, const double* Sums, int64_t nc,
                                                         int64_t q0, cplx* tmp, const update_target& target) {
  const double* w = reinterpret_cast<const double*>(W + q0 * nc + k0);
  const double* s = Sums + q0 * nc + k0;
  __m512d p[3][Q];
  three_sums_term<Q, true>(rows, k0, t, w, s, nc, p);
  for (int64_t k = k0 + 1; k < k1; ++k) three_sums_term<Q, false>(rows, k, t, w + 2 * (k - k0), s + (k - k0), nc, p);
  store_sums<Q, S>(p, t, count, nt, q0, k0 > 0, tmp, target);
}

// Rows r0 .. r1 - 1 of columns q0 .. q0 + Q - 1 (from q0 rounded down to a
// multiple of eight), terms k0 .. k1 - 1, into sink S: whole tiles (from
// P, the block's split copy, when given), then the rows past the last tile
// in one tile with its loads and stores masked.
template <int Q, sink S>
CELL_AVX512 void block_avx512(const cplx* L, int64_t ld, const double* P, int64_t r0, int64_t r1, int64_t nt,
                              int64_t k0, int64_t k1, const cplx* W, const double* Sums, int64_t nc, int64_t q0,
                              cplx* tmp, const update_target& target) {
  int64_t t = std::max(r0, std::max<int64_t>(q0 - target.above, 0) & ~int64_t{7});
  if (P != nullptr) {
    const split_packed rows{P, r0, k0, k1 - k0};
    for (; t + 8 <= r1; t += 8) tile_sums<Q, S>(rows, t, 8, nt, k0, k1, W, Sums, nc, q0, tmp, target);
  } else {
    const split_in_place rows{L, ld};
    for (; t + 8 <= r1; t += 8) tile_sums<Q, S>(rows, t, 8, nt, k0, k1, W, Sums, nc, q0, tmp, target);
  }
  if (t < r1)
    tile_sums<Q, S>(split_in_place{L, ld, entries_mask(0, r1 - t), entries_mask(0, r1 - t - 4)}, t, r1 - t, nt, k0,
                    k1, W, Sums, nc, q0, tmp, target);
}

template <sink S>
CELL_AVX512 void groups_avx512(const cplx* L, int64_t ld, const double* P, int64_t r0, int64_t r1, int64_t nt,
                               int64_t k0, int64_t k1, const cplx* W, const double* Sums, int64_t nc,
                               int64_t nq_here, cplx* tmp, const update_target& target) {
  int64_t q = 0;
  for (; q + 4 <= nq_here; q += 4) block_avx512<4, S>(L, ld, P, r0, r1, nt, k0, k1, W, Sums, nc, q, tmp, target);
  if (nq_here - q == 3) block_avx512<3, S>(L, ld, P, r0, r1, nt, k0, k1, W, Sums, nc, q, tmp, target);
  if (nq_here - q == 2) block_avx512<2, S>(L, ld, P, r0, r1, nt, k0, k1, W, Sums, nc, q, tmp, target);
  if (nq_here - q == 1) block_avx512<1, S>(L, ld, P, r0, r1, nt, k0, k1, W, Sums, nc, q, tmp, target);
}

// The whole tiles of eight rows of L's rows r0 .. r1 - 1, terms k0 .. k1 -
// 1, split into P (split_packed's layout).
CELL_AVX512 void pack_split_tiles(const cplx* L, int64_t ld, int64_t r0, int64_t r1, int64_t k0, int64_t k1,
                                  double* P) {
  const int64_t kb = k1 - k0;
  for (int64_t i = 0; i < (r1 - r0) / 8; ++i) {
    double* tile = P + i * kb * 16;
    const cplx* from = L + r0 + 8 * i;
    for (int64_t k = k0; k < k1; ++k) {
      const double* s = reinterpret_cast<const double*>(from + k * ld);
      const __m512d a = _mm512_loadu_pd(s), b = _mm512_loadu_pd(s + 8);
      double* d = tile + (k - k0) * 16;
      _mm512_storeu_pd(d, _mm512_shuffle_pd(a, b, 0x00));
      _mm512_storeu_pd(d + 8, _mm512_shuffle_pd(a, b, 0xFF));
    }
  }
}

// The update's blocks, the last block of terms into `last` (tmp when only
// formed, the ancestor's block when fused), the ones before it into tmp.
template <sink Last>
CELL_AVX512 void update_avx512(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, const double* Sums,
                               int64_t nq, cplx* tmp, cplx* pack, const update_target& target) {
  double* split = reinterpret_cast<double*>(pack);
  supernodal_pack::update_blocks(
      nt, nc, nq, target.above, pack,
      [&](int64_t r0, int64_t r1, int64_t k0, int64_t k1) { pack_split_tiles(L, ld, r0, r1, k0, k1, split); },
      [&](const cplx* P, int64_t r0, int64_t r1, int64_t k0, int64_t k1, int64_t nq_here, bool last) {
        const double* Ps = P != nullptr ? split : nullptr;
        if (last)
          groups_avx512<Last>(L, ld, Ps, r0, r1, nt, k0, k1, W, Sums, nc, nq_here, tmp, target);
        else
          groups_avx512<sink::tmp>(L, ld, Ps, r0, r1, nt, k0, k1, W, Sums, nc, nq_here, tmp, target);
      });
}

CELL_AVX512 void form_avx512(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, const double* Sums,
                             int64_t nq, cplx* tmp, cplx* pack) {
  update_avx512<sink::tmp>(L, ld, nt, nc, W, Sums, nq, tmp, pack, update_target{});
}

CELL_AVX512 void subtract_avx512(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W,
                                 const double* Sums, int64_t nq, cplx* tmp, cplx* pack, const update_target& target) {
  if (target.straight)
    update_avx512<sink::straight>(L, ld, nt, nc, W, Sums, nq, tmp, pack, target);
  else
    update_avx512<sink::indirect>(L, ld, nt, nc, W, Sums, nq, tmp, pack, target);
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
