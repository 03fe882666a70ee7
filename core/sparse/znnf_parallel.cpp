#include "core/sparse/znnf_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cell {

namespace {

enum : int32_t { pending = 0, final_rows = 1, failed = 2 };

// Blocks are handed out in a topological order of their dependences, so the
// earliest unfinished block in that order never waits: the run cannot stall.
// The order is the decreasing length of the heaviest chain of dependent
// blocks from a block to the end (its work included), ties by block number;
// a block always comes before every block that depends on it, since its
// chain is longer by at least its own work.
std::vector<int32_t> critical_path_order(const factor_arrays& f, int stride, int32_t blocks) {
  const auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };
  std::vector<int64_t> chain(static_cast<std::size_t>(blocks)), after(static_cast<std::size_t>(blocks), 0);
  for (int32_t b = blocks - 1; b >= 0; --b) {
    const int32_t k0 = b * stride + 1, k1 = std::min<int32_t>(k0 + stride, f.n + 1);
    int64_t work = k1 - k0;  // at least 1 per row
    for (int32_t k = k0; k < k1; ++k)
      for (int32_t j = f.lrow[at(k)] - 1; j < f.lrow[at(k + 1)] - 1; ++j) {
        const int32_t i = f.lcol[j];
        work += f.urow[at(i + 1)] - f.urow[at(i)] + 1;
      }
    chain[static_cast<std::size_t>(b)] = work + after[static_cast<std::size_t>(b)];
    for (int32_t k = k0; k < k1; ++k) {
      int32_t last = -1;
      for (int32_t j = f.lrow[at(k)] - 1; j < f.lrow[at(k + 1)] - 1 && f.lcol[j] < k0; ++j) {
        const int32_t a = (f.lcol[j] - 1) / stride;
        if (a == last) continue;
        last = a;
        int64_t& longest = after[static_cast<std::size_t>(a)];
        longest = std::max(longest, chain[static_cast<std::size_t>(b)]);
      }
    }
  }
  std::vector<int32_t> order(static_cast<std::size_t>(blocks));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&chain](int32_t x, int32_t y) {
    const int64_t cx = chain[static_cast<std::size_t>(x)], cy = chain[static_cast<std::size_t>(y)];
    return cx != cy ? cx > cy : x < y;
  });
  return order;
}

// Per-block state: pending, final (its rows may be read) or failed (a zero
// pivot in it or below it: its rows are never read). Final is published with
// release after the block's rows are written; readers acquire it.
class block_states final : public row_gate {
 public:
  explicit block_states(int32_t blocks) : state_(std::make_unique<std::atomic<int32_t>[]>(static_cast<std::size_t>(blocks))) {
    for (int32_t b = 0; b < blocks; ++b) state_[static_cast<std::size_t>(b)].store(pending, std::memory_order_relaxed);
  }

  bool wait_for(int32_t block) const override {
    std::atomic<int32_t>& s = state_[static_cast<std::size_t>(block)];
    int32_t v = s.load(std::memory_order_acquire);
    // A short spin: the rows a block waits for are usually about to be done.
    for (int spin = 0; v == pending && spin < 4096; ++spin) {
#if defined(__SSE2__)
      _mm_pause();
#endif
      v = s.load(std::memory_order_acquire);
    }
    while (v == pending) {
      s.wait(pending, std::memory_order_acquire);
      v = s.load(std::memory_order_acquire);
    }
    return v == final_rows;
  }

  void finish(int32_t block, int32_t state) {
    std::atomic<int32_t>& s = state_[static_cast<std::size_t>(block)];
    s.store(state, std::memory_order_release);
    s.notify_all();
  }

 private:
  std::unique_ptr<std::atomic<int32_t>[]> state_;
};

struct free_deleter {
  void operator()(cplx* p) const { std::free(p); }
};

}  // namespace

int32_t factor_in_parallel(const factor_arrays& f, const update_kernels& kernels, int32_t threads) {
  const int stride = kernels.block;
  const int32_t blocks = (f.n + stride - 1) / stride;
  const std::size_t acc_words = static_cast<std::size_t>(stride) * static_cast<std::size_t>(f.n);

  // Accumulators from calloc: pages never touched cost no memory.
  std::vector<std::unique_ptr<cplx, free_deleter>> accs;
  const int32_t want = std::max<int32_t>(1, std::min(threads, blocks));
  for (int32_t t = 0; t < want; ++t) {
    cplx* p = static_cast<cplx*>(std::calloc(acc_words, sizeof(cplx)));
    if (p == nullptr) break;
    accs.emplace_back(p);
  }
  if (accs.empty()) return -1;

  const std::vector<int32_t> order = critical_path_order(f, stride, blocks);
  block_states states(blocks);
  std::atomic<int32_t> next{0};
  std::atomic<int32_t> first_zero_pivot{std::numeric_limits<int32_t>::max()};

  const auto work = [&](cplx* acc) {
    for (;;) {
      const int32_t slot = next.fetch_add(1, std::memory_order_relaxed);
      if (slot >= blocks) return;
      const int32_t b = order[static_cast<std::size_t>(slot)];
      const int32_t k0 = b * stride + 1;
      // Blocks after a zero pivot are not needed: the first one is reported.
      if (k0 > first_zero_pivot.load(std::memory_order_relaxed)) {
        states.finish(b, failed);
        continue;
      }
      const int nb = static_cast<int>(std::min<int32_t>(stride, f.n - k0 + 1));
      const int32_t k = factor_rows(f, kernels, acc, stride, k0, nb, &states);
      if (k > 0) {
        int32_t seen = first_zero_pivot.load(std::memory_order_relaxed);
        while (k < seen && !first_zero_pivot.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
        }
      }
      states.finish(b, k == 0 ? final_rows : failed);
    }
  };

  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < accs.size(); ++t) pool.emplace_back(work, accs[t].get());
    work(accs[0].get());
  }
  const int32_t k = first_zero_pivot.load(std::memory_order_relaxed);
  return k == std::numeric_limits<int32_t>::max() ? 0 : k;
}

}  // namespace cell
