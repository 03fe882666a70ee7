// The complex-symmetric supernodal factorisation alone, on the compressional
// system of a two-material mesh at 100 Hz (sides 150 and 300 by default, or
// those given as arguments; --threads=N for the many-thread run, all
// processors by default): its structure (supernodes, factor entries, the
// work the fill needs and the work the dense blocks do), then the
// factorisation at one thread and at N threads, best of a few repeats, with
// the rate in complex multiply-adds per second and whether both runs' solutions
// have the same bits.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/fem/tests/sized_assembly.hpp"
#include "core/sparse/symmetric_solver.hpp"

namespace {

using cell::cplx;

constexpr double omega = 6.283185307179586 * 100.0;
bool layered(int, int j) { return j % 4 < 2; }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Complex multiply-adds the dense blocks do, explicit zeros included: each
// column of a supernode with r rows below its diagonal updates r (r + 1) / 2
// entries of the later columns and rows.
double block_work(const cell::supernodal_structure& st) {
  double w = 0.0;
  for (int32_t s = 0; s < st.nsuper; ++s) {
    const int64_t nc = st.first[static_cast<std::size_t>(s) + 1] - st.first[static_cast<std::size_t>(s)];
    const int64_t nr = st.row_ptr[static_cast<std::size_t>(s) + 1] - st.row_ptr[static_cast<std::size_t>(s)];
    for (int64_t k = 0; k < nc; ++k) {
      const double r = static_cast<double>(nr - k - 1);
      w += r * (r + 1.0) / 2.0;
    }
  }
  return w;
}

void measure(int32_t side, int32_t threads) {
  const cell::testing::sized_system s =
      cell::testing::assemble_sized(side, side, omega, 0.2 / side, cell::test_kind::compressional, layered);
  const int32_t n = s.n();
  const int reps = side <= 150 ? 5 : 3;
  auto analysis = std::make_shared<cell::symmetric_analysis>();
  auto t0 = std::chrono::steady_clock::now();
  const cell::ldlt_status a =
      cell::analyse_symmetric(n, s.ia, s.ja, s.a, cell::symmetric_order::nested_dissection, *analysis);
  const double t_analysis = seconds_since(t0);
  if (!a.ok()) {
    std::printf("%dx%d: analysis status %d\n", side, side, static_cast<int>(a.code));
    return;
  }
  const cell::supernodal_structure& st = analysis->structure;
  const double done = block_work(st);
  std::printf("\ncompressional %dx%d: n = %d, free %d; analysis %.3f s; %d supernodes, largest %d columns, %d rows\n",
              side, side, n, st.m, t_analysis, st.nsuper, st.max_columns, st.max_rows);
  std::printf("  factor entries %.2f M (%.0f MB); work of the fill %.3e multiply-adds, of the blocks %.3e (%.1f%% more)\n",
              st.factor_entries * 1e-6, st.factor_entries * 16.0 / (1024.0 * 1024.0), st.multiply_adds, done,
              100.0 * (done / st.multiply_adds - 1.0));
  std::vector<cplx> values_one;
  for (const int32_t t : {1, threads}) {
    cell::symmetric_solver solver(analysis, t);
    double best = 1e300;
    for (int k = 0; k < reps; ++k) {
      t0 = std::chrono::steady_clock::now();
      const cell::ldlt_status f = solver.factor(s.a);
      best = std::min(best, seconds_since(t0));
      if (!f.ok()) {
        std::printf("  factor status %d\n", static_cast<int>(f.code));
        return;
      }
    }
    std::vector<cplx> v(static_cast<std::size_t>(n));
    if (!solver.solve(s.rhs, v).ok()) {
      std::printf("  solve failed\n");
      return;
    }
    bool same = true;
    if (t == 1)
      values_one.assign(v.begin(), v.end());
    else
      same = std::equal(v.begin(), v.end(), values_one.begin(), values_one.end(),
                        [](const cplx& x, const cplx& y) { return std::memcmp(&x, &y, sizeof(cplx)) == 0; });
    std::printf("  %2d thread(s): factor %.4f s (best of %d), %.2f G multiply-adds/s of the fill, %.2f G/s of the blocks%s\n",
                t, best, reps, st.multiply_adds / best * 1e-9, done / best * 1e-9,
                t == 1 ? "" : (same ? ", the same solution bits as 1 thread" : ", BITS DIFFER from 1 thread"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int32_t> sides;
  int32_t threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--threads=", 10) == 0)
      threads = std::max(1, std::atoi(argv[k] + 10));
    else
      sides.push_back(std::atoi(argv[k]));
  }
  if (sides.empty()) sides = {150, 300};
  for (const int32_t side : sides) measure(side, threads);
  return 0;
}
