#include "core/sparse/supernodal_ldlt.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace cell {

namespace {

using std::size_t;
inline size_t z(int64_t k) { return static_cast<size_t>(k); }

// The dense factorisation of a supernode's block (nr x nc, leading dimension
// nr) after all its updates, by panels of panel_width columns: inside a panel
// one column at a time, then the panel applied to the columns after it, which
// gives every entry the same sequence of subtractions as one column at a
// time. U (nr x panel_width) keeps the panel's columns before their scaling,
// W (panel_width x nc) their scaled rows at the later columns. Returns the
// local column of the first zero or non-finite pivot, or -1.
int64_t factor_block(cplx* B, int64_t nr, int64_t nc, cplx* U, cplx* W, panel_updater apply_panel, bool& nonfinite) {
  for (int64_t k0 = 0; k0 < nc; k0 += panel_width) {
    const int64_t np = std::min<int64_t>(panel_width, nc - k0), k1 = k0 + np;
    for (int64_t k = k0; k < k1; ++k) {
      cplx* bk = B + k * nr;
      cplx* uk = U + (k - k0) * nr;
      const cplx d = bk[k];
      if (!std::isfinite(d.re) || !std::isfinite(d.im)) {
        nonfinite = true;
        return k;
      }
      if (d.re == 0.0 && d.im == 0.0) {
        nonfinite = false;
        return k;
      }
      const cplx dinv = recip(d);
      for (int64_t t = k + 1; t < nr; ++t) {
        uk[t] = bk[t];
        bk[t] = bk[t] * dinv;
      }
      for (int64_t j = k + 1; j < k1; ++j) {
        const cplx lj = bk[j];
        cplx* bj = B + j * nr;
        for (int64_t t = j; t < nr; ++t) bj[t] = bj[t] - uk[t] * lj;
      }
    }
    if (k1 == nc) break;
    for (int64_t j = k1; j < nc; ++j)
      for (int64_t k = k0; k < k1; ++k) W[(j - k1) * np + (k - k0)] = B[k * nr + j];
    apply_panel(U + k1, nr, np, W, B + k1 * nr + k1, nr, nr - k1, nc - k1);
  }
  return -1;
}

// Supernode J: its updates, in ascending order of their senders, then its
// dense factorisation. Writes J's block only and reads the blocks of the
// senders, which are factored. Returns the local column of a bad pivot, or -1.
int64_t factor_supernode(const supernodal_structure& s, int32_t J, std::span<cplx> values, ldlt_scratch& w,
                         const supernodal_kernels& kernels, bool& nonfinite) {
  const int32_t fJ = s.first[z(J)], lJ = s.first[z(J) + 1];
  const int64_t nc = lJ - fJ, nr = s.row_ptr[z(J) + 1] - s.row_ptr[z(J)];
  const int32_t* rowsJ = s.rows.data() + s.row_ptr[z(J)];
  cplx* B = values.data() + s.value_ptr[z(J)];
  for (int64_t t = 0; t < nr; ++t) w.relative[z(rowsJ[t])] = static_cast<int32_t>(t);

  for (int64_t u = s.update_ptr[z(J)]; u < s.update_ptr[z(J) + 1]; ++u) {
    const int32_t K = s.update_from[z(u)];
    const int64_t ncK = s.first[z(K) + 1] - s.first[z(K)], nrK = s.row_ptr[z(K) + 1] - s.row_ptr[z(K)];
    const int32_t* rowsK = s.rows.data() + s.row_ptr[z(K)];
    const cplx* LK = values.data() + s.value_ptr[z(K)];
    const int64_t p1 = s.update_row[z(u)];
    int64_t p2 = p1;
    while (p2 < nrK && rowsK[p2] < lJ) ++p2;
    const int64_t nq = p2 - p1, nt = nrK - p1;
    if (w.scaled.size() < z(nq * ncK)) w.scaled.resize(z(nq * ncK));
    if (w.update.size() < z(nq * nt)) w.update.resize(z(nq * nt));
    // W(k, q) = d_k L(q, k) for K's rows q among J's columns.
    for (int64_t q = 0; q < nq; ++q)
      for (int64_t k = 0; k < ncK; ++k) w.scaled[z(q * ncK + k)] = LK[k * nrK + p1 + q] * LK[k * nrK + k];
    kernels.form_update(LK + p1, nrK, nt, ncK, w.scaled.data(), nq, w.update.data());
    for (int64_t q = 0; q < nq; ++q) {
      cplx* dst = B + (rowsK[p1 + q] - fJ) * nr;
      const cplx* src = w.update.data() + q * nt;
      for (int64_t t = q; t < nt; ++t) {
        cplx& entry = dst[w.relative[z(rowsK[p1 + t])]];
        entry = entry - src[t];
      }
    }
  }
  return factor_block(B, nr, nc, w.panel.data(), w.panel_rows.data(), kernels.apply_panel, nonfinite);
}

void make_scratch(const supernodal_structure& s, ldlt_scratch& w) {
  if (!w.relative.empty() || s.m == 0) return;
  w.panel.resize(z(s.max_rows) * z(panel_width));
  w.panel_rows.resize(z(panel_width) * z(s.max_columns));
  w.relative.resize(z(s.m));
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

// Supernodes on several threads: a supernode is ready when its children are
// factored; a failed one holds back its ancestors only.
ldlt_status factor_on_threads(const supernodal_structure& s, std::span<cplx> values, ldlt_workspace& w,
                              const supernodal_kernels& kernels, std::size_t nthreads) {
  const int32_t ns = s.nsuper;
  std::fill(w.waiting.begin(), w.waiting.end(), 0);
  for (int32_t J = 0; J < ns; ++J)
    if (s.super_parent[z(J)] >= 0) ++w.waiting[z(s.super_parent[z(J)])];
  std::vector<int32_t> ready;
  ready.reserve(z(ns));
  for (int32_t J = ns; J-- > 0;)
    if (w.waiting[z(J)] == 0) ready.push_back(J);
  std::mutex m;
  std::condition_variable cv;
  int32_t running = 0;
  first_failure failure;
  const auto work = [&](ldlt_scratch& scratch) {
    make_scratch(s, scratch);
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return !ready.empty() || running == 0; });
      if (ready.empty()) return;
      const int32_t J = ready.back();
      ready.pop_back();
      ++running;
      lock.unlock();
      bool nonfinite = false;
      const int64_t bad = factor_supernode(s, J, values, scratch, kernels, nonfinite);
      lock.lock();
      --running;
      const int32_t p = s.super_parent[z(J)];
      if (bad >= 0)
        failure.offer(s, J, bad, nonfinite);
      else if (p >= 0 && --w.waiting[z(p)] == 0)
        ready.push_back(p);
      if (!ready.empty() || running == 0) cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < nthreads; ++t) threads.emplace_back(work, std::ref(w.per_thread[t]));
  work(w.per_thread[0]);
  for (std::thread& t : threads) t.join();
  return failure.status;
}

}  // namespace

int64_t ldlt_scratch::bytes() const {
  return static_cast<int64_t>((update.capacity() + scaled.capacity() + panel.capacity() + panel_rows.capacity()) *
                                  sizeof(cplx) +
                              relative.capacity() * sizeof(int32_t));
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
  const std::size_t nthreads = threads > 0 ? std::min(w.per_thread.size(), z(threads)) : w.per_thread.size();
  std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(s.value_ptr[z(s.nsuper)]), cplx{});
  for (size_t e = 0; e < s.destination.size(); ++e)
    if (s.destination[e] >= 0) values[z(s.destination[e])] = block[e];
  if (nthreads > 1 && s.nsuper > 1) return factor_on_threads(s, values, w, kernels, nthreads);

  ldlt_scratch& scratch = w.per_thread[0];
  make_scratch(s, scratch);
  for (int32_t J = 0; J < s.nsuper; ++J) {
    bool nonfinite = false;
    if (const int64_t bad = factor_supernode(s, J, values, scratch, kernels, nonfinite); bad >= 0) {
      first_failure failure;
      failure.offer(s, J, bad, nonfinite);
      return failure.status;
    }
  }
  return {};
}

}  // namespace cell
