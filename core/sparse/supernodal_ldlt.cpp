#include "core/sparse/supernodal_ldlt.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace cell {

namespace {

using std::size_t;
inline size_t z(int64_t k) { return static_cast<size_t>(k); }

// Work of one supernode that idle threads may share: chunks 0 .. count - 1,
// each run once, by whichever thread takes it, with that thread's scratch.
// The chunks write disjoint columns, and each entry's operations do not
// depend on how the columns are chunked, so neither the split nor the
// threads that run the chunks change a bit.
struct shared_job {
  std::function<void(int32_t chunk, ldlt_scratch& scratch)> run;
  int32_t count = 0;
  int32_t next = 0;                // next chunk to take; under the scheduler's mutex
  std::atomic<int32_t> done{0};    // chunks finished (release), the owner waits for count
};

// The scheduler's offer of shared work, or nothing on one thread.
struct job_board {
  std::mutex* m = nullptr;
  std::condition_variable* cv = nullptr;
  std::vector<shared_job*>* jobs = nullptr;
  int32_t threads = 1;
  int64_t share_work = 0;  // least work (complex multiply-adds) of a chunk
};

// Takes the next chunk of `job` under the lock; the last chunk taken
// withdraws the job from the board, so no thread reaches it once it may be
// gone. Returns false when none is left.
bool take_chunk(std::vector<shared_job*>& jobs, shared_job& job, int32_t& chunk) {
  if (job.next == job.count) return false;
  chunk = job.next++;
  if (job.next == job.count) jobs.erase(std::find(jobs.begin(), jobs.end(), &job));
  return true;
}

// Runs `count` chunks, with the help of idle threads when a board is given.
// Returns when all are done; their writes are then visible to the caller.
void run_chunks(const job_board& board, int32_t count, ldlt_scratch& scratch,
                const std::function<void(int32_t, ldlt_scratch&)>& run) {
  if (board.m == nullptr || count <= 1) {
    for (int32_t c = 0; c < count; ++c) run(c, scratch);
    return;
  }
  shared_job job;
  job.run = run;
  job.count = count;
  {
    std::lock_guard lock(*board.m);
    board.jobs->push_back(&job);
  }
  board.cv->notify_all();
  for (;;) {
    int32_t chunk = 0;
    {
      std::lock_guard lock(*board.m);
      if (!take_chunk(*board.jobs, job, chunk)) break;
    }
    run(chunk, scratch);
    job.done.fetch_add(1, std::memory_order_release);
  }
  while (job.done.load(std::memory_order_acquire) != job.count) std::this_thread::yield();
}

// Chunks of `columns` columns of `rows` rows for a board: each at least the
// board's least work with a panel's worth of operations per entry, at most
// four per thread; 1 when not worth sharing.
int32_t chunk_count(const job_board& board, int64_t columns, int64_t rows) {
  if (board.m == nullptr || columns < 2) return 1;
  const int64_t per_column = std::max<int64_t>(rows, 1) * panel_width;
  const int64_t least = std::max<int64_t>(1, (board.share_work + per_column - 1) / per_column);
  return static_cast<int32_t>(std::clamp<int64_t>(columns / least, 1, std::min<int64_t>(columns, 4 * board.threads)));
}

// Start of chunk c of n over `columns` columns.
inline int64_t chunk_start(int64_t columns, int32_t n, int32_t c) { return columns * c / n; }

// The column chunks in which a supernode of nc columns and nr rows receives
// its updates: at most one per thread, of about equal work (column c takes
// updates in its nr - c rows, so the chunks narrow towards the right). Each
// chunk asks every sender for the sender's rows among its columns; wider
// chunks give the update kernel more columns at a time for each row of a
// sender it reads, and read every sender's block fewer times. bounds gets
// n + 1 starts; returns n.
int32_t receive_chunks(const job_board& board, int64_t nc, int64_t nr, std::vector<int64_t>& bounds) {
  const int32_t n = std::min(chunk_count(board, nc, nr), board.threads);
  bounds.assign(1, 0);
  const auto work_before = [&](int64_t c) {
    return static_cast<double>(c) * static_cast<double>(nr) - static_cast<double>(c) * static_cast<double>(c - 1) / 2.0;
  };
  const double total = work_before(nc);
  int64_t c = 0;
  for (int32_t i = 1; i < n; ++i) {
    const double target = total * i / n;
    while (c < nc && work_before(c) < target) ++c;
    bounds.push_back(c);
  }
  bounds.push_back(nc);
  return n;
}

// Row chunks for the rows of a block of nb columns below its triangle: each
// at least the board's least work (and a word of four rows), at most one
// per thread; 1 when not worth sharing.
int32_t row_chunk_count(const job_board& board, int64_t rows, int64_t nb) {
  if (board.m == nullptr) return 1;
  const int64_t per_row = std::max<int64_t>(nb * nb / 2, 1);
  const int64_t least = std::max<int64_t>(4, (board.share_work + per_row - 1) / per_row);
  return static_cast<int32_t>(std::clamp<int64_t>(rows / least, 1, board.threads));
}

// An update from a sender, L (nt rows by nc terms, leading dimension ld)
// times W (nc by nq, its sums of parts S), subtracted from `target`
// (above 0): fused, with w.update keeping the sums between blocks of terms
// when there are more than one, or, for a kernel set without the fused
// kernel, formed in w.update and then subtracted, which gives the same
// bits.
void subtract_sums(const cplx* L, int64_t ld, int64_t nt, int64_t nc, const cplx* W, const double* S, int64_t nq,
                   const update_target& target, ldlt_scratch& w, const supernodal_kernels& kernels) {
  if (kernels.subtract_update != nullptr) {
    cplx* sums = nullptr;
    if (nc > update_term_block) {
      if (w.update.size() < z(nq * nt)) w.update.resize(z(nq * nt));
      sums = w.update.data();
    }
    kernels.subtract_update(L, ld, nt, nc, W, S, nq, sums, w.pack.data(), target);
    return;
  }
  if (w.update.size() < z(nq * nt)) w.update.resize(z(nq * nt));
  kernels.form_update(L, ld, nt, nc, W, S, nq, w.update.data(), w.pack.data());
  const int32_t* at = target.at;
  for (int64_t q = 0; q < nq; ++q) {
    cplx* dst = target.B + at[q] * target.ldb;
    const cplx* src = w.update.data() + q * nt;
    if (target.straight) {
      cplx* run = dst + at[0];
      for (int64_t t = q; t < nt; ++t) run[t] = run[t] - src[t];
    } else {
      for (int64_t t = q; t < nt; ++t) dst[at[t]] = dst[at[t]] - src[t];
    }
  }
}

// The scaled rows j0 .. j1 - 1 of columns k0 .. k1 - 1 of B (leading
// dimension nr) into W, row by row: W((j - j0) (k1 - k0) + k - k0) =
// L(j, k), the factors the panel and update kernels take for those
// columns' terms; when S is given, each one's sum of parts re + im at the
// same place in S (the update kernels' third factor).
void scaled_rows(const cplx* B, int64_t nr, int64_t k0, int64_t k1, int64_t j0, int64_t j1, cplx* W,
                 double* S = nullptr) {
  for (int64_t j = j0; j < j1; ++j)
    for (int64_t k = k0; k < k1; ++k) {
      const cplx l = B[k * nr + j];
      const int64_t at = (j - j0) * (k1 - k0) + (k - k0);
      W[at] = l;
      if (S != nullptr) S[at] = l.re + l.im;
    }
}

// The columns b0 .. b1 - 1 of a block (a supernode's block B, nr x nc,
// leading dimension nr) on its rows t0 .. t1 - 1, panel by panel of
// panel_width and, in a panel, sub-panel by sub-panel of sub_panel_width:
// each column's rows there from its diagonal down copied to U (its values
// before the scaling) and scaled by its 1 / d, then subtracted from the
// sub-panel's later columns (B(t, j) - U(t, k) L(j, k)); each sub-panel then
// subtracted from the panel's later columns, their scaled rows there in W,
// one after the other; each panel then goes into the block's later columns
// as an update of its columns' terms (the update kernels' block sums, its
// scaled rows there in W and their sums of parts in Ws, the update's rows
// those from t0 on, `fused` the set's fused update kernel or the scalar
// one, which gives the same bits).
// With a panel-rows kernel in the set, a panel's rows below its triangle,
// which read only their own entries and the triangle's, go through all the
// panel's columns in one pass of that kernel instead (the same operations
// on every entry), and so do a sub-panel's rows inside the panel's triangle
// below the sub-panel's own. On the block's own rows (its triangle, t0 =
// b0, t1 = b1) each pivot is checked first and its 1 / d set in dinv, and W
// and Ws are written; below the triangle (t0 >= b1) they are read, so that every
// row there gets the sequence the triangle's give it. Returns the local
// column of the first zero or non-finite pivot, or -1.
int64_t factor_block_rows(cplx* B, int64_t nr, int64_t b0, int64_t b1, int64_t t0, int64_t t1, cplx* U, cplx* W,
                          double* Ws, const int32_t* in_order, cplx* dinv, cplx* pack,
                          const supernodal_kernels& kernels, update_subtracter fused, bool& nonfinite) {
  static_assert(panel_width <= update_term_block);  // a panel's sums take no tmp
  const panel_updater apply_panel = kernels.apply_panel;
  const panel_rows_factorer panel_rows = kernels.factor_panel_rows;
  const bool triangle = t0 == b0;
  int64_t w_at = 0;
  for (int64_t k0 = b0; k0 < b1; k0 += panel_width) {
    const int64_t np = std::min<int64_t>(panel_width, b1 - k0), k1 = k0 + np;
    // Rows the sub-panels take: the panel's triangle when the kernel takes
    // the rows below it.
    const int64_t sub_end = panel_rows != nullptr ? std::min(t1, k1) : t1;
    for (int64_t s0 = k0; s0 < k1; s0 += sub_panel_width) {
      const int64_t s1 = std::min<int64_t>(k1, s0 + sub_panel_width);
      // Rows below the sub-panel's triangle from split on.
      const int64_t split = std::max(t0, s1);
      const int64_t column_end = panel_rows != nullptr ? std::min(sub_end, split) : sub_end;
      for (int64_t k = s0; k < s1; ++k) {
        cplx* bk = B + k * nr;
        cplx* uk = U + (k - b0) * nr;
        if (triangle) {
          const cplx d = bk[k];
          if (!std::isfinite(d.re) || !std::isfinite(d.im)) {
            nonfinite = true;
            return k;
          }
          if (d.re == 0.0 && d.im == 0.0) {
            nonfinite = false;
            return k;
          }
          dinv[k - b0] = recip(d);
        }
        const int64_t from = std::max(t0, k + 1);  // column k's rows here below its pivot
        for (int64_t t = from; t < column_end; ++t) {
          uk[t] = bk[t];
          bk[t] = bk[t] * dinv[k - b0];
        }
        if (k + 1 < s1 && from < column_end)
          apply_panel(uk + from, nr, 1, bk + k + 1, B + (k + 1) * nr + from, nr, column_end - from, s1 - k - 1,
                      from - (k + 1), nullptr);
      }
      if (panel_rows != nullptr && split < sub_end)
        panel_rows(B + s0 * nr + split, nr, U + (s0 - b0) * nr + split, nr, B + s0 * nr + s0, nr, dinv + (s0 - b0),
                   s1 - s0, sub_end - split);
      if (s1 == k1) break;
      // The sub-panel into the panel's later columns, its scaled rows there in W.
      cplx* Ws = W + w_at;
      const int64_t ns = s1 - s0;
      w_at += ns * (k1 - s1);
      if (triangle) scaled_rows(B, nr, s0, s1, s1, k1, Ws);
      const int64_t from = std::max(t0, s1);
      if (from < sub_end)
        apply_panel(U + (s0 - b0) * nr + from, nr, ns, Ws, B + s1 * nr + from, nr, sub_end - from, k1 - s1, from - s1,
                    nullptr);
    }
    // The panel's rows below its triangle through all its columns at once.
    if (const int64_t from = std::max(t0, k1); panel_rows != nullptr && from < t1)
      panel_rows(B + k0 * nr + from, nr, U + (k0 - b0) * nr + from, nr, B + k0 * nr + k0, nr, dinv + (k0 - b0), np,
                 t1 - from);
    if (k1 == b1) break;
    cplx* Wp = W + w_at;
    double* Sp = Ws + w_at;
    w_at += np * (b1 - k1);
    if (triangle) scaled_rows(B, nr, k0, k1, k1, b1, Wp, Sp);
    // Rows from `from` on of the columns k1 .. b1 - 1: from their diagonal
    // on (the triangle), or all of them (below it).
    const int64_t from = std::max(t0, k1);
    fused(U + (k0 - b0) * nr + from, nr, t1 - from, np, Wp, Sp, b1 - k1, nullptr, pack,
          update_target{B + k1 * nr + from, nr, in_order, true, from - k1});
  }
  return -1;
}

// The dense factorisation of a supernode's block (nr x nc, leading dimension
// nr) after all its updates, by blocks of panel_block_width columns: a
// block is factored on its own rows (its triangle) first, by one thread;
// its rows below the triangle then in row chunks, which any thread may run,
// since a row's operations read only that row and the triangle
// (factor_block_rows, both); once the block is factored, the whole block is
// applied to the columns after it (in column chunks, any of which any
// thread may run) as an update of its columns' terms, the update kernels'
// block sums. Inside a panel every entry gets the same sequence of
// subtractions as one column at a time, k ascending; from the panels
// before its own in its block, and from the blocks before its own, it
// gets one block sum each, in ascending order. Neither depends on the
// chunks or the threads. U (nr x panel_block_width) keeps the
// block's columns before their scaling, W their scaled rows at the later
// columns (each panel's at its block's later columns while the block is
// factored, then the block's at the columns after it). Returns the local
// column of the first zero or non-finite pivot, or -1.
int64_t factor_block(cplx* B, int64_t nr, int64_t nc, ldlt_scratch& w, const supernodal_kernels& kernels,
                     const job_board& board, bool& nonfinite) {
  cplx* U = w.panel.data();
  cplx* W = w.panel_rows.data();
  double* Ws = w.panel_sums.data();
  // A set without the fused update kernel takes the scalar one for the
  // panels' and the blocks' sums (the same bits).
  const update_subtracter fused = kernels.subtract_update != nullptr
                                      ? kernels.subtract_update
                                      : supernodal_kernels_of(kernel_width::baseline).subtract_update;
  cplx dinv[panel_block_width];
  for (int64_t b0 = 0; b0 < nc; b0 += panel_block_width) {
    const int64_t b1 = std::min<int64_t>(nc, b0 + panel_block_width), nb = b1 - b0;
    // 1. The triangle, rows b0 .. b1 - 1.
    if (const int64_t bad = factor_block_rows(B, nr, b0, b1, b0, b1, U, W, Ws, w.in_order.data(), dinv, w.pack.data(),
                                              kernels, fused, nonfinite);
        bad >= 0)
      return bad;
    // 2. The rows below it, b1 .. nr - 1, in chunks of whole words of rows.
    if (const int64_t below = nr - b1; below > 0) {
      const int32_t n = row_chunk_count(board, below, nb);
      const int64_t words = (below + 3) / 4;
      run_chunks(board, n, w, [&](int32_t c, ldlt_scratch& mine) {
        const int64_t t0 = b1 + 4 * chunk_start(words, n, c), t1 = std::min(nr, b1 + 4 * chunk_start(words, n, c + 1));
        bool unused = false;  // no pivot below the triangle
        if (t0 < t1)
          factor_block_rows(B, nr, b0, b1, t0, t1, U, W, Ws, mine.in_order.data(), dinv, mine.pack.data(), kernels,
                            fused, unused);
      });
    }
    if (b1 == nc) break;
    // 3. The block into the columns after it, as an update of nb terms
    // from the block's unscaled columns U and its scaled rows W there: the
    // sums of the update kernels, each subtracted once (the entries there
    // take the block's terms together, in every schedule alike).
    scaled_rows(B, nr, b0, b1, b1, nc, W, Ws);
    const int64_t nj = nc - b1, nt = nr - b1;
    static_assert(panel_block_width <= update_term_block);  // a block's sums take no tmp
    const int32_t n = chunk_count(board, nj, nt);
    run_chunks(board, n, w, [&](int32_t c, ldlt_scratch& mine) {
      const int64_t a = chunk_start(nj, n, c), b = chunk_start(nj, n, c + 1);
      fused(U + b1 + a, nr, nt - a, nb, W + a * nb, Ws + a * nb, b - a, nullptr, mine.pack.data(),
            update_target{B + (b1 + a) * nr + b1 + a, nr, mine.in_order.data(), true});
    });
  }
  return -1;
}

// The updates u0 .. u1 - 1 of J's list (s.update_from) into supernode J's
// columns c0 .. c1 - 1 (local), in ascending order of their senders.
// relative: each of J's rows' position in J.
void receive_updates(const supernodal_structure& s, int32_t J, std::span<cplx> values, const int32_t* relative,
                     int64_t u0, int64_t u1, int64_t c0, int64_t c1, ldlt_scratch& w,
                     const supernodal_kernels& kernels) {
  const int32_t fJ = s.first[z(J)];
  const int64_t nr = s.row_ptr[z(J) + 1] - s.row_ptr[z(J)];
  cplx* B = values.data() + s.value_ptr[z(J)];
  for (int64_t u = u0; u < u1; ++u) {
    const int32_t K = s.update_from[z(u)];
    const int64_t ncK = s.first[z(K) + 1] - s.first[z(K)], nrK = s.row_ptr[z(K) + 1] - s.row_ptr[z(K)];
    const int32_t* rowsK = s.rows.data() + s.row_ptr[z(K)];
    const cplx* LK = values.data() + s.value_ptr[z(K)];
    // K's rows among columns c0 .. c1 - 1 of J: positions p1 .. p2 - 1.
    const int32_t* from = rowsK + s.update_row[z(u)];
    const int64_t p1 = std::lower_bound(from, rowsK + nrK, fJ + static_cast<int32_t>(c0)) - rowsK;
    const int64_t p2 = std::lower_bound(rowsK + p1, rowsK + nrK, fJ + static_cast<int32_t>(c1)) - rowsK;
    const int64_t nq = p2 - p1, nt = nrK - p1;
    if (nq == 0) continue;
    if (w.scaled.size() < z(nq * ncK)) {
      w.scaled.resize(z(nq * ncK));
      w.scaled_sums.resize(z(nq * ncK));
    }
    // W(k, q) = d_k L(q, k) for K's rows q among those columns, read down
    // K's columns, and S their sums of parts.
    cplx* W = w.scaled.data();
    double* S = w.scaled_sums.data();
    if (kernels.form_factors != nullptr) {
      kernels.form_factors(LK, nrK, ncK, p1, nq, W, S);
    } else {
      for (int64_t k = 0; k < ncK; ++k) {
        const cplx* column = LK + k * nrK;
        for (int64_t q = 0; q < nq; ++q) W[q * ncK + k] = column[p1 + q] * column[k];
      }
      for (int64_t i = 0; i < nq * ncK; ++i) S[i] = W[i].re + W[i].im;
    }
    // Where K's rows from p1 on sit in J; when they are J's rows from the
    // first of them on, one after the other, the subtractions run straight.
    // The first nq of them are J's columns, which lead J's rows: at[q] is
    // also the destination column of the update's column q.
    int32_t* at = w.positions.data();
    bool straight = true;
    for (int64_t t = 0; t < nt; ++t) {
      at[t] = relative[rowsK[p1 + t]];
      straight = straight && at[t] == at[0] + t;
    }
    subtract_sums(LK + p1, nrK, nt, ncK, W, S, nq, update_target{B, nr, at, straight}, w, kernels);
  }
}

// The updates u0 .. u1 - 1 of J's list into J's block, in column chunks
// that idle threads of the board may share (their senders factored). Writes
// J's block only.
void receive_range(const supernodal_structure& s, int32_t J, std::span<cplx> values, int64_t u0, int64_t u1,
                   ldlt_scratch& w, const supernodal_kernels& kernels, const job_board& board) {
  if (u0 >= u1) return;
  const int64_t nc = s.first[z(J) + 1] - s.first[z(J)], nr = s.row_ptr[z(J) + 1] - s.row_ptr[z(J)];
  const int32_t* rowsJ = s.rows.data() + s.row_ptr[z(J)];
  for (int64_t t = 0; t < nr; ++t) w.relative[z(rowsJ[t])] = static_cast<int32_t>(t);
  const int32_t* relative = w.relative.data();
  if (board.m == nullptr) {
    receive_updates(s, J, values, relative, u0, u1, 0, nc, w, kernels);
    return;
  }
  std::vector<int64_t> bounds;
  const int32_t n = receive_chunks(board, nc, nr, bounds);
  run_chunks(board, n, w, [&](int32_t c, ldlt_scratch& mine) {
    receive_updates(s, J, values, relative, u0, u1, bounds[z(c)], bounds[z(c) + 1], mine, kernels);
  });
}

// Supernode J: its updates from the u_begin-th of its list on (the ones
// before it received already), in ascending order of their senders, then
// its dense factorisation, both in column chunks that idle threads of the
// board may share. Writes J's block only and reads the blocks of the
// senders, which are factored. Returns the local column of a bad pivot, or
// -1.
int64_t factor_supernode(const supernodal_structure& s, int32_t J, int64_t u_begin, std::span<cplx> values,
                         ldlt_scratch& w, const supernodal_kernels& kernels, const job_board& board,
                         bool& nonfinite) {
  const int64_t nc = s.first[z(J) + 1] - s.first[z(J)], nr = s.row_ptr[z(J) + 1] - s.row_ptr[z(J)];
  receive_range(s, J, values, u_begin, s.update_ptr[z(J) + 1], w, kernels, board);
  return factor_block(values.data() + s.value_ptr[z(J)], nr, nc, w, kernels, board, nonfinite);
}

void make_scratch(const supernodal_structure& s, ldlt_scratch& w) {
  if (!w.relative.empty() || s.m == 0) return;
  w.panel.resize(z(s.max_rows) * z(panel_block_width));
  w.panel_rows.resize(z(panel_block_width) * z(s.max_columns));
  w.panel_sums.resize(z(panel_block_width) * z(s.max_columns));
  w.in_order.resize(z(s.max_rows));
  for (size_t i = 0; i < w.in_order.size(); ++i) w.in_order[i] = static_cast<int32_t>(i);
  w.relative.resize(z(s.m));
  w.positions.resize(z(s.max_rows));
  w.pack.resize(z(update_pack_entries));
}

// Supernode J's block zeroed and given its entries of B, which wait at its
// start (nothing without entries: the values hold them at their places
// already). Before anything else touches the block.
void place_block(const supernodal_structure& s, int32_t J, std::span<cplx> values, const block_entries* entries,
                 ldlt_scratch& w) {
  if (entries == nullptr) return;
  const int64_t e0 = entries->block_ptr[z(J)], n = entries->block_ptr[z(J) + 1] - e0;
  cplx* block = values.data() + s.value_ptr[z(J)];
  if (w.placed.size() < z(n)) w.placed.resize(z(n));
  std::copy(block, block + n, w.placed.begin());
  // Zero bits are +0 in both parts; memset writes whole lines without
  // reading them first.
  std::memset(static_cast<void*>(block), 0, z(s.value_ptr[z(J) + 1] - s.value_ptr[z(J)]) * sizeof(cplx));
  for (int64_t i = 0; i < n; ++i) values[z(entries->destination[z(e0 + i)])] = w.placed[z(i)];
}

// The first bad pivot met so far: the lowest step wins, so that any schedule
// reports the one a single thread would.
struct first_failure {
  ldlt_status status;
  void offer(const supernodal_structure& s, int32_t J, int64_t bad, bool nonfinite) {
    const int32_t step = s.first[z(J)] + static_cast<int32_t>(bad);
    if (!status.ok() && status.step <= step + 1) return;
    status = {nonfinite ? ldlt_code::nonfinite_pivot : ldlt_code::zero_pivot, step + 1, s.perm[z(step)] + 1};
  }
};

// The subtrees a thread factors whole, one after the other: the largest
// whose work (complex multiply-adds of their blocks' columns) is at most a
// share of the tree's, so that several come to each thread. Supernodes are
// numbered in a postorder, so the subtree of J is J - size[J] + 1 .. J.
// subtree_of[J] is size[J] at the root of such a subtree, -1 inside one and 0
// above them.
void subtree_tasks(const supernodal_structure& s, std::size_t nthreads, std::vector<int32_t>& subtree_of) {
  const int32_t ns = s.nsuper;
  std::vector<double> work(z(ns), 0.0);
  std::vector<int32_t> size(z(ns), 1);
  double total = 0.0;
  for (int32_t J = 0; J < ns; ++J) {
    const int64_t nc = s.first[z(J) + 1] - s.first[z(J)], nr = s.row_ptr[z(J) + 1] - s.row_ptr[z(J)];
    for (int64_t k = 0; k < nc; ++k) {
      const double below = static_cast<double>(nr - k - 1);
      work[z(J)] += below * (below + 1.0) / 2.0 + 1.0;
    }
    total += work[z(J)];
    if (const int32_t p = s.super_parent[z(J)]; p >= 0) {
      work[z(p)] += work[z(J)];
      size[z(p)] += size[z(J)];
    }
  }
  const double share = total / (16.0 * static_cast<double>(nthreads));
  subtree_of.assign(z(ns), 0);
  for (int32_t J = ns; J-- > 0;) {
    const int32_t p = s.super_parent[z(J)];
    if (p >= 0 && subtree_of[z(p)] != 0) {
      subtree_of[z(J)] = -1;  // inside a subtree taken whole
    } else if (work[z(J)] <= share) {
      subtree_of[z(J)] = size[z(J)];
    }
  }
}

// Supernodes on several threads: a supernode is ready when its children are
// factored; a failed one holds back its ancestors only. The small subtrees
// at the bottom of the tree go whole to one thread each, the supernodes
// above them one by one. A thread with no supernode to take helps with the
// chunks of the large ones running; with none to help with, it receives
// early: a supernode above the subtrees that is not ready yet takes the
// updates of its list whose senders, and all senders before them in the
// list, are factored. Its later senders (its children among them) come last
// in ascending order anyway, so every entry still gets its updates in that
// order, whoever receives them when. Near the root, where the tree is a
// chain of a few large supernodes, most of a supernode's updates then come
// while the ones below it are factored, instead of after them.
ldlt_status factor_on_threads(const supernodal_structure& s, std::span<cplx> values, ldlt_workspace& w,
                              const supernodal_kernels& kernels, std::size_t nthreads, const block_entries* entries,
                              thread_team* team) {
  const int32_t ns = s.nsuper;
  std::vector<int32_t> subtree_of;
  subtree_tasks(s, nthreads, subtree_of);
  std::fill(w.waiting.begin(), w.waiting.end(), 0);
  for (int32_t J = 0; J < ns; ++J)
    if (subtree_of[z(J)] >= 0 && s.super_parent[z(J)] >= 0) ++w.waiting[z(s.super_parent[z(J)])];
  std::vector<int32_t> ready;
  ready.reserve(z(ns));
  for (int32_t J = ns; J-- > 0;)
    if (subtree_of[z(J)] >= 0 && w.waiting[z(J)] == 0) ready.push_back(J);
  // Above the subtrees, ascending: received[J] is the first update of J's
  // list not received yet, receiving[J] whether an early receipt of J's is
  // running (J is not taken then). factored[K]: K's block is final. All
  // under the mutex.
  std::vector<int32_t> upper;
  for (int32_t J = 0; J < ns; ++J)
    if (subtree_of[z(J)] == 0) upper.push_back(J);
  std::vector<int64_t> received(s.update_ptr.begin(), s.update_ptr.begin() + ns);
  std::vector<char> factored(z(ns), 0), receiving(z(ns), 0);
  std::mutex m;
  std::condition_variable cv;
  std::vector<shared_job*> jobs;
  jobs.reserve(nthreads);
  const job_board board{&m, &cv, &jobs, static_cast<int32_t>(nthreads), w.share_work};
  int32_t running = 0;  // supernodes and early receipts
  first_failure failure;
  // The last ready supernode not receiving early, or -1.
  const auto ready_index = [&]() -> std::ptrdiff_t {
    for (std::size_t i = ready.size(); i-- > 0;)
      if (!receiving[z(ready[i])]) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  // The lowest supernode not ready that may receive early (it is the
  // nearest to being needed), or -1.
  const auto early_receiver = [&]() -> int32_t {
    for (const int32_t J : upper)
      if (w.waiting[z(J)] > 0 && !receiving[z(J)] && received[z(J)] < s.update_ptr[z(J) + 1] &&
          factored[z(s.update_from[z(received[z(J)])])])
        return J;
    return -1;
  };
  const auto work = [&](ldlt_scratch& scratch) {
    make_scratch(s, scratch);
    std::unique_lock lock(m);
    for (;;) {
      std::ptrdiff_t r = -1;
      int32_t E = -1;
      cv.wait(lock, [&] {
        if (!jobs.empty() || (running == 0 && ready.empty())) return true;
        if ((r = ready_index()) >= 0) return true;
        return (E = early_receiver()) >= 0;
      });
      if (!jobs.empty()) {
        // The oldest job first: its owner has waited longest.
        shared_job& job = *jobs.front();
        int32_t chunk = 0;
        take_chunk(jobs, job, chunk);
        lock.unlock();
        job.run(chunk, scratch);
        job.done.fetch_add(1, std::memory_order_release);
        lock.lock();
        continue;
      }
      if (r < 0 && E < 0) return;  // nothing runs and nothing is ready: done, or held back by a failure
      if (r < 0) {
        // An early receipt: E's updates from received[E] to the first whose
        // sender is not factored.
        const int64_t u0 = received[z(E)], end = s.update_ptr[z(E) + 1];
        int64_t u1 = u0;
        while (u1 < end && factored[z(s.update_from[z(u1)])]) ++u1;
        receiving[z(E)] = 1;
        ++running;
        lock.unlock();
        if (u0 == s.update_ptr[z(E)]) place_block(s, E, values, entries, scratch);  // E's first receipt
        receive_range(s, E, values, u0, u1, scratch, kernels, board);
        lock.lock();
        received[z(E)] = u1;
        receiving[z(E)] = 0;
        --running;
        cv.notify_all();
        continue;
      }
      const int32_t J = ready[z(r)];
      ready.erase(ready.begin() + r);
      ++running;
      const int64_t from = subtree_of[z(J)] == 0 ? received[z(J)] : s.update_ptr[z(J)];
      lock.unlock();
      bool nonfinite = false;
      int64_t bad = -1;
      int32_t failed = J;
      if (subtree_of[z(J)] > 0) {
        // A whole subtree, in its postorder, on this thread alone.
        for (int32_t K = J - subtree_of[z(J)] + 1; K <= J && bad < 0; ++K) {
          place_block(s, K, values, entries, scratch);
          bad = factor_supernode(s, K, s.update_ptr[z(K)], values, scratch, kernels, job_board{}, nonfinite);
          failed = K;
        }
      } else {
        if (from == s.update_ptr[z(J)]) place_block(s, J, values, entries, scratch);  // no early receipt came
        bad = factor_supernode(s, J, from, values, scratch, kernels, board, nonfinite);
      }
      lock.lock();
      --running;
      const int32_t p = s.super_parent[z(J)];
      if (bad >= 0) {
        failure.offer(s, failed, bad, nonfinite);
      } else {
        for (int32_t K = subtree_of[z(J)] > 0 ? J - subtree_of[z(J)] + 1 : J; K <= J; ++K) factored[z(K)] = 1;
        if (p >= 0 && --w.waiting[z(p)] == 0) ready.push_back(p);
      }
      cv.notify_all();
    }
  };
  run_on_threads(team, static_cast<int32_t>(nthreads), [&](int32_t t) { work(w.per_thread[z(t)]); });
  return failure.status;
}

}  // namespace

int64_t ldlt_scratch::bytes() const {
  return static_cast<int64_t>((update.capacity() + scaled.capacity() + pack.capacity() + panel.capacity() +
                               panel_rows.capacity() + placed.capacity()) *
                                  sizeof(cplx) +
                              (scaled_sums.capacity() + panel_sums.capacity()) * sizeof(double) +
                              (relative.capacity() + positions.capacity() + in_order.capacity()) * sizeof(int32_t));
}

ldlt_workspace::ldlt_workspace(const supernodal_structure& s, int32_t threads)
    : structure(&s), per_thread(z(std::max<int32_t>(threads, 1))), waiting(z(s.nsuper)) {}

int64_t ldlt_workspace::bytes() const {
  int64_t total = static_cast<int64_t>(waiting.capacity() * sizeof(int32_t));
  for (const ldlt_scratch& t : per_thread) total += t.bytes();
  return total;
}

ldlt_status supernodal_ldlt(const supernodal_structure& s,
                            std::span<const cplx> block,
                            std::span<cplx> values,
                            ldlt_workspace& w,
                            const supernodal_kernels& kernels,
                            int32_t threads) {
  std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(s.value_ptr[z(s.nsuper)]), cplx{});
  for (size_t e = 0; e < s.destination.size(); ++e)
    if (s.destination[e] >= 0) values[z(s.destination[e])] = block[e];
  return supernodal_ldlt_in_place(s, values, w, kernels, threads);
}

ldlt_status supernodal_ldlt_in_place(const supernodal_structure& s,
                                     std::span<cplx> values,
                                     ldlt_workspace& w,
                                     const supernodal_kernels& kernels,
                                     int32_t threads,
                                     const block_entries* entries,
                                     thread_team* team) {
  const std::size_t nthreads = threads > 0 ? std::min(w.per_thread.size(), z(threads)) : w.per_thread.size();
  if (nthreads > 1 && s.nsuper > 0) return factor_on_threads(s, values, w, kernels, nthreads, entries, team);

  ldlt_scratch& scratch = w.per_thread[0];
  make_scratch(s, scratch);
  for (int32_t J = 0; J < s.nsuper; ++J) {
    bool nonfinite = false;
    place_block(s, J, values, entries, scratch);
    if (const int64_t bad = factor_supernode(s, J, s.update_ptr[z(J)], values, scratch, kernels, job_board{}, nonfinite);
        bad >= 0) {
      first_failure failure;
      failure.offer(s, J, bad, nonfinite);
      return failure.status;
    }
  }
  return {};
}

}  // namespace cell
