#include "apps/common/ordered_sweep.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace cell {

namespace {

// Shared between the calling thread and the workers, always under `m`.
// Invariant: every item below `next` has been taken by a worker; done[s]
// holds the last item finished in slot s (slot of item k: (k - 1) % window).
struct sweep_state {
  std::mutex m;
  std::condition_variable cv;
  int32_t next = 1, reported = 0;
  bool stop = false;
  std::vector<int32_t> done;
  std::vector<std::exception_ptr> error;
};

}  // namespace

void ordered_sweep(int32_t count, int workers, int window, const std::function<void(int32_t, int)>& solve,
                   const std::function<void(int32_t)>& report) {
  if (workers <= 1 || count <= 1) {
    for (int32_t k = 1; k <= count; ++k) {
      solve(k, 0);
      report(k);
    }
    return;
  }
  window = std::max(window, 1);
  sweep_state st;
  st.done.assign(static_cast<std::size_t>(window), 0);
  st.error.assign(static_cast<std::size_t>(window), nullptr);
  const auto slot = [window](int32_t k) { return static_cast<std::size_t>((k - 1) % window); };

  auto work = [&](int w) {
    for (;;) {
      int32_t k = 0;
      {
        std::unique_lock lock(st.m);
        st.cv.wait(lock, [&] { return st.stop || st.next > count || st.next <= st.reported + window; });
        if (st.stop || st.next > count) return;
        k = st.next++;
      }
      std::exception_ptr err;
      try {
        solve(k, w);
      } catch (...) {
        err = std::current_exception();
      }
      std::lock_guard lock(st.m);
      st.error[slot(k)] = err;
      st.done[slot(k)] = k;
      st.cv.notify_all();
    }
  };

  // Stops and joins the workers however the loop below ends.
  struct joiner {
    sweep_state& st;
    std::vector<std::thread> threads;
    ~joiner() {
      {
        std::lock_guard lock(st.m);
        st.stop = true;
      }
      st.cv.notify_all();
      for (std::thread& t : threads) t.join();
    }
  } pool{st, {}};
  const int n_threads = static_cast<int>(std::min<int32_t>(workers, count));
  for (int w = 0; w < n_threads; ++w) pool.threads.emplace_back(work, w);

  for (int32_t k = 1; k <= count; ++k) {
    std::exception_ptr err;
    {
      std::unique_lock lock(st.m);
      st.cv.wait(lock, [&] { return st.done[slot(k)] == k; });
      err = st.error[slot(k)];
    }
    if (err) std::rethrow_exception(err);
    report(k);
    std::lock_guard lock(st.m);
    st.reported = k;
    st.cv.notify_all();
  }
}

}  // namespace cell
