#include "core/sparse/supernodal_solve.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace cell {

namespace {

using std::size_t;
inline size_t z(int64_t k) { return static_cast<size_t>(k); }

// Columns one kernel call subtracts: within what the panel kernels hold in
// registers (panel_terms), so that every call runs in whole words.
constexpr int64_t term_group = 16;

// One solve: the factor, the kernels and the right-hand sides.
struct solve_context {
  const supernodal_structure& s;
  const cplx* values;
  panel_updater apply;
  int32_t nrhs;
  int64_t m;
  cplx* x;
  cplx* y;
};

// Supernode J's block: columns f .. f + nc - 1, rows rows[0 .. nr - 1]
// (its columns first), values L (leading dimension nr).
struct block {
  int64_t f, nc, nr;
  const int32_t* rows;
  const cplx* L;
};

block block_of(const solve_context& c, int32_t J) {
  const supernodal_structure& s = c.s;
  const int64_t f = s.first[z(J)];
  return {f, s.first[z(J) + 1] - f, s.row_ptr[z(J) + 1] - s.row_ptr[z(J)], s.rows.data() + s.row_ptr[z(J)],
          c.values + s.value_ptr[z(J)]};
}

// y's columns k0 .. k1 - 1 of the elimination order from x, for every
// right-hand side. Before any subtraction reaches them.
void load_columns(const solve_context& c, int64_t k0, int64_t k1) {
  const int32_t* perm = c.s.perm.data();
  for (int32_t r = 0; r < c.nrhs; ++r) {
    cplx* yr = c.y + r * c.m;
    const cplx* xr = c.x + r * c.m;
    for (int64_t k = k0; k < k1; ++k) yr[k] = xr[perm[k]];
  }
}

// The forward pass of J's own columns on its rows 0 .. lim - 1 (its columns,
// then the rows below up to lim), right-looking: for each column j
// ascending, y(rows(t)) -= L(t, j) y(j) for t from j + 1 to lim - 1. The
// rows are gathered into w (lim entries per right-hand side) and scattered
// back. By groups of term_group columns: the group's triangle column by
// column, then the group's columns subtracted from the rows after it in the
// kernel, one term at a time, ascending; every entry keeps the order of
// one column at a time.
void forward_columns(const solve_context& c, int32_t J, int64_t lim, cplx* w) {
  const block b = block_of(c, J);
  for (int32_t r = 0; r < c.nrhs; ++r) {
    cplx* wr = w + r * lim;
    const cplx* yr = c.y + r * c.m;
    for (int64_t t = 0; t < b.nc; ++t) wr[t] = yr[b.f + t];
    for (int64_t t = b.nc; t < lim; ++t) wr[t] = yr[b.rows[t]];
  }
  for (int64_t j0 = 0; j0 < b.nc; j0 += term_group) {
    const int64_t j1 = std::min(b.nc, j0 + term_group);
    for (int32_t r = 0; r < c.nrhs; ++r) {
      cplx* wr = w + r * lim;
      for (int64_t j = j0; j < j1; ++j) {
        const cplx yj = wr[j];
        const cplx* Lj = b.L + j * b.nr;
        for (int64_t t = j + 1; t < j1; ++t) wr[t] = wr[t] - Lj[t] * yj;
      }
      if (lim > j1) c.apply(b.L + j0 * b.nr + j1, b.nr, j1 - j0, wr + j0, wr + j1, lim - j1, lim - j1, 1);
    }
  }
  for (int32_t r = 0; r < c.nrhs; ++r) {
    const cplx* wr = w + r * lim;
    cplx* yr = c.y + r * c.m;
    for (int64_t t = 0; t < b.nc; ++t) yr[b.f + t] = wr[t];
    for (int64_t t = b.nc; t < lim; ++t) yr[b.rows[t]] = wr[t];
  }
}

// The forward pass's subtractions that J gathers (left-looking): from each
// supernode K of its update list, ascending, K's columns ascending on K's
// rows among J's columns, y(i) -= L(i, k) y(k). K's rows there are J's
// columns, consecutive or not; consecutive ones are worked in place, the
// others through w (nq entries).
void forward_gather(const solve_context& c, int32_t J, cplx* w) {
  const supernodal_structure& s = c.s;
  const int32_t lJ = s.first[z(J) + 1];
  for (int64_t u = s.update_ptr[z(J)]; u < s.update_ptr[z(J) + 1]; ++u) {
    const block k = block_of(c, s.update_from[z(u)]);
    const int64_t p1 = s.update_row[z(u)];
    const int64_t p2 = std::lower_bound(k.rows + p1, k.rows + k.nr, lJ) - k.rows;
    const int64_t nq = p2 - p1;
    // Ascending rows are consecutive exactly when they span nq values.
    const bool straight = k.rows[p2 - 1] - k.rows[p1] == nq - 1;
    for (int32_t r = 0; r < c.nrhs; ++r) {
      cplx* yr = c.y + r * c.m;
      cplx* B = straight ? yr + k.rows[p1] : w;
      if (!straight)
        for (int64_t q = 0; q < nq; ++q) w[q] = yr[k.rows[p1 + q]];
      for (int64_t j0 = 0; j0 < k.nc; j0 += term_group) {
        const int64_t j1 = std::min(k.nc, j0 + term_group);
        c.apply(k.L + j0 * k.nr + p1, k.nr, j1 - j0, yr + k.f + j0, B, nq, nq, 1);
      }
      if (!straight)
        for (int64_t q = 0; q < nq; ++q) yr[k.rows[p1 + q]] = w[q];
    }
  }
}

// The diagonal and the backward pass of J, whose rows below its columns are
// final: J's entries divided by their pivots, then for each column j
// descending the chain y(j) -= L(t, j) y(rows(t)), t ascending, on the rows
// gathered into w (nr entries per right-hand side). The chains depend on
// one another through J's triangle; the right-hand sides' are independent.
// The finished entries go to y and to x in B's numbering.
void backward_columns(const solve_context& c, int32_t J, cplx* w) {
  const block b = block_of(c, J);
  for (int32_t r = 0; r < c.nrhs; ++r) {
    cplx* wr = w + r * b.nr;
    const cplx* yr = c.y + r * c.m;
    for (int64_t t = 0; t < b.nc; ++t) wr[t] = div(yr[b.f + t], b.L[t * b.nr + t]);
    for (int64_t t = b.nc; t < b.nr; ++t) wr[t] = yr[b.rows[t]];
  }
  for (int64_t j = b.nc; j-- > 0;) {
    const cplx* Lj = b.L + j * b.nr;
    for (int32_t r = 0; r < c.nrhs; ++r) {
      cplx* wr = w + r * b.nr;
      cplx v = wr[j];
      for (int64_t t = j + 1; t < b.nr; ++t) v = v - Lj[t] * wr[t];
      wr[j] = v;
    }
  }
  const int32_t* perm = c.s.perm.data();
  for (int32_t r = 0; r < c.nrhs; ++r) {
    const cplx* wr = w + r * b.nr;
    cplx* yr = c.y + r * c.m;
    cplx* xr = c.x + r * c.m;
    for (int64_t t = 0; t < b.nc; ++t) {
      yr[b.f + t] = wr[t];
      xr[perm[b.f + t]] = wr[t];
    }
  }
}

// The forward pass of the subtree lo .. hi (supernodes in postorder, hi its
// root, so its columns are first[lo] .. first[hi + 1] - 1) on one thread:
// right-looking, each supernode's columns subtracted from its rows inside
// the subtree only. Rows above are gathered by the supernodes there.
void forward_subtree(const solve_context& c, int32_t lo, int32_t hi, cplx* w) {
  const supernodal_structure& s = c.s;
  const int32_t end = s.first[z(hi) + 1];
  load_columns(c, s.first[z(lo)], end);
  for (int32_t K = lo; K <= hi; ++K) {
    const block b = block_of(c, K);
    const int64_t lim = std::lower_bound(b.rows + b.nc, b.rows + b.nr, end) - b.rows;
    forward_columns(c, K, lim, w);
  }
}

void backward_subtree(const solve_context& c, int32_t lo, int32_t hi, cplx* w) {
  for (int32_t K = hi; K >= lo; --K) backward_columns(c, K, w);
}

// The tasks of a solve on several threads: subtree[J] is the size of J's
// subtree when J is the root of one taken whole by one thread (the largest
// subtrees whose entries are at most a share of the factor's, several to a
// thread), -1 inside such a subtree and 0 above them. Supernodes are in a
// postorder, so the subtree of J is J - size + 1 .. J.
std::vector<int32_t> subtree_tasks(const supernodal_structure& s, int32_t nthreads) {
  const int32_t ns = s.nsuper;
  std::vector<double> entries(z(ns), 0.0);
  std::vector<int32_t> size(z(ns), 1);
  double total = 0.0;
  for (int32_t J = 0; J < ns; ++J) {
    const double nc = s.first[z(J) + 1] - s.first[z(J)], nr = static_cast<double>(s.row_ptr[z(J) + 1] - s.row_ptr[z(J)]);
    entries[z(J)] += nr * nc - nc * (nc - 1.0) / 2.0;
    total += nr * nc - nc * (nc - 1.0) / 2.0;
    if (const int32_t p = s.super_parent[z(J)]; p >= 0) {
      entries[z(p)] += entries[z(J)];
      size[z(p)] += size[z(J)];
    }
  }
  const double share = total / (8.0 * nthreads);
  std::vector<int32_t> subtree(z(ns), 0);
  for (int32_t J = ns; J-- > 0;) {
    const int32_t p = s.super_parent[z(J)];
    if (p >= 0 && subtree[z(p)] != 0)
      subtree[z(J)] = -1;
    else if (entries[z(J)] <= share)
      subtree[z(J)] = size[z(J)];
  }
  return subtree;
}

// Both passes on nthreads threads. The tasks are the subtrees taken whole
// and the supernodes above them; in the forward pass a task is ready when
// its children's are done, in the backward pass when its parent's is. The
// backward pass starts once every forward task is done.
void solve_on_threads(const solve_context& c, int32_t nthreads) {
  const supernodal_structure& s = c.s;
  const int32_t ns = s.nsuper;
  const std::vector<int32_t> subtree = subtree_tasks(s, nthreads);
  // Every parent of a task is a task above the subtrees.
  std::vector<int32_t> waiting(z(ns), 0), child_head(z(ns), -1), child_next(z(ns), -1);
  std::vector<int32_t> forward_ready, backward_ready;
  int32_t tasks = 0;
  for (int32_t J = ns; J-- > 0;) {
    if (subtree[z(J)] < 0) continue;
    ++tasks;
    if (const int32_t p = s.super_parent[z(J)]; p >= 0) {
      ++waiting[z(p)];
      child_next[z(J)] = child_head[z(p)];
      child_head[z(p)] = J;
    } else {
      backward_ready.push_back(J);
    }
  }
  for (int32_t J = ns; J-- > 0;)
    if (subtree[z(J)] >= 0 && waiting[z(J)] == 0) forward_ready.push_back(J);
  std::mutex mutex;
  std::condition_variable cv;
  int32_t forward_done = 0, backward_done = 0;
  const auto work = [&] {
    std::vector<cplx> w(z(s.max_rows) * z(c.nrhs));
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return !forward_ready.empty() || forward_done == tasks; });
      if (forward_done == tasks) break;
      const int32_t J = forward_ready.back();
      forward_ready.pop_back();
      lock.unlock();
      if (subtree[z(J)] > 0) {
        forward_subtree(c, J - subtree[z(J)] + 1, J, w.data());
      } else {
        load_columns(c, s.first[z(J)], s.first[z(J) + 1]);
        forward_gather(c, J, w.data());
        forward_columns(c, J, s.first[z(J) + 1] - s.first[z(J)], w.data());
      }
      lock.lock();
      ++forward_done;
      const int32_t p = s.super_parent[z(J)];
      const bool freed = p >= 0 && --waiting[z(p)] == 0;
      if (freed) forward_ready.push_back(p);
      if (forward_done == tasks)
        cv.notify_all();
      else if (freed)
        cv.notify_one();
    }
    for (;;) {
      cv.wait(lock, [&] { return !backward_ready.empty() || backward_done == tasks; });
      if (backward_done == tasks) return;
      const int32_t J = backward_ready.back();
      backward_ready.pop_back();
      lock.unlock();
      if (subtree[z(J)] > 0)
        backward_subtree(c, J - subtree[z(J)] + 1, J, w.data());
      else
        backward_columns(c, J, w.data());
      lock.lock();
      ++backward_done;
      bool freed = false;
      for (int32_t ch = child_head[z(J)]; ch != -1; ch = child_next[z(ch)]) {
        backward_ready.push_back(ch);
        freed = true;
      }
      if (freed || backward_done == tasks) cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int32_t t = 1; t < nthreads; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
}

}  // namespace

void supernodal_solve(const supernodal_structure& s,
                      std::span<const cplx> values,
                      const supernodal_kernels& kernels,
                      int32_t threads,
                      int32_t nrhs,
                      std::span<cplx> x,
                      std::span<cplx> y) {
  if (s.nsuper == 0 || nrhs < 1) return;
  const solve_context c{s, values.data(), kernels.apply_panel, nrhs, s.m, x.data(), y.data()};
  if (threads > 1 && s.nsuper > 1) {
    solve_on_threads(c, threads);
    return;
  }
  // One thread: the whole forest is one subtree (its rows all lie inside).
  std::vector<cplx> w(z(s.max_rows) * z(nrhs));
  forward_subtree(c, 0, s.nsuper - 1, w.data());
  backward_subtree(c, 0, s.nsuper - 1, w.data());
}

}  // namespace cell
