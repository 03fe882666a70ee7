#include "core/sparse/thread_team.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Runs of several sizes, growing and shrinking, on a team kept across them
// and on threads started per call: every body runs once per run, all of a
// run's bodies at the same time (each waits until all have arrived, which
// bodies taken one after the other would never see), body 0 on the caller,
// and the run returns only after every body has.
TEST(ThreadTeam, EveryBodyOfARunRunsOnceAndAllAtTheSameTime) {
  cell::thread_team team;
  for (cell::thread_team* const t : {&team, static_cast<cell::thread_team*>(nullptr)}) {
    SCOPED_TRACE(t != nullptr ? "team" : "threads per call");
    for (const int32_t n : {4, 2, 7, 1, 7, 3}) {
      SCOPED_TRACE("run of " + std::to_string(n));
      std::vector<std::atomic<int32_t>> runs(static_cast<std::size_t>(n));
      std::atomic<int32_t> arrived{0}, returned{0};
      std::atomic<bool> all_met{true};
      std::thread::id first_on;
      cell::run_on_threads(t, n, [&](int32_t i) {
        if (i == 0) first_on = std::this_thread::get_id();
        runs[static_cast<std::size_t>(i)].fetch_add(1);
        arrived.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived.load() < n)
          if (std::chrono::steady_clock::now() > deadline) {
            all_met = false;
            break;
          } else {
            std::this_thread::yield();
          }
        returned.fetch_add(1);
      });
      EXPECT_EQ(returned.load(), n);
      EXPECT_TRUE(all_met.load()) << "the bodies did not all run at the same time";
      EXPECT_EQ(first_on, std::this_thread::get_id());
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "body " << i;
    }
  }
}

}  // namespace
