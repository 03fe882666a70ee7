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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/common/machine.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  const int cores = cell::cores_available();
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
