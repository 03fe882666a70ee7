#include "core/sparse/znnf_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/cores_available.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cell {

namespace {

// A block's state: how many of its first rows are final (0 .. its rows), or
// failed (a zero pivot in it or below it: its later rows are never final).
constexpr int32_t failed = -1;

// How long a block waiting for another may spin before it sleeps. Near the
// top of the tree the block waited for is usually done within a few hundred
// microseconds, and a sleeping thread's wake-up puts tens of microseconds on
// the pipeline's critical path at every block; but where the thread that
// holds it is not running (more threads than processors, or a host that
// takes the processors away) spinning only burns time. Each thread adapts
// its spin to the waits it meets (thread_gate), within these bounds; with
// more threads than processors it stays at the least.
using spin_duration = std::chrono::steady_clock::duration;
constexpr spin_duration most_spin = std::chrono::microseconds{1000};
constexpr spin_duration least_spin = std::chrono::microseconds{10};

// Spins, pausing, until done() holds or `budget` has passed since `start`
// (the clock read once every 64 turns); returns done().
template <class Done>
bool spin_until(Done&& done, std::chrono::steady_clock::time_point start, spin_duration budget) {
  for (int spin = 1; !done(); ++spin) {
#if defined(__SSE2__)
    _mm_pause();
#endif
    if (spin % 64 == 0 && std::chrono::steady_clock::now() - start >= budget) return done();
  }
  return true;
}

// The dependences of the blocks of stride rows: block b reads the U rows of
// the blocks holding the columns below its first row of its L rows. Blocks
// are taken by decreasing length of the heaviest chain of dependent blocks
// from them to the end (their own work included), ties by block number.
struct block_graph {
  std::vector<int64_t> chain;                 // heaviest chain from each block
  std::vector<int32_t> dep_count;             // distinct blocks each block reads
  std::vector<int32_t> user_start, user_list;  // the blocks reading each block
};

// The work (update entries, at least 1 per row) and the distinct blocks read
// of blocks first .. last - 1, appended to deps block by block.
void block_reads(const factor_arrays& f, int stride, int32_t first, int32_t last, std::vector<int32_t>& mark,
                 std::vector<int32_t>& deps, std::vector<int32_t>& dep_count, std::vector<int64_t>& work) {
  const auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };
  const auto ub = [](int32_t b) { return static_cast<std::size_t>(b); };
  for (int32_t b = first; b < last; ++b) {
    const int32_t k0 = b * stride + 1, k1 = std::min<int32_t>(k0 + stride, f.n + 1);
    const std::size_t first_dep = deps.size();
    int64_t w = k1 - k0;
    for (int32_t k = k0; k < k1; ++k)
      for (int32_t j = f.lrow[at(k)] - 1; j < f.lrow[at(k + 1)] - 1; ++j) {
        const int32_t i = f.lcol[j];
        w += f.urow[at(i + 1)] - f.urow[at(i)] + 1;
        const int32_t a = (i - 1) / stride;
        if (i >= k0 || mark[ub(a)] == b) continue;
        mark[ub(a)] = b;
        deps.push_back(a);
      }
    work[ub(b)] = w;
    dep_count[ub(b)] = static_cast<int32_t>(deps.size() - first_dep);
  }
}

