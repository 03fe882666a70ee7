// Whole-program figures of the sweep, measured in one run on this machine:
//  1. compcell on 75 x 75 elements with 20 frequencies, on one thread and on
//     every core, and the ratio (goal: all cores in at most 1/8 of the
//     one-thread time on 16 cores);
//  2. compcell with --max-side on N x N elements, one frequency, one thread:
//     wall time and peak resident memory for N = 75, 150, 300 and 400 (goal:
//     below 2.5 GB at 300 x 300).
// The sample is one symmetric period of two layers, 2/5 brine sandstone (half
// at the bottom, half at the top) and 3/5 gas sandstone, so that every N here
// holds the same layers exactly.
// Usage: sweep_bench [SIDE ...]   (default 75 150 300 400 for part 2)
//
// With --symmetric, in place of 1 and 2:
//  3. compcell --solver symmetric --max-side N on every core, one frequency:
//     wall time and peak resident memory for N = 1000 (or the sides given;
//     goal: within 16 GB at 1000 x 1000), beside the factor the analysis
//     makes of the same mesh (its entries and the values' storage, found in
//     this process first and released before the run).
// Usage: sweep_bench --symmetric [SIDE ...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/machine.hpp"
#include "core/fem/tests/sized_assembly.hpp"
#include "core/sparse/symmetric_solver.hpp"
#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<fluid_material> layers(int side) {
  fluid_material brine, gas;
  brine.nl = side * 2 / 5;
  gas.nl = side - brine.nl;
  gas.km = 4e9, gas.mum = 3e9, gas.phi = 0.25, gas.cappa = 1e-12;
  gas.rof = 100, gas.kf = 2e7, gas.eta = 2e-5;
  return {brine, gas};
}

struct timed_run {
  program_result r;
  double seconds = 0;
};

timed_run run_compcell(int side, int nfreq, const std::vector<std::string>& args) {
  scratch_dir dir("bench_sweep");
  const int half = side / 5;  // half of the brine layer, rows
  dir.write("matnum", map_text(side, side, [&](int, int j) { return j <= half || j > side - half ? 1 : 2; }));
  deck_header h;
  h.fmin = 0.1, h.fmax = 1e3, h.nfreq = nfreq, h.lado = 0.2;
  h.nx = h.ny = side, h.nmat = 2;
  timed_run t;
  const double t0 = now();
  t.r = run_program_in(COMPCELL_PATH, dir.path(), deck_text(h, layers(side)), args);
  t.seconds = now() - t0;
  if (t.r.exit_code != 33) std::printf("  compcell ended with %d: %s\n", t.r.exit_code, t.r.err.c_str());
  return t;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// The symmetric analysis of the compressional system on side x side: the
// pattern and the fixed unknowns do not depend on the materials, so this is
// the factor compcell makes of the bench's deck.
struct factor_size {
  bool ok = false;
  int64_t entries = 0, values = 0;
  double analysis_bytes = 0;
};

factor_size symmetric_factor_of(int side) {
  const cell::testing::sized_system s = cell::testing::assemble_sized(
      side, side, 6.283185307179586 * 100.0, 0.2 / side, cell::test_kind::compressional,
      [&](int32_t, int32_t j) { return j > side / 5 && j <= side - side / 5; });
  cell::symmetric_analysis a;
  factor_size f;
  f.ok = cell::analyse_symmetric(s.n(), s.ia, s.ja, s.a, cell::symmetric_order::nested_dissection, a).ok();
  if (!f.ok) return f;
  cell::release_pattern(a);
  f.entries = a.structure.factor_entries;
  f.values = a.structure.value_ptr[static_cast<std::size_t>(a.structure.nsuper)];
  f.analysis_bytes = static_cast<double>(cell::symmetric_solver::analysis_bytes(a));
  return f;
}

int symmetric_runs(const std::vector<int>& sides, int cores) {
  std::printf("3. compcell --solver symmetric --max-side N --threads %d, one frequency (100 Hz)\n", cores);
  std::printf("   %6s %9s %14s %14s %12s %10s %14s\n", "N", "unknowns", "factor entries", "values (MB)",
              "analysis (MB)", "wall (s)", "peak RSS (MB)");
  for (const int side : sides) {
    const factor_size f = symmetric_factor_of(side);
    if (!f.ok) std::printf("   %6d: the analysis failed\n", side);
    const timed_run t = run_compcell(side, 1,
                                     {"--solver", "symmetric", "--max-side", std::to_string(side), "--threads",
                                      std::to_string(cores)});
    const long n = 4L * side * side + 6L * side + 2;
    const double peak = mb(t.r.max_rss_kb);
    std::printf("   %6d %9ld %14lld %14.1f %12.1f %10.2f %14.1f%s\n", side, n, static_cast<long long>(f.entries),
                16.0 * static_cast<double>(f.values) / 1048576.0, f.analysis_bytes / 1048576.0, t.seconds, peak,
                side == 1000 ? (peak <= 16384.0 ? "   (goal within 16 GB: met)" : "   (goal within 16 GB: not met)") : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int cores = cell::cores_available();
  if (argc > 1 && std::string(argv[1]) == "--symmetric") {
    std::vector<int> sides;
    for (int a = 2; a < argc; ++a) sides.push_back(std::atoi(argv[a]));
    if (sides.empty()) sides = {1000};
    return symmetric_runs(sides, cores);
  }
  std::printf("1. compcell, 75 x 75 elements, 20 frequencies (%d cores available)\n", cores);
  const timed_run one = run_compcell(75, 20, {"--threads", "1"});
  const timed_run all = run_compcell(75, 20, {"--threads", std::to_string(cores)});
  const double ratio = one.seconds / all.seconds;
  std::printf("   1 thread:   %.3f s wall, peak resident %.1f MB\n", one.seconds, mb(one.r.max_rss_kb));
  std::printf("   %d threads: %.3f s wall, peak resident %.1f MB\n", cores, all.seconds, mb(all.r.max_rss_kb));
  std::printf("   speed-up %.2f (all threads in %.3f of the one-thread time; goal at most 0.125 on 16 cores: %s)\n\n",
              ratio, 1.0 / ratio, 1.0 / ratio <= 0.125 ? "met" : "not met");

  std::vector<int> sides = {75, 150, 300, 400};
  if (argc > 1) {
    sides.clear();
    for (int a = 1; a < argc; ++a) sides.push_back(std::atoi(argv[a]));
  }
  std::printf("2. compcell --max-side N --threads 1, one frequency\n");
  std::printf("   %6s %9s %10s %14s\n", "N", "unknowns", "wall (s)", "peak RSS (MB)");
  for (const int side : sides) {
    const timed_run t = run_compcell(side, 1, {"--max-side", std::to_string(side), "--threads", "1"});
    const long n = 4L * side * side + 6L * side + 2;
    std::printf("   %6d %9ld %10.2f %14.1f%s\n", side, n, t.seconds, mb(t.r.max_rss_kb),
                side == 300 ? (mb(t.r.max_rss_kb) < 2560.0 ? "   (goal below 2.5 GB: met)" : "   (goal below 2.5 GB: not met)")
                            : "");
  }
  return 0;
}
