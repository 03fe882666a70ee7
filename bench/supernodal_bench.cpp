// The complex-symmetric supernodal factorisation alone, on the compressional
// system of a two-material mesh at 100 Hz (sides 150 and 300 by default, or
// those given as arguments; --threads=N for the many-thread run, all
// processors by default). Two analyses of the same order, fundamental
// supernodes and relaxed ones (the solver's default): their supernodes,
// factor entries, the work the fill needs and the work the dense blocks do;
// then both factorisations at one thread, alternated so that a change of
// load on the machine hits both alike, best of a few repeats, and the
// relaxed one at N threads, with the rates in complex multiply-adds per
// second and whether the many-thread run's solution has the one-thread bits.
// Then the solve alone with the relaxed factor (one right-hand side, the
// load), by a solver made for one thread and one made for N, alternated,
// best of several, with the bytes of factor it reads per second (each pass
// reads the whole factor once) and whether the two solutions have the same
// bits.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/fem/tests/sized_assembly.hpp"
#include "core/sparse/nested_dissection.hpp"
#include "core/sparse/symmetric_reduction.hpp"
#include "core/sparse/symmetric_solver.hpp"
#include "bench/bench_case.hpp"
#include "bench/peak_rate.hpp"

namespace {

using cell::bench::layered;
using cell::bench::omega;
using cell::bench::seconds_since;

using cell::cplx;


bool same_bits(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
}

void measure(int32_t side, int32_t threads) {
  const cell::testing::sized_system s =
      cell::testing::assemble_sized(side, side, omega, 0.2 / side, cell::test_kind::compressional, layered);
  const int32_t n = s.n();
  const int reps = side <= 150 ? 7 : 3;
  std::printf("\ncompressional %dx%d: n = %d\n", side, side, n);
  // The reduction and the order once; a structure of each kind on them.
  auto fundamental = std::make_shared<cell::symmetric_analysis>();
  auto t0 = std::chrono::steady_clock::now();
  if (!cell::find_symmetric_reduction(n, s.ia, s.ja, s.a, fundamental->reduction).ok()) return;
  const cell::symmetric_reduction& red = fundamental->reduction;
  std::vector<int32_t> perm(static_cast<std::size_t>(red.m)), iperm(perm.size());
  if (!cell::nested_dissection_order(red.m, red.ptr, red.index, perm, iperm).ok()) {
    std::printf("  no nested-dissection order (built without METIS)\n");
    return;
  }
  const double t_order = seconds_since(t0);
  auto relaxed = std::make_shared<cell::symmetric_analysis>();
  relaxed->reduction = red;
  struct variant {
    const char* name;
    std::shared_ptr<cell::symmetric_analysis> analysis;
    cell::supernode_relaxation relaxation;
    double best = 1e300;
    double best_load = 1e300;  // of which loading the values
    std::vector<cplx> z;
  };
  variant variants[] = {{"fundamental", fundamental, cell::fundamental_supernodes, 1e300, 1e300, {}},
                        {"relaxed", relaxed, cell::supernode_relaxation{}, 1e300, 1e300, {}}};
  std::printf("  reduction and METIS %.3f s\n", t_order);
  for (variant& v : variants) {
    t0 = std::chrono::steady_clock::now();
    if (!cell::analyse_supernodes(red.m, red.ptr, red.index, perm, v.analysis->structure, v.relaxation).ok()) return;
    // the free block's placement in this structure's factor, which the solver loads through
    const cell::supernodal_structure& built = v.analysis->structure;
    if (!cell::place_free_block(red, built.destination, built.value_ptr, built.iperm, built.super_of,
                                v.analysis->placement)
             .ok())
      return;
    const cell::supernodal_structure& st = v.analysis->structure;
    std::printf("  %-11s supernodes %6d (largest %4d columns, %4d rows) in %.3f s; factor entries %.2f M (%.0f MB), "
                "%.2f%% explicit zeros; %.3e multiply-adds in the blocks, %.2f%% over the fill's %.3e\n",
                v.name, st.nsuper, st.max_columns, st.max_rows, seconds_since(t0), st.factor_entries * 1e-6,
                st.factor_entries * 16.0 / (1024.0 * 1024.0),
                100.0 * static_cast<double>(st.factor_entries - st.fill_entries) / static_cast<double>(st.factor_entries),
                st.block_multiply_adds, 100.0 * (st.block_multiply_adds / st.multiply_adds - 1.0), st.multiply_adds);
  }
  const auto factor_once = [&](variant& v, int32_t t, double& best, double& best_load) {
    cell::symmetric_solver solver(v.analysis, t);
    t0 = std::chrono::steady_clock::now();
    cell::ldlt_status f = solver.load(s.a);
    best_load = std::min(best_load, seconds_since(t0));
    if (f.ok()) f = solver.factor_loaded();
    best = std::min(best, seconds_since(t0));
    std::vector<cplx> z(static_cast<std::size_t>(n));
    if (!f.ok() || !solver.solve(s.rhs, z).ok()) {
      std::printf("  %s: factor or solve failed\n", v.name);
      std::exit(1);
    }
    return z;
  };
  for (int k = 0; k < reps; ++k)
    for (variant& v : variants) v.z = factor_once(v, 1, v.best, v.best_load);
  for (const variant& v : variants)
    std::printf("  %-11s  1 thread : factor %.4f s (best of %d; loading the values %.4f s), %.2f G multiply-adds/s of "
                "the fill, %.2f G/s in the blocks\n",
                v.name, v.best, reps, v.best_load, v.analysis->structure.multiply_adds / v.best * 1e-9,
                v.analysis->structure.block_multiply_adds / v.best * 1e-9);
  // The core's own bound for this arithmetic, measured now, beside them.
  const double peak = cell::bench::register_peak_rate();
  if (peak > 0.0)
    for (const variant& v : variants)
      std::printf("  %-11s  1 thread : %.0f %% of the %.2f G/s this core gives the same arithmetic from registers "
                  "(measured now)\n",
                  v.name, 100.0 * v.analysis->structure.block_multiply_adds / v.best * 1e-9 / (peak * 1e-9),
                  peak * 1e-9);
  variant& r = variants[1];
  double best = 1e300, best_load = 1e300;
  bool same = true;
  for (int k = 0; k < reps; ++k) same = same_bits(factor_once(r, threads, best, best_load), r.z) && same;
  std::printf("  %-11s %2d threads: factor %.4f s (best of %d; loading the values %.4f s), %.2f G multiply-adds/s of "
              "the fill; %s\n",
              r.name, threads, best, reps, best_load, r.analysis->structure.multiply_adds / best * 1e-9,
              same ? "the solution has the one-thread bits" : "THE SOLUTION'S BITS DIFFER FROM ONE THREAD'S");

  // The solve alone.
  cell::symmetric_solver one(r.analysis, 1), many(r.analysis, threads);
  if (!one.factor(s.a).ok() || !many.factor(s.a).ok()) {
    std::printf("  solve: factor failed\n");
    std::exit(1);
  }
  const int solve_reps = side <= 150 ? 20 : 8;
  double best_one = 1e300, best_many = 1e300;
  std::vector<cplx> z_one(static_cast<std::size_t>(n)), z_many(z_one.size());
  bool solved = true, same_solve = true;
  for (int k = 0; k < solve_reps; ++k) {
    t0 = std::chrono::steady_clock::now();
    solved = one.solve(s.rhs, z_one).ok() && solved;
    best_one = std::min(best_one, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    solved = many.solve(s.rhs, z_many).ok() && solved;
    best_many = std::min(best_many, seconds_since(t0));
    same_solve = same_bits(z_one, z_many) && same_solve;
  }
  if (!solved) {
    std::printf("  solve failed\n");
    std::exit(1);
  }
  const double factor_gb = static_cast<double>(one.factor_bytes()) * 1e-9;
  std::printf("  %-11s solve  1 thread : %.4f s (best of %d), %.1f GB/s of factor over both passes\n", r.name, best_one,
              solve_reps, 2.0 * factor_gb / best_one);
  std::printf("  %-11s solve %2d threads: %.4f s (best of %d), %.1f GB/s; %s\n", r.name, threads, best_many, solve_reps,
              2.0 * factor_gb / best_many,
              same_solve ? "the solution has the one-thread bits" : "THE SOLUTION'S BITS DIFFER FROM ONE THREAD'S");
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
