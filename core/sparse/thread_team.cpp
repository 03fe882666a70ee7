#include "core/sparse/thread_team.hpp"

namespace cell {

thread_team::~thread_team() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// Thread `index` (1 ..): each run that has a body for it runs it once.
void thread_team::serve(int32_t index) {
  uint64_t seen = 0;
  std::unique_lock lock(m_);
  for (;;) {
    start_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    if (index >= taking_) continue;
    const std::function<void(int32_t)>& body = *body_;
    lock.unlock();
    body(index);
    lock.lock();
    if (--running_ == 0) done_.notify_one();
  }
}

void thread_team::run(int32_t n, const std::function<void(int32_t)>& body) {
  if (n <= 1) {
    if (n == 1) body(0);
    return;
  }
  std::unique_lock lock(m_);
  // A thread started now begins with no run seen (0), and generation_ is
  // at least 1 once this run has begun, so it takes this run.
  while (static_cast<int32_t>(threads_.size()) < n - 1) {
    const int32_t index = static_cast<int32_t>(threads_.size()) + 1;
    threads_.emplace_back([this, index] { serve(index); });
  }
  body_ = &body;
  taking_ = n;
  running_ = n - 1;
  ++generation_;
  lock.unlock();
  start_.notify_all();
  body(0);
  lock.lock();
  done_.wait(lock, [&] { return running_ == 0; });
  body_ = nullptr;
  taking_ = 0;
}

void run_on_threads(thread_team* team, int32_t n, const std::function<void(int32_t)>& body) {
  if (team != nullptr) {
    team->run(n, body);
    return;
  }
  std::vector<std::thread> threads;
  for (int32_t t = 1; t < n; ++t) threads.emplace_back(body, t);
  if (n >= 1) body(0);
  for (std::thread& t : threads) t.join();
}

}  // namespace cell