// The scans of the L entries are shared among `threads` threads, each over
// a range of blocks holding about as many L entries as the others (most of
// them lie in the last blocks, the top of the tree); the chains follow in
// one pass over the dependences.
block_graph dependences(const factor_arrays& f, int stride, int32_t blocks, std::size_t threads) {
  const auto ub = [](int32_t b) { return static_cast<std::size_t>(b); };
  block_graph g;
  g.chain.assign(ub(blocks), 0);
  g.dep_count.assign(ub(blocks), 0);
  std::vector<int64_t> work(ub(blocks));
  std::vector<std::vector<int32_t>> range_deps(threads);
  {
    // The first block of range t: the block of the first row with at least
    // t / threads of all L entries before it (lrow - 1 of them).
    const int64_t entries = f.lrow[f.n] - 1;
    const auto range_start = [&](std::size_t t) {
      if (t == 0) return int32_t{0};
      if (t >= threads) return blocks;
      const auto goal = static_cast<int32_t>(entries * static_cast<int64_t>(t) / static_cast<int64_t>(threads));
      const int32_t row = static_cast<int32_t>(std::lower_bound(f.lrow, f.lrow + f.n, goal + 1) - f.lrow) + 1;
      return std::min(blocks, (row - 1) / stride);  // row: 1-based
    };
    const auto scan = [&](std::size_t t) {
      std::vector<int32_t> mark(ub(blocks), -1);
      block_reads(f, stride, range_start(t), range_start(t + 1), mark, range_deps[t], g.dep_count, work);
    };
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(scan, t);
    scan(0);
  }
  std::vector<int32_t> deps;
  for (const auto& d : range_deps) deps.insert(deps.end(), d.begin(), d.end());
  std::vector<std::size_t> dep_start(ub(blocks) + 1, 0);
  for (int32_t b = 0; b < blocks; ++b) dep_start[ub(b) + 1] = dep_start[ub(b)] + ub(g.dep_count[ub(b)]);

  // Descending: a block's users come after it, so their chains are known.
  std::vector<int64_t> after(ub(blocks), 0);
  for (int32_t b = blocks - 1; b >= 0; --b) {
    g.chain[ub(b)] = work[ub(b)] + after[ub(b)];
    for (std::size_t d = dep_start[ub(b)]; d < dep_start[ub(b) + 1]; ++d)
      after[ub(deps[d])] = std::max(after[ub(deps[d])], g.chain[ub(b)]);
  }
  // The blocks each block reads, turned around into the users of each block.
  g.user_start.assign(ub(blocks) + 1, 0);
  for (int32_t a : deps) ++g.user_start[ub(a) + 1];
  for (int32_t b = 0; b < blocks; ++b) g.user_start[ub(b) + 1] += g.user_start[ub(b)];
  g.user_list.resize(deps.size());
  std::vector<int32_t> fill(g.user_start.begin(), g.user_start.end() - 1);
  for (int32_t b = 0; b < blocks; ++b)
    for (std::size_t d = dep_start[ub(b)]; d < dep_start[ub(b) + 1]; ++d) g.user_list[ub(fill[ub(deps[d])]++)] = b;
  return g;
}

// Hands out blocks: first those whose dependences are all final (ready),
// else one whose dependences have all been handed out (it waits, row by
// row, for them; near the top of the tree this overlaps the blocks of a
// chain). A block waits only for blocks handed out before it, so the
// earliest unfinished one never waits: the run cannot stall.
//
// A block is offered only once the one before it in its chain has been
// taken, and low in the tree long chains of small blocks each read the one
// before (at 150 x 150, 3759 blocks in one chain holding 0.5 % of the work):
// if each offer had to wake a sleeping thread, the chain would advance by one
// wake-up per block. So a thread finding nothing spins for a while (`spin`,
// as the threads' gates) on the count of offers before it sleeps.
class block_queue {
 public:
  block_queue(const block_graph& g, int32_t blocks, spin_duration spin)
      : g_(g), unstarted_(g.dep_count), unfinished_(g.dep_count), taken_(static_cast<std::size_t>(blocks), 0),
        left_(blocks), spin_(spin) {
    for (int32_t b = 0; b < blocks; ++b)
      if (g.dep_count[static_cast<std::size_t>(b)] == 0) {
        push(ready_, b);
        push(startable_, b);
      }
  }

