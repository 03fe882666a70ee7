#include "core/sparse/znnf_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/sparse/tests/sparse_fixtures.hpp"

namespace {

using cell::cplx;

// The accumulators of want (entry (t, col) at stride (col - 1) + t) in the
// layout of kernels with the given split flag.
template <bool Split>
std::vector<cplx> laid_out_as(const std::vector<cplx>& want, int stride) {
  std::vector<cplx> acc(want.size());
  const cell::acc_entries<Split> e(acc.data(), stride);
  const auto n = static_cast<int32_t>(want.size()) / stride;
  for (int32_t col = 1; col <= n; ++col)
    for (int t = 0; t < stride; ++t) e.set(t, col, want[static_cast<std::size_t>(stride * (col - 1) + t)]);
  return acc;
}
std::vector<cplx> laid_out(const std::vector<cplx>& want, int stride, bool split) {
  return split && stride > 1 ? laid_out_as<true>(want, stride) : laid_out_as<false>(want, stride);
}

// Every entry bit for bit, signs of zeros included.
template <bool Split>
void expect_entries_as(std::vector<cplx>& acc, const std::vector<cplx>& want, int stride, const std::string& what) {
  const cell::acc_entries<Split> e(acc.data(), stride);
  const auto n = static_cast<int32_t>(want.size()) / stride;
  for (int32_t col = 1; col <= n; ++col)
    for (int t = 0; t < stride; ++t) {
      const cplx got = e.get(t, col), w = want[static_cast<std::size_t>(stride * (col - 1) + t)];
      ASSERT_EQ(std::signbit(got.re), std::signbit(w.re)) << what << " row " << t << " column " << col;
      ASSERT_EQ(std::signbit(got.im), std::signbit(w.im)) << what << " row " << t << " column " << col;
      ASSERT_TRUE(got == w) << what << " row " << t << " column " << col;
    }
}
void expect_entries(std::vector<cplx>& acc, const std::vector<cplx>& want, int stride, bool split,
                    const std::string& what) {
  if (split && stride > 1) return expect_entries_as<true>(acc, want, stride, what);
  expect_entries_as<false>(acc, want, stride, what);
}

TEST(ZnnfKernels, EveryGroupGivesTheScalarBits) {
  const int32_t n = 23;
  const std::vector<int32_t> cols = {5, 1, 23, 9, 14, 2, 17};  // one U row, any order, odd length
  std::vector<cplx> u(cols.size());
  for (std::size_t j = 0; j < u.size(); ++j) u[j] = cell::testing::value_of(static_cast<int32_t>(j), 1, 9);
  u[3] = {-0.0, 0.0};

  int tried = 0;
  for (auto width : {cell::kernel_width::baseline, cell::kernel_width::avx, cell::kernel_width::avx512}) {
    const cell::update_kernels kernels = cell::kernels_of(width);
    if (kernels.update == nullptr) continue;  // not on this processor
    ++tried;
    ASSERT_LE(kernels.block, cell::max_block_rows);
    for (int stride : {1, kernels.block}) {
      // Every subset of up to eight rows; of sixteen, every 13th and the full block.
      const unsigned all = (1u << stride) - 1, step = stride > 8 ? 13 : 1;
      for (unsigned mask = 1; mask <= all; mask = mask == all ? all + 1 : std::min(all, mask + step)) {
        cell::update_group g;
        for (int t = 0; t < stride; ++t)
          if (mask & (1u << t)) {
            g.row[g.count] = t;
            g.m[g.count++] = t == 5 ? cplx{0.0, -0.0} : cell::testing::value_of(t, 2, mask);
          }
        // want: entry (t, col) at stride (col - 1) + t; acc in the kernels' layout.
        std::vector<cplx> want(static_cast<std::size_t>(stride * n));
        for (std::size_t e = 0; e < want.size(); ++e) want[e] = cell::testing::value_of(static_cast<int32_t>(e), 3, mask);
        want[static_cast<std::size_t>(stride * (cols[0] - 1))] = {-0.0, -0.0};
        std::vector<cplx> acc = laid_out(want, stride, kernels.split);

        for (int s = 0; s < g.count; ++s)
          for (std::size_t j = 0; j < cols.size(); ++j) {
            cplx& x = want[static_cast<std::size_t>(stride * (cols[j] - 1) + g.row[s])];
            x = x - g.m[s] * u[j];
          }
        kernels.update(acc.data(), stride, g, cols.data(), cols.data() + cols.size(), u.data());
        expect_entries(acc, want, stride, kernels.split,
                       "width " + std::to_string(static_cast<int>(width)) + " stride " + std::to_string(stride) +
                           " mask " + std::to_string(mask));
      }
    }
  }
  EXPECT_GT(tried, 0);
}

// A run of one to the kernels' longest U rows, each with its own subset of the
// block's rows (some empty), or all with the same subset, through every
// kernel this processor runs: the same bits as the U rows applied one after
// the other with cplx operations.
TEST(ZnnfKernels, RunsGiveTheBitsOfOneRowAtATime) {
  const int32_t n = 41;
  const std::vector<int32_t> cols = {3, 4, 8, 9, 15, 22, 23, 30, 41};  // the columns the run shares
  int tried = 0;
  for (auto width : {cell::kernel_width::baseline, cell::kernel_width::avx, cell::kernel_width::avx512}) {
    const cell::update_kernels kernels = cell::kernels_of(width);
    if (kernels.update == nullptr) continue;  // not on this processor
    ++tried;
    for (int stride : {1, kernels.block}) {
      for (int len = 1; len <= kernels.run_rows; ++len) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
          SCOPED_TRACE("width " + std::to_string(static_cast<int>(width)) + " stride " + std::to_string(stride) +
                       " len " + std::to_string(len) + " seed " + std::to_string(seed));
          cell::update_run run;
          run.count = len;
          std::vector<std::vector<cplx>> u(static_cast<std::size_t>(len), std::vector<cplx>(cols.size()));
          uint32_t x = seed * 2654435761u + static_cast<uint32_t>(len);
          const bool same_rows = seed % 3 == 0;
          for (int r = 0; r < len; ++r) {
            for (std::size_t j = 0; j < cols.size(); ++j) u[r][j] = cell::testing::value_of(r, static_cast<int32_t>(j), seed);
            run.val[static_cast<std::size_t>(r)] = u[r].data();
            cell::update_group& g = run.source[static_cast<std::size_t>(r)];
            g.count = 0;
            for (int t = 0; t < stride; ++t) {
              x = x * 1664525u + 1013904223u;
              const bool skipped = same_rows ? (t * 7 + static_cast<int>(seed)) % 5 == 0 : (x >> 13) % 3 == 0;
              if (skipped) continue;  // row t not updated by this U row
              g.row[g.count] = t;
              g.m[g.count++] = (x >> 9) % 17 == 0 ? cplx{-0.0, 0.0} : cell::testing::value_of(t, r, seed + 7);
            }
            if (r == 1 && !same_rows) g.count = 0;  // a U row no row of the block needs
          }
          std::vector<cplx> want(static_cast<std::size_t>(stride * n));
          // Some entries -0: a row a U row leaves out must keep them, whatever
          // the signs of the products it does not take.
          for (std::size_t e = 0; e < want.size(); ++e)
            want[e] = e % 7 == 3 ? cplx{-0.0, -0.0} : cell::testing::value_of(static_cast<int32_t>(e), 5, seed);
          std::vector<cplx> acc = laid_out(want, stride, kernels.split);
          for (int r = 0; r < len; ++r) {
            const cell::update_group& g = run.source[static_cast<std::size_t>(r)];
            for (int s = 0; s < g.count; ++s)
              for (std::size_t j = 0; j < cols.size(); ++j) {
                cplx& y = want[static_cast<std::size_t>(stride * (cols[j] - 1) + g.row[s])];
                y = y - g.m[s] * u[r][j];
              }
          }
          kernels.update_run(acc.data(), stride, run, cols.data(), cols.data() + cols.size());
          expect_entries(acc, want, stride, kernels.split, "run");
        }
      }
    }
  }
  EXPECT_GT(tried, 0);
}

}  // namespace
