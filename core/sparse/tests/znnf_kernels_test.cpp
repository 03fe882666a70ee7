#include "core/sparse/znnf_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/sparse/tests/sparse_fixtures.hpp"

namespace {

using cell::cplx;

// Every subset of the block's rows as a group, through every kernel this
// processor runs, against acc - m * u written out with cplx operations. The
// values include signed zeros, whose signs the vector forms must keep too.
TEST(ZnnfKernels, EveryGroupGivesTheScalarBits) {
  const int32_t n = 23;
  const std::vector<int32_t> cols = {5, 1, 23, 9, 14, 2, 17};  // one U row, any order, odd length
  std::vector<cplx> u(cols.size());
  for (std::size_t j = 0; j < u.size(); ++j) u[j] = cell::testing::value_of(static_cast<int32_t>(j), 1, 9);
  u[3] = {-0.0, 0.0};
  std::vector<cell::group_update> kernels;
  for (auto width : {cell::kernel_width::baseline, cell::kernel_width::avx, cell::kernel_width::avx512})
    if (const auto k = cell::update_kernel(width)) kernels.push_back(k);
  ASSERT_FALSE(kernels.empty());

  for (int stride : {1, cell::block_rows}) {
    for (unsigned mask = 1; mask < (1u << stride); ++mask) {
      cell::update_group g;
      for (int t = 0; t < stride; ++t)
        if (mask & (1u << t)) {
          g.row[g.count] = t;
          g.m[g.count++] = t == 5 ? cplx{0.0, -0.0} : cell::testing::value_of(t, 2, mask);
        }
      std::vector<cplx> start(static_cast<std::size_t>(stride * n));
      for (std::size_t e = 0; e < start.size(); ++e)
        start[e] = cell::testing::value_of(static_cast<int32_t>(e), 3, mask);
      start[static_cast<std::size_t>(stride * (cols[0] - 1))] = {-0.0, -0.0};

      std::vector<cplx> want = start;
      for (int s = 0; s < g.count; ++s)
        for (std::size_t j = 0; j < cols.size(); ++j) {
          cplx& x = want[static_cast<std::size_t>(stride * (cols[j] - 1) + g.row[s])];
          x = x - g.m[s] * u[j];
        }
      for (std::size_t kw = 0; kw < kernels.size(); ++kw) {
        const auto kernel = kernels[kw];
        std::vector<cplx> acc = start;
        kernel(acc.data(), stride, g, cols.data(), cols.data() + cols.size(), u.data());
        for (std::size_t e = 0; e < acc.size(); ++e) {
          ASSERT_EQ(std::signbit(acc[e].re), std::signbit(want[e].re)) << "mask " << mask << " entry " << e;
          ASSERT_EQ(std::signbit(acc[e].im), std::signbit(want[e].im)) << "mask " << mask << " entry " << e;
          ASSERT_TRUE(acc[e] == want[e]) << "kernel " << kw << " stride " << stride << " mask " << mask << " entry "
                                         << e;
        }
      }
    }
  }
}

}  // namespace