  // The next block, or -1 when every block has been handed out.
  int32_t take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (left_ == 0) return -1;
      for (auto* heap : {&ready_, &startable_}) {
        while (!heap->empty()) {
          const int32_t b = pop(*heap);
          if (taken_[static_cast<std::size_t>(b)]) continue;
          taken_[static_cast<std::size_t>(b)] = 1;
          --left_;
          int pushed = 0;
          for_users(b, [&](int32_t u) {
            if (--unstarted_[static_cast<std::size_t>(u)] == 0) {
              push(startable_, u);
              ++pushed;
            }
          });
          if (pushed > 0 || left_ == 0) offers_.fetch_add(1, std::memory_order_relaxed);
          // A sleeping thread for each new block; all of them at the end.
          if (left_ == 0) {
            more_.notify_all();
          } else {
            for (int w = 0; w < pushed; ++w) more_.notify_one();
          }
          return b;
        }
      }
      const uint64_t seen = offers_.load(std::memory_order_relaxed);
      lock.unlock();
      spin_until([&] { return offers_.load(std::memory_order_relaxed) != seen; }, std::chrono::steady_clock::now(),
                 spin_);
      lock.lock();
      more_.wait(lock, [&] { return offers_.load(std::memory_order_relaxed) != seen; });
    }
  }

  // No thread need wake: a block is startable before it is ready, so a
  // block made ready here was offered when it became startable.
  void finished(int32_t b) {
    std::lock_guard lock(mutex_);
    for_users(b, [&](int32_t u) {
      if (--unfinished_[static_cast<std::size_t>(u)] == 0) push(ready_, u);
    });
  }

 private:
  template <class F>
  void for_users(int32_t b, F&& f) {
    for (int32_t j = g_.user_start[static_cast<std::size_t>(b)]; j < g_.user_start[static_cast<std::size_t>(b) + 1]; ++j)
      f(g_.user_list[static_cast<std::size_t>(j)]);
  }
  // Max-heaps by chain, then by the lower block number.
  bool before(int32_t x, int32_t y) const {
    const int64_t cx = g_.chain[static_cast<std::size_t>(x)], cy = g_.chain[static_cast<std::size_t>(y)];
    return cx != cy ? cx < cy : x > y;
  }
  void push(std::vector<int32_t>& heap, int32_t b) {
    heap.push_back(b);
    std::push_heap(heap.begin(), heap.end(), [this](int32_t x, int32_t y) { return before(x, y); });
  }
  int32_t pop(std::vector<int32_t>& heap) {
    std::pop_heap(heap.begin(), heap.end(), [this](int32_t x, int32_t y) { return before(x, y); });
    const int32_t b = heap.back();
    heap.pop_back();
    return b;
  }

  const block_graph& g_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<int32_t> ready_, startable_;
  std::vector<int32_t> unstarted_, unfinished_;
  std::vector<uint8_t> taken_;
  int32_t left_;
  std::atomic<uint64_t> offers_{0};  // changed, under mutex_, whenever take() offers more
  spin_duration spin_;
};

// The blocks' states. A row count is published with release after the rows'
// values are written; readers acquire it. Only a block's last state (all
// its rows, or failed) wakes the threads sleeping on it: rows made final
// one by one are seen by the threads spinning. Each state carries the time
// it was published, so that a waiter can tell how long the rows kept it
// waiting from how long its own wake-up took.
class block_states {
 public:
  explicit block_states(int32_t blocks)
      : state_(std::make_unique<std::atomic<int32_t>[]>(static_cast<std::size_t>(blocks))),
        published_(std::make_unique<std::atomic<int64_t>[]>(static_cast<std::size_t>(blocks))) {
    for (int32_t b = 0; b < blocks; ++b) {
      state_[static_cast<std::size_t>(b)].store(0, std::memory_order_relaxed);
      published_[static_cast<std::size_t>(b)].store(0, std::memory_order_relaxed);
    }
  }

  std::atomic<int32_t>& of(int32_t block) const { return state_[static_cast<std::size_t>(block)]; }

  // The time of the latest state of the block (the one acquired, or later).
  std::chrono::steady_clock::time_point published_at(int32_t block) const {
    const int64_t t = published_[static_cast<std::size_t>(block)].load(std::memory_order_relaxed);
    return std::chrono::steady_clock::time_point(spin_duration(t));
  }

  void publish(int32_t block, int32_t state, bool wake) {
    published_[static_cast<std::size_t>(block)].store(
        std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    std::atomic<int32_t>& s = of(block);
    s.store(state, std::memory_order_release);
    if (wake) s.notify_all();
  }

 private:
  std::unique_ptr<std::atomic<int32_t>[]> state_;
  std::unique_ptr<std::atomic<int64_t>[]> published_;
};

// One thread's view of the block states. It spins up to its budget, then
// sleeps until the block is done. After each wait, the budget becomes twice
// the wait when a longer spin would have caught it (up to `most`), and
// halves when the rows took longer than the most it may spin (down to
// least_spin). The wait counted ends when the rows were published, not
// when this thread woke: on a virtual machine a sleeping thread may take a
// millisecond to wake, and counting that would halve the budget, make the
// thread sleep more often, and so lengthen every wait after.
class thread_gate final : public row_gate {
 public:
  thread_gate(block_states& states, int stride, spin_duration most)
      : states_(states), stride_(stride), most_(most), budget_(most) {}

