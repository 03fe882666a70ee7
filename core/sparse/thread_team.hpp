// A team of threads that a solver keeps for its parallel steps (loading a
// frequency's values, the factorisation, the solve), so that each step does
// not start and join threads of its own: on a shared virtual machine that
// took 1-3 ms for 14 threads, about a tenth of a 75 x 75 factorisation and
// solve on 15 threads.
//
// run(n, body) runs body(0), ..., body(n - 1) at once, each on a thread of
// its own (body(0) on the caller), and returns when all have returned. The
// bodies may wait on one another (the factorisation's threads do): every
// one of them has its own thread. The team starts threads as a run first
// needs them; between runs they wait, and they stop with the team. One run
// at a time: a team is used by one caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cell {

class thread_team {
 public:
  thread_team() = default;
  thread_team(const thread_team&) = delete;
  thread_team& operator=(const thread_team&) = delete;
  ~thread_team();

  void run(int32_t n, const std::function<void(int32_t)>& body);

 private:
  void serve(int32_t index);

  std::mutex m_;
  std::condition_variable start_, done_;
  std::vector<std::thread> threads_;  // threads_[i] runs body(i + 1)
  const std::function<void(int32_t)>* body_ = nullptr;
  int32_t taking_ = 0;       // bodies in the current run
  int32_t running_ = 0;      // bodies 1 .. taking_ - 1 not returned yet
  uint64_t generation_ = 0;  // runs started
  bool stop_ = false;
};

// body(0), ..., body(n - 1) at once: on the team when one is given, else on
// threads started for the call and joined after it.
void run_on_threads(thread_team* team, int32_t n, const std::function<void(int32_t)>& body);

}  // namespace cell
