// The dense kernels of the complex-symmetric factorisation, which do nearly
// all of its work:
//   - the update a supernode sends to an ancestor, tmp(t, q) = sum over k of
//     L(t, k) W(k, q), in blocks of update_term_block terms, each block's
//     sum by three real sums of products (below), the blocks' sums added in
//     ascending order;
//   - or, fused, that update subtracted from the entries of the ancestor's
//     block it lands on, B(at[t], at[q]) = B(at[t], at[q]) - tmp(t, q), the
//     same operations without the update block in between;
//   - inside a supernode, a panel of factored columns applied to the columns
//     after it: B(t, j) = B(t, j) - U(t, k) W(k, j), one k at a time,
//     ascending, exactly the sequence of one column at a time;
//   - and a panel's columns factored on the rows below their triangle,
//     each row through all the columns: the earlier columns' terms
//     subtracted, then the entry scaled by its pivot's inverse.
// A block's sum of complex products l w takes three real products a term
// instead of four: p1 = sum l.re w.re, p2 = sum l.im w.im and p3 = sum
// (l.re + l.im) (w.re + w.im), each the first term's product and then the
// later ones added in ascending order; the block's sum is (p1 - p2, (p3 -
// p1) - p2). Three multiplies and three adds a term, where a complex
// multiply-add takes four of each; the imaginary part's rounding error is
// bounded by the products of the parts' magnitudes, as the real part's is.
// The panel kernels subtract each product (u.re w.re - u.im w.im, u.re w.im
// + u.im w.re) as it comes. Every kernel gives each entry exactly these
// operations, separate adds and subtracts, no fused multiply-add, so the
// factor's bits do not depend on which one runs; the wide ones only hold
// several entries and several columns in registers.
#pragma once
#include <cstdint>

#include "core/common/cplx.hpp"
#include "core/sparse/znnf_kernels.hpp"

namespace cell {

// L: nt rows by nc columns (leading dimension ld); W: nc by nq (leading
// dimension nc), and S its entries' sums S[i] = W[i].re + W[i].im (the
// second factor of p3); tmp: nt by nq (leading dimension nt). Column q of tmp is
// written for rows t >= q (rows above may be written too and mean nothing).
// pack: scratch of update_pack_entries entries, or null; a kernel may copy
// blocks of L there, tile by tile, so that the terms of a tile of rows lie
// one after the other instead of a column of L apart (the copy changes no
// operation, and so no bit).
using update_former = void (*)(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, const double* S,
                               int64_t nq, cplx* tmp, cplx* pack);

// Where an update lands in the ancestor's block B (leading dimension ldb):
// entry (t, q) on B[at[q] ldb + at[t]], for t >= q - above (above 0: the
// update's first rows are its columns' triangle, as an ancestor receives
// it; above >= nq - 1: every row of every column, a block of rows below the
// columns' triangle). straight: at[t] = at[0] + t for every t, the
// destination's rows one after the other.
struct update_target {
  cplx* B = nullptr;
  int64_t ldb = 0;
  const int32_t* at = nullptr;
  bool straight = false;
  int64_t above = 0;
};

// Sums of more terms than this are cut into blocks of this many terms (the
// sum so far plus each block's own sum), and the fused kernels keep such
// sums in their tmp between the blocks; with fewer terms they do not touch
// it.
inline constexpr int64_t update_term_block = 128;

// Rows of L an update kernel takes through all of the update's columns
// before the next rows, and so the scratch a kernel may copy one block of
// L into (update_row_block x update_term_block entries, 256 kB).
inline constexpr int64_t update_row_block = 128;
inline constexpr int64_t update_pack_entries = update_row_block * update_term_block;

// The fused update: as update_former, then column q's rows t >= q
// subtracted from their destination in `target`; tmp (nt by nq) holds the
// sums between blocks of terms when nc > update_term_block and may be null
// otherwise; pack as for update_former. Nothing else of B changes.
using update_subtracter = void (*)(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W,
                                   const double* S, int64_t nq, cplx* tmp, cplx* pack, const update_target& target);

// U: nt rows by np columns (leading dimension ldu); W: np by nj (leading
// dimension np); B: nt by nj (leading dimension ldb), changed in column j for
// rows t >= j - above only: B's row t is row above + t of the block whose
// column j has its diagonal at row j (above 0: B starts at column 0's
// diagonal; above >= nj - 1: every row of every column, a block of rows
// below the columns' triangle). pack: scratch of update_pack_entries
// entries, or null, into which a kernel may copy U's rows block by block, as
// the update kernels copy L's (only blocks that fit it; any np may be given).
using panel_updater = void (*)(const cplx* U, int64_t ldu, int64_t np, const cplx* W, cplx* B, int64_t ldb,
                               int64_t nt, int64_t nj, int64_t above, cplx* pack);

// The rows of a panel's np columns below the columns' triangle: B nt rows by
// np columns (leading dimension ldb). For each column j ascending, B(t, j) =
// B(t, j) - U(t, k) L(j, k) for each earlier column k, ascending, where
// L(j, k) = L[k ldl + j] is the triangle's scaled entry; then U(t, j) =
// B(t, j) (the value before its scaling) and B(t, j) = B(t, j) dinv[j]: the
// sequence of the columns factored one at a time. A row reads nothing of
// another row, so any rows may be given.
using panel_rows_factorer = void (*)(cplx* B, int64_t ldb, cplx* U, int64_t ldu, const cplx* L, int64_t ldl,
                                     const cplx* dinv, int64_t np, int64_t nt);

// The factors of an update from a sender's block L (nc columns, leading
// dimension ld, each column's pivot d_k on its diagonal L[k ld + k]) for its
// rows p1 .. p1 + nq - 1: W[q nc + k] = L(p1 + q, k) d_k, the products of
// the scalar type, and S[q nc + k] = W[q nc + k].re + W[q nc + k].im.
using update_factors_former = void (*)(const cplx* L, int64_t ld, int64_t nc, int64_t p1, int64_t nq, cplx* W,
                                       double* S);

struct supernodal_kernels {
  update_former form_update = nullptr;
  panel_updater apply_panel = nullptr;
  // Null for a set without the fused kernel: the factorisation then forms
  // the update and subtracts it, which gives the same bits.
  update_subtracter subtract_update = nullptr;
  // Null for a set without it: the factorisation then scales a panel's
  // columns one after the other and applies each, and each sub-panel, with
  // the panel kernel, which gives the same bits.
  panel_rows_factorer factor_panel_rows = nullptr;
  // Null: the factorisation forms them entry by entry, the same bits.
  update_factors_former form_factors = nullptr;
};

// The kernels of one width (baseline: plain scalar code), or nulls when this
// processor lacks the width.
supernodal_kernels supernodal_kernels_of(kernel_width width);
// The widest this processor runs, and its width.
supernodal_kernels widest_supernodal_kernels();
kernel_width widest_supernodal_width();
// The 512-bit update kernels (supernodal_update_kernels_avx512.cpp), which
// the two above complete with the 256-bit panel and factor kernels and hand
// out only on a processor with AVX-512F; empty on a build for another
// architecture.
supernodal_kernels supernodal_avx512_kernels();

}  // namespace cell