  int32_t wait_for(int32_t i) const override {
    const int32_t block = (i - 1) / stride_, first = block * stride_;  // rows first + 1 ..
    const int32_t need = i - first;
    std::atomic<int32_t>& s = states_.of(block);
    int32_t v = s.load(std::memory_order_acquire);
    if (v >= need || v == failed) return v == failed ? 0 : first + v;
    const auto start = std::chrono::steady_clock::now();
    spin_until(
        [&] {
          v = s.load(std::memory_order_acquire);
          return v >= need || v == failed;
        },
        start, budget_);
    while (v < need && v != failed) {
      s.wait(v, std::memory_order_acquire);
      v = s.load(std::memory_order_acquire);
    }
    const spin_duration waited = std::max(spin_duration::zero(), states_.published_at(block) - start);
    budget_ = waited <= most_ ? std::min(most_, std::max(budget_, 2 * waited)) : std::max(least_spin, budget_ / 2);
    return v == failed ? 0 : first + v;
  }

  void rows_final(int32_t k0, int count) const override { states_.publish((k0 - 1) / stride_, count, false); }

 private:
  block_states& states_;
  int stride_;
  spin_duration most_;
  mutable spin_duration budget_;  // this thread's alone
};

struct free_deleter {
  void operator()(cplx* p) const { std::free(p); }
};

}  // namespace

int32_t factor_in_parallel(const factor_arrays& f, const update_kernels& kernels, int32_t threads, cplx* spare,
                           std::size_t spare_words) {
  const int stride = kernels.block;
  const int32_t blocks = (f.n + stride - 1) / stride;
  const std::size_t acc_words = static_cast<std::size_t>(stride) * static_cast<std::size_t>(f.n);
  const std::size_t want = static_cast<std::size_t>(std::max<int32_t>(1, std::min(threads, blocks)));

  // Accumulators in the spare words first, each on a 64-byte boundary (the
  // workspace persists across calls, so its pages are touched once), then
  // from calloc (pages never touched cost no memory).
  std::vector<cplx*> accs;
  std::vector<std::unique_ptr<cplx, free_deleter>> owned;
  while (accs.size() < want && spare != nullptr) {
    const std::size_t skip = (64 - reinterpret_cast<std::uintptr_t>(spare) % 64) % 64 / sizeof(cplx);
    if (spare_words < skip + acc_words) break;
    accs.push_back(spare + skip);
    spare += skip + acc_words;
    spare_words -= skip + acc_words;
  }
  while (accs.size() < want) {
    cplx* p = static_cast<cplx*>(std::calloc(acc_words, sizeof(cplx)));
    if (p == nullptr) break;
    owned.emplace_back(p);
    accs.push_back(p);
  }
  if (accs.empty()) return -1;

  const block_graph graph = dependences(f, stride, blocks, accs.size());
  block_states states(blocks);
  const spin_duration most = static_cast<int>(accs.size()) <= cores_available() ? most_spin : least_spin;
  block_queue queue(graph, blocks, most);
  std::atomic<int32_t> first_zero_pivot{std::numeric_limits<int32_t>::max()};

  const auto work = [&](cplx* acc) {
    const thread_gate gate(states, stride, most);
    for (;;) {
      const int32_t b = queue.take();
      if (b < 0) return;
      const int32_t k0 = b * stride + 1;
      int32_t state = failed;
      const int nb = static_cast<int>(std::min<int32_t>(stride, f.n - k0 + 1));
      // Blocks after a zero pivot are not needed: the first one is reported.
      if (k0 < first_zero_pivot.load(std::memory_order_relaxed)) {
        const int32_t k = factor_rows(f, kernels, acc, stride, k0, nb, &gate);
        if (k > 0) {
          int32_t seen = first_zero_pivot.load(std::memory_order_relaxed);
          while (k < seen && !first_zero_pivot.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
          }
        }
        if (k == 0) state = nb;
      }
      states.publish(b, state, true);
      queue.finished(b);
    }
  };

  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < accs.size(); ++t) pool.emplace_back(work, accs[t]);
    work(accs[0]);
  }
  const int32_t k = first_zero_pivot.load(std::memory_order_relaxed);
  return k == std::numeric_limits<int32_t>::max() ? 0 : k;
}

}  // namespace cell
