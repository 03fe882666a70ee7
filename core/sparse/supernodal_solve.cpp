#include "core/sparse/supernodal_solve.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#define CELL_X86_AVX 1
#include <immintrin.h>
#endif

namespace cell {

namespace {

using std::size_t;
inline size_t z(int64_t k) { return static_cast<size_t>(k); }

// A backward chain: v - L[0] x[0] - L[1] x[1] - ... - L[n - 1] x[n - 1], one
// subtraction after the other; and two independent chains side by side,
// which ask for the n entries from `ahead` and from `ahead` + (Lb - La) while
// they run (the next pair's columns; the chains alone wait on memory at
// every pair's start, their columns being too short for the processor's
// prefetchers to follow). A prefetch changes no value.
using chain_kernel = cplx (*)(cplx v, const cplx* L, const cplx* x, int64_t n);
using chain_pair_kernel = void (*)(cplx& va, const cplx* La, const cplx* xa, cplx& vb, const cplx* Lb,
                                   const cplx* xb, int64_t n, const cplx* ahead);

cplx chain_scalar(cplx v, const cplx* L, const cplx* x, int64_t n) {
  for (int64_t t = 0; t < n; ++t) v = v - L[t] * x[t];
  return v;
}

void chain_pair_scalar(cplx& va, const cplx* La, const cplx* xa, cplx& vb, const cplx* Lb, const cplx* xb,
                       int64_t n, const cplx* /* ahead */) {
  cplx a = va, b = vb;
  for (int64_t t = 0; t < n; ++t) {
    a = a - La[t] * xa[t];
    b = b - Lb[t] * xb[t];
  }
  va = a;
  vb = b;
}

#if defined(CELL_X86_AVX)
// Two products of a 256-bit word (two interleaved entries, re, im, re, im):
// l x = (l.re x.re, l.im x.re) addsub (l.im x.im, l.re x.im), the scalar
// product's parts (the sum in the imaginary part commutes exactly). The
// chain then subtracts the word's low entry, then its high one.
[[gnu::always_inline]] inline __attribute__((target("avx"), optimize("fp-contract=off"))) __m256d
products(const cplx* L, const cplx* x) {
  const __m256d l = _mm256_loadu_pd(&L->re), v = _mm256_loadu_pd(&x->re);
  return _mm256_addsub_pd(_mm256_mul_pd(l, _mm256_movedup_pd(v)),
                          _mm256_mul_pd(_mm256_permute_pd(l, 0b0101), _mm256_permute_pd(v, 0b1111)));
}

__attribute__((target("avx"), optimize("fp-contract=off"))) cplx chain_avx(cplx v, const cplx* L, const cplx* x,
                                                                          int64_t n) {
  __m128d a = _mm_loadu_pd(&v.re);
  int64_t t = 0;
  for (; t + 2 <= n; t += 2) {
    const __m256d p = products(L + t, x + t);
    a = _mm_sub_pd(a, _mm256_castpd256_pd128(p));
    a = _mm_sub_pd(a, _mm256_extractf128_pd(p, 1));
  }
  _mm_storeu_pd(&v.re, a);
  return chain_scalar(v, L + t, x + t, n - t);
}

__attribute__((target("avx"), optimize("fp-contract=off"))) void chain_pair_avx(cplx& va, const cplx* La,
                                                                               const cplx* xa, cplx& vb,
                                                                               const cplx* Lb, const cplx* xb,
                                                                               int64_t n, const cplx* ahead) {
  __m128d a = _mm_loadu_pd(&va.re), b = _mm_loadu_pd(&vb.re);
  const std::ptrdiff_t apart = Lb - La;
  int64_t t = 0;
  for (; t + 2 <= n; t += 2) {
    if (t % 4 == 0) {  // a cache line of each column every four entries
      __builtin_prefetch(ahead + t);
      __builtin_prefetch(ahead + apart + t);
    }
    const __m256d pa = products(La + t, xa + t), pb = products(Lb + t, xb + t);
    a = _mm_sub_pd(a, _mm256_castpd256_pd128(pa));
    b = _mm_sub_pd(b, _mm256_castpd256_pd128(pb));
    a = _mm_sub_pd(a, _mm256_extractf128_pd(pa, 1));
    b = _mm_sub_pd(b, _mm256_extractf128_pd(pb, 1));
  }
  _mm_storeu_pd(&va.re, a);
  _mm_storeu_pd(&vb.re, b);
  chain_pair_scalar(va, La + t, xa + t, vb, Lb + t, xb + t, n - t, nullptr);
}
#endif

// The kernels of a solve of one width; every width gives the same bits.
struct solve_kernels {
  panel_updater apply = nullptr;
  chain_kernel chain = nullptr;
  chain_pair_kernel chain_pair = nullptr;
};

solve_kernels solve_kernels_of(kernel_width width) {
  supernodal_kernels k = supernodal_kernels_of(width);
  if (k.apply_panel == nullptr) {
    width = kernel_width::baseline;
    k = supernodal_kernels_of(width);
  }
#if defined(CELL_X86_AVX)
  // 512-bit processors run the 256-bit chains.
  if (width != kernel_width::baseline) return {k.apply_panel, chain_avx, chain_pair_avx};
#endif
  return {k.apply_panel, chain_scalar, chain_pair_scalar};
}

// Columns one kernel call subtracts: within what the panel kernels hold in
// registers (panel_terms), so that every call runs in whole words.
constexpr int64_t term_group = 16;

// One solve: the factor, the kernels and the right-hand sides.
struct solve_context {
  const supernodal_structure& s;
  const cplx* values;
  panel_updater apply;
  chain_kernel chain;
  chain_pair_kernel chain_pair;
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
      if (lim > j1) c.apply(b.L + j0 * b.nr + j1, b.nr, j1 - j0, wr + j0, wr + j1, lim - j1, lim - j1, 1, 0, nullptr);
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
// supernode K of updates u0 .. u1 - 1 of its list, ascending, K's columns
// ascending on K's rows among J's columns, y(i) -= L(i, k) y(k). K's rows
// there are J's columns, consecutive or not; consecutive ones are worked in
// place, the others through w (nq entries).
void forward_gather(const solve_context& c, int32_t J, int64_t u0, int64_t u1, cplx* w) {
  const supernodal_structure& s = c.s;
  const int32_t lJ = s.first[z(J) + 1];
  for (int64_t u = u0; u < u1; ++u) {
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
        c.apply(k.L + j0 * k.nr + p1, k.nr, j1 - j0, yr + k.f + j0, B, nq, nq, 1, 0, nullptr);
      }
      if (!straight)
        for (int64_t q = 0; q < nq; ++q) yr[k.rows[p1 + q]] = w[q];
    }
  }
}

// The diagonal and the backward pass of J, whose rows below its columns are
// final: every column's entry of y divided by its pivot; then each column
// j's chain y(j) -= L(t, j) y(rows(t)) over the rows below J's columns, t
// ascending; then over J's later columns, t from j + 1 to nc - 1, the
// columns descending. The chains over the rows below read nothing of J's
// own, so they are independent: two run side by side, and together they
// read J's block once in the order it is stored, which the processor's
// prefetchers follow. What is left, the triangle, waits on itself, column
// by column, but holds a small part of the entries. On the rows gathered
// into w (nr entries per right-hand side); the finished entries go to y and
// to x in B's numbering.
void backward_supernode(const solve_context& c, int32_t J, cplx* w) {
  const block b = block_of(c, J);
  const int64_t below = b.nr - b.nc;
  for (int32_t r = 0; r < c.nrhs; ++r) {
    cplx* wr = w + r * b.nr;
    const cplx* yr = c.y + r * c.m;
    for (int64_t t = 0; t < b.nc; ++t) wr[t] = div(yr[b.f + t], b.L[t * b.nr + t]);
    for (int64_t t = b.nc; t < b.nr; ++t) wr[t] = yr[b.rows[t]];
  }
  if (below > 0) {
    int64_t j = 0;
    for (; j + 2 <= b.nc; j += 2) {
      const cplx* La = b.L + j * b.nr + b.nc;
      // The next pair's columns, or for the last pair this pair's own
      // (in the cache by then), which asks for nothing new.
      const cplx* ahead = j + 4 <= b.nc ? La + 2 * b.nr : La;
      for (int32_t r = 0; r < c.nrhs; ++r) {
        cplx* wr = w + r * b.nr;
        c.chain_pair(wr[j], La, wr + b.nc, wr[j + 1], La + b.nr, wr + b.nc, below, ahead);
      }
    }
    if (j < b.nc)
      for (int32_t r = 0; r < c.nrhs; ++r) {
        cplx* wr = w + r * b.nr;
        wr[j] = c.chain(wr[j], b.L + j * b.nr + b.nc, wr + b.nc, below);
      }
  }
  for (int64_t j = b.nc - 1; j-- > 0;)
    for (int32_t r = 0; r < c.nrhs; ++r) {
      cplx* wr = w + r * b.nr;
      wr[j] = c.chain(wr[j], b.L + j * b.nr + j + 1, wr + j + 1, b.nc - j - 1);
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

// Asks for the start of supernode J's block (at most block_ahead_bytes)
// while the one before it is solved. The passes visit the blocks in an
// order the processor's prefetchers cannot guess (the backward pass from
// the root down, each block below the one before it in memory) and read
// each as several short streams. A prefetch changes no value.
constexpr int64_t block_ahead_bytes = int64_t{1} << 16;
void ask_for_block(const solve_context& c, int32_t J) {
  const supernodal_structure& s = c.s;
  const char* at = reinterpret_cast<const char*>(c.values + s.value_ptr[z(J)]);
  const int64_t bytes = std::min<int64_t>(
      block_ahead_bytes, (s.value_ptr[z(J) + 1] - s.value_ptr[z(J)]) * static_cast<int64_t>(sizeof(cplx)));
  for (int64_t b = 0; b < bytes; b += 64) __builtin_prefetch(at + b);
}

// The supernodal tree's children lists, each ascending.
struct tree_links {
  std::vector<int32_t> head, next;
  explicit tree_links(const supernodal_structure& s) : head(z(s.nsuper), -1), next(z(s.nsuper), -1) {
    for (int32_t J = s.nsuper; J-- > 0;)
      if (const int32_t p = s.super_parent[z(J)]; p >= 0) {
        next[z(J)] = head[z(p)];
        head[z(p)] = J;
      }
  }
};

// The backward pass of the supernodes in `ready` (whose parents are done)
// and of all below them: the last ready one first, and a supernode finished
// makes its children ready. w: max_rows x nrhs.
void backward_tree(const solve_context& c, const tree_links& tree, std::vector<int32_t>& ready, cplx* w) {
  while (!ready.empty()) {
    const int32_t J = ready.back();
    ready.pop_back();
    for (int32_t ch = tree.head[z(J)]; ch != -1; ch = tree.next[z(ch)]) ready.push_back(ch);
    if (!ready.empty()) ask_for_block(c, ready.back());
    backward_supernode(c, J, w);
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
    if (K < hi) ask_for_block(c, K + 1);
    forward_columns(c, K, lim, w);
  }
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
// and the supernodes above them (the children of one of those are tasks);
// in the forward pass a task is ready when its children's are done, in the
// backward pass when its parent's is. The backward pass starts once every
// forward task is done. In the forward pass a thread with no task to take
// gathers early: a supernode above the subtrees that is not ready yet takes
// the subtractions of its list's supernodes whose forward pass is done (and
// of all before them in the list); its later ones, its children among them,
// come last in ascending order anyway, so each entry keeps its order.
void solve_on_threads(const solve_context& c, const tree_links& tree, int32_t nthreads, thread_team* team) {
  const supernodal_structure& s = c.s;
  const int32_t ns = s.nsuper;
  const std::vector<int32_t> subtree = subtree_tasks(s, nthreads);
  std::vector<int32_t> waiting(z(ns), 0);
  std::vector<int32_t> forward_ready, backward_ready;
  int32_t tasks = 0;
  for (int32_t J = ns; J-- > 0;) {
    if (subtree[z(J)] < 0) continue;
    ++tasks;
    if (const int32_t p = s.super_parent[z(J)]; p >= 0)
      ++waiting[z(p)];
    else
      backward_ready.push_back(J);
  }
  for (int32_t J = ns; J-- > 0;)
    if (subtree[z(J)] >= 0 && waiting[z(J)] == 0) forward_ready.push_back(J);
  // Above the subtrees, ascending: gathered[J], the first update of J's
  // list not gathered yet (J's entries of y are loaded by the first gather,
  // so once it has passed the list's start); gathering[J], an early gather
  // of J's running (J is not taken then). forward[K]: K's forward pass is
  // done. All under the mutex.
  std::vector<int32_t> upper;
  for (int32_t J = 0; J < ns; ++J)
    if (subtree[z(J)] == 0) upper.push_back(J);
  std::vector<int64_t> gathered(s.update_ptr.begin(), s.update_ptr.begin() + ns);
  std::vector<char> forward(z(ns), 0), gathering(z(ns), 0);
  std::mutex mutex;
  std::condition_variable cv;
  int32_t forward_done = 0, backward_done = 0;
  // The last ready task not gathering early, or -1.
  const auto ready_index = [&]() -> std::ptrdiff_t {
    for (std::size_t i = forward_ready.size(); i-- > 0;)
      if (!gathering[z(forward_ready[i])]) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  // The lowest supernode not ready that may gather early, or -1.
  const auto early_gatherer = [&]() -> int32_t {
    for (const int32_t J : upper)
      if (waiting[z(J)] > 0 && !gathering[z(J)] && gathered[z(J)] < s.update_ptr[z(J) + 1] &&
          forward[z(s.update_from[z(gathered[z(J)])])])
        return J;
    return -1;
  };
  const auto work = [&] {
    std::vector<cplx> w(z(s.max_rows) * z(c.nrhs));
    std::vector<int32_t> below;
    std::unique_lock lock(mutex);
    for (;;) {
      std::ptrdiff_t i = -1;
      int32_t E = -1;
      cv.wait(lock, [&] {
        if (forward_done == tasks || (i = ready_index()) >= 0) return true;
        return (E = early_gatherer()) >= 0;
      });
      if (forward_done == tasks) break;
      if (i < 0) {
        // An early gather: E's subtractions from gathered[E] to the first
        // whose supernode's forward pass is not done.
        const int64_t u0 = gathered[z(E)], end = s.update_ptr[z(E) + 1];
        int64_t u1 = u0;
        while (u1 < end && forward[z(s.update_from[z(u1)])]) ++u1;
        const bool load = u0 == s.update_ptr[z(E)];
        gathering[z(E)] = 1;
        lock.unlock();
        if (load) load_columns(c, s.first[z(E)], s.first[z(E) + 1]);
        forward_gather(c, E, u0, u1, w.data());
        lock.lock();
        gathered[z(E)] = u1;
        gathering[z(E)] = 0;
        cv.notify_all();
        continue;
      }
      const int32_t J = forward_ready[z(i)];
      forward_ready.erase(forward_ready.begin() + i);
      const int64_t u0 = gathered[z(J)];
      const bool load = u0 == s.update_ptr[z(J)];
      lock.unlock();
      if (subtree[z(J)] > 0) {
        forward_subtree(c, J - subtree[z(J)] + 1, J, w.data());
      } else {
        if (load) load_columns(c, s.first[z(J)], s.first[z(J) + 1]);
        forward_gather(c, J, u0, s.update_ptr[z(J) + 1], w.data());
        forward_columns(c, J, s.first[z(J) + 1] - s.first[z(J)], w.data());
      }
      lock.lock();
      ++forward_done;
      for (int32_t K = subtree[z(J)] > 0 ? J - subtree[z(J)] + 1 : J; K <= J; ++K) forward[z(K)] = 1;
      const int32_t p = s.super_parent[z(J)];
      if (p >= 0 && --waiting[z(p)] == 0) forward_ready.push_back(p);
      cv.notify_all();
    }
    for (;;) {
      cv.wait(lock, [&] { return !backward_ready.empty() || backward_done == tasks; });
      if (backward_done == tasks) return;
      const int32_t J = backward_ready.back();
      backward_ready.pop_back();
      lock.unlock();
      if (subtree[z(J)] > 0) {
        below.assign(1, J);
        backward_tree(c, tree, below, w.data());
      } else {
        backward_supernode(c, J, w.data());
      }
      lock.lock();
      ++backward_done;
      bool freed = false;
      if (subtree[z(J)] == 0)
        for (int32_t ch = tree.head[z(J)]; ch != -1; ch = tree.next[z(ch)]) {
          backward_ready.push_back(ch);
          freed = true;
        }
      if (freed || backward_done == tasks) cv.notify_all();
    }
  };
  run_on_threads(team, nthreads, [&](int32_t) { work(); });
}

}  // namespace

void supernodal_solve(const supernodal_structure& s,
                      std::span<const cplx> values,
                      kernel_width width,
                      int32_t threads,
                      int32_t nrhs,
                      std::span<cplx> x,
                      std::span<cplx> y,
                      thread_team* team) {
  if (s.nsuper == 0 || nrhs < 1) return;
  const solve_kernels k = solve_kernels_of(width);
  const solve_context c{s, values.data(), k.apply, k.chain, k.chain_pair, nrhs, s.m, x.data(), y.data()};
  const tree_links tree(s);
  if (threads > 1 && s.nsuper > 1) {
    solve_on_threads(c, tree, threads, team);
    return;
  }
  // One thread: the whole forest is one subtree (its rows all lie inside).
  std::vector<cplx> w(z(s.max_rows) * z(nrhs));
  forward_subtree(c, 0, s.nsuper - 1, w.data());
  std::vector<int32_t> roots;
  for (int32_t J = s.nsuper; J-- > 0;)
    if (s.super_parent[z(J)] < 0) roots.push_back(J);
  backward_tree(c, tree, roots, w.data());
}

}  // namespace cell
