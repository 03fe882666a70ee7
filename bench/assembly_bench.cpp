// Assembly of one frequency: sist_global on the largest mesh (75 x 75), and
// sist_global against the one-entry-at-a-time insertion through
// contribucion_yale on a 20 x 20 mesh, where the insertion still runs in
// about a second. Prints plain figures first, then runs Google Benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/fem/tests/insertion_assembly.hpp"
#include "bench/bench_case.hpp"

namespace {

using cell::bench::layered;
using cell::bench::omega;
using cell::bench::seconds_since;

using cell::test_kind;
using cell::testing::assembly_arrays;

constexpr int large = 75;
constexpr int small = 20;


// Fills s with a mesh of side x side elements whose material pattern comes from layered.
void prepare(assembly_arrays& s, int side) { cell::testing::two_material_mesh(s, side, side, layered); }

// Calls assemble repeats times and keeps the least wall time, the run least disturbed by other
// load. Only the call lies between the two clock readings.
template <class Assemble>
double best_seconds(int repeats, Assemble assemble) {
  // Larger than a real run could take, so the first measurement replaces it.
  double best = 1e300;
  for (int k = 0; k < repeats; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    assemble();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Times both assemblies and then compares their results. fast and slow are separate arrays with
// the same mesh, so each still holds its own matrix when the bytes are compared at the end.
void print_figures() {
  assembly_arrays big, fast, slow;
  prepare(big, large);
  prepare(fast, small);
  prepare(slow, small);
  // The sample height stays 0.2 m, so the element size follows the mesh: 0.2 / 20 = 0.01 m on the
  // small one, about 0.00267 m on the large one.
  const double h_big = 0.2 / large, h_small = 0.2 / small;

  const double t_big = best_seconds(10, [&] { cell::testing::sist_global(big, omega, h_big, test_kind::shear); });
  const double t_fast = best_seconds(20, [&] { cell::testing::sist_global(fast, omega, h_small, test_kind::shear); });
  const double t_slow =
      best_seconds(2, [&] { cell::testing::sist_global_by_insertion(slow, omega, h_small, test_kind::shear); });

  std::printf("sist_global %dx%d: n = %d, nnz = %d, %.3f ms (best of 10)\n", large, large, big.n(), big.nnz(),
              t_big * 1e3);
  std::printf("sist_global %dx%d: n = %d, nnz = %d, %.3f ms (best of 20)\n", small, small, fast.n(), fast.nnz(),
              t_fast * 1e3);
  std::printf("insertion   %dx%d: n = %d, nnz = %d, %.3f ms (best of 2)\n", small, small, slow.n(), slow.nnz(),
              t_slow * 1e3);
  // Both times come from the small mesh; t_big plays no part in the ratio.
  std::printf("ratio insertion / sist_global at %dx%d: %.0f\n", small, small, t_slow / t_fast);
  // The structure is compared first, and a difference there skips the value comparison. memcmp
  // looks at bytes, so it is stricter than ==: 0.0 and -0.0 count as different.
  const bool same = fast.ia == slow.ia && fast.ja == slow.ja &&
                    std::memcmp(fast.avec.data(), slow.avec.data(), fast.avec.size() * sizeof(cell::cplx)) == 0 &&
                    std::memcmp(fast.ind_g.data(), slow.ind_g.data(), fast.ind_g.size() * sizeof(cell::cplx)) == 0;
  std::printf("same bytes in ia, ja, avec, ind_g at %dx%d: %s\n\n", small, small, same ? "yes" : "NO");
  // Pushes the figures out before Google Benchmark starts its own output.
  std::fflush(stdout);
}

// The mesh is prepared outside the timed loop, so the loop measures repeated assembly into the
// same arrays.
void BM_sist_global(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  assembly_arrays s;
  prepare(s, side);
  for (auto _ : state) {
    cell::testing::sist_global(s, omega, 0.2 / side, test_kind::shear);
    benchmark::DoNotOptimize(s.avec.data());
  }
  state.counters["nnz"] = s.nnz();
}
BENCHMARK(BM_sist_global)->Arg(small)->Arg(large)->Unit(benchmark::kMillisecond);

// The counterpart of BM_sist_global, with the same frequency, element size and test, so the two
// times at side 20 can be set side by side.
void BM_insertion(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  assembly_arrays s;
  prepare(s, side);
  for (auto _ : state) {
    cell::testing::sist_global_by_insertion(s, omega, 0.2 / side, test_kind::shear);
    benchmark::DoNotOptimize(s.avec.data());
  }
  state.counters["nnz"] = s.nnz();
}
// Two iterations are fixed here because the insertion is slow; otherwise the library would choose
// the count itself.
BENCHMARK(BM_insertion)->Arg(small)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The plain figures are printed before the arguments are looked at, so an unknown argument ends
// the run with 1 only after them.
int main(int argc, char** argv) {
  print_figures();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
