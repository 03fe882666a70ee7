#include "apps/common/ordered_sweep.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Items solved into slot (k - 1) % window and reported in order: each report
// finds its own item in its slot (no worker ran more than a window ahead),
// every item is solved once.
TEST(OrderedSweep, ReportsEveryItemInOrderFromItsSlot) {
  for (const int workers : {1, 2, 7, 16}) {
    const int32_t count = 23;
    const int window = 2 * workers;
    std::vector<int32_t> slots(static_cast<std::size_t>(window), 0), order;
    std::vector<int> times_solved(count + 1, 0);
    std::mutex m;
    int32_t reported = 0;
    bool overran = false;
    cell::ordered_sweep(
        count, workers, window,
        [&](int32_t k, int w) {
          {
            std::lock_guard lock(m);
            overran = overran || k > reported + window || w < 0 || w >= workers;
            ++times_solved[static_cast<std::size_t>(k)];
          }
          slots[static_cast<std::size_t>((k - 1) % window)] = k;
        },
        [&](int32_t k) {
          EXPECT_EQ(slots[static_cast<std::size_t>((k - 1) % window)], k) << workers;
          order.push_back(k);
          std::lock_guard lock(m);
          reported = k;
        });
    EXPECT_FALSE(overran) << workers;
    ASSERT_EQ(order.size(), static_cast<std::size_t>(count)) << workers;
    for (int32_t k = 1; k <= count; ++k) {
      EXPECT_EQ(order[static_cast<std::size_t>(k - 1)], k);
      EXPECT_EQ(times_solved[static_cast<std::size_t>(k)], 1) << workers << " item " << k;
    }
  }
}

// A failure of item 5, in its solve or in its report: the items before it are
// reported, none after it, and the exception reaches the caller.
TEST(OrderedSweep, AFailureStopsTheSweepAtItsItem) {
  struct row {
    int workers;
    bool in_solve;
  };
  for (const row r : {row{1, true}, row{1, false}, row{3, true}, row{3, false}, row{16, true}, row{16, false}}) {
    std::vector<int32_t> order;
    const auto solve = [&](int32_t k, int) {
      if (r.in_solve && k == 5) throw std::runtime_error("solve 5");
    };
    const auto report = [&](int32_t k) {
      order.push_back(k);
      if (!r.in_solve && k == 5) throw std::runtime_error("report 5");
    };
    EXPECT_THROW(cell::ordered_sweep(12, r.workers, 2 * r.workers, solve, report), std::runtime_error);
    const std::vector<int32_t> expect = r.in_solve ? std::vector<int32_t>{1, 2, 3, 4} : std::vector<int32_t>{1, 2, 3, 4, 5};
    EXPECT_EQ(order, expect) << r.workers << (r.in_solve ? " solve" : " report");
  }
}

}  // namespace
