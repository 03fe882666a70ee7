// Cost of anisocell's three tests per frequency against one compcell
// frequency, both programs run as built on the largest mesh (75 x 75
// elements, brine and gas layers, one symmetric period), measured in the same
// run, each on one thread (the sweep would otherwise spread the frequencies
// over the cores). Each program runs with 1 and with 5 frequencies (the least wall time
// of three runs each): the difference over 4 is the cost of one more
// frequency, free of the set-up (fields, map files, anisocell's one ordering
// and symbolic phase). anisocell --boundary periodic, whose three mean
// strains share one matrix (one factorisation and three solves per
// frequency), is set beside the three traction tests (three factorisations).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

constexpr int side = 75;

int layer_of(int, int j) { return (j <= 19 || j > 56) ? 1 : 2; }  // 19 + 37 + 19 rows

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double run_once(const char* exe, int nfreq, int expected_code, const char* boundary) {
  scratch_dir dir("bench_aniso");
  deck_header h;
  h.fmin = 1.0, h.fmax = 1e4, h.nfreq = nfreq, h.lado = 0.2, h.nx = h.ny = side, h.nmat = 2;
  fluid_material brine, gas;
  brine.nl = gas.nl = 37;
  gas.kf = 2e7, gas.rof = 100, gas.eta = 2e-5;
  dir.write("matnum", map_text(side, side, layer_of));
  const std::string deck = deck_text(h, {brine, gas});
  const double t0 = now();
  std::vector<std::string> args = {"--threads", "1"};
  if (boundary != nullptr) args.insert(args.end(), {"--boundary", boundary});
  const program_result r = run_program_in(exe, dir.path(), deck, args);
  const double t1 = now();
  if (r.exit_code != expected_code) std::printf("%s exited with %d\n", exe, r.exit_code);
  return t1 - t0;
}

// The machine is shared: the least of three runs.
double run_seconds(const char* exe, int nfreq, int expected_code, const char* boundary = nullptr) {
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    const double t = run_once(exe, nfreq, expected_code, boundary);
    if (t < best) best = t;
  }
  return best;
}

}  // namespace

int main() {
  std::printf("75 x 75 elements, 22952 unknowns, wall seconds\n");
  const double c1 = run_seconds(COMPCELL_PATH, 1, 33), c5 = run_seconds(COMPCELL_PATH, 5, 33);
  const double a1 = run_seconds(ANISOCELL_PATH, 1, 13), a5 = run_seconds(ANISOCELL_PATH, 5, 13);
  const double c = (c5 - c1) / 4, a = (a5 - a1) / 4;
  std::printf("compcell:  1 frequency %.3f s, 5 frequencies %.3f s, one more frequency %.3f s\n", c1, c5, c);
  std::printf("anisocell: 1 frequency %.3f s, 5 frequencies %.3f s, one more frequency (three tests) %.3f s\n", a1,
              a5, a);
  std::printf("anisocell frequency / compcell frequency: %.2f (first frequency, set-up included: %.2f)\n", a / c,
              a1 / c1);
  const double p1 = run_seconds(ANISOCELL_PATH, 1, 13, "periodic"), p5 = run_seconds(ANISOCELL_PATH, 5, 13, "periodic");
  const double p = (p5 - p1) / 4;
  std::printf("anisocell --boundary periodic: 1 frequency %.3f s, 5 frequencies %.3f s, one more frequency %.3f s\n",
              p1, p5, p);
  std::printf("periodic frequency / traction frequency: %.2f (compcell frequency: %.2f)\n", p / a, p / c);
  return 0;
}
