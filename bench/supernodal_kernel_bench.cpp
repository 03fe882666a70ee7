// The update kernel of the supernodal factorisation alone, on blocks of the
// shapes the factorisation meets (rows x terms x columns): the update formed
// into a block and then subtracted from its destination, as a kernel set
// without the fused kernel runs it, against the fused kernel, with the
// destination's rows straight and at positions with gaps; best of many
// repeats, in complex multiply-adds per second, with whether both left the
// destination with the same bits. The widest kernels this processor runs.
// With --factor=N, the whole factorisation of the supernodal benchmark's
// N x N system on one thread instead, the fused kernel and the formed update
// alternated in one process (so that the machine's load hits both alike),
// best and median of the repeats, and whether both factors have the same
// bits.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_case.hpp"
#include "core/fem/tests/sized_assembly.hpp"
#include "core/sparse/nested_dissection.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"
#include "core/sparse/symmetric_reduction.hpp"
#include "core/sparse/symmetric_solver.hpp"

namespace {

using cell::cplx;
using cell::bench::seconds_since;

struct shape {
  int64_t nt, nc, nq;
};

std::vector<cplx> filled(std::size_t n, uint32_t seed) {
  std::vector<cplx> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (cplx& e : v) {
    x = x * 1664525u + 1013904223u;
    e.re = static_cast<double>(x >> 8) / 16777216.0 - 0.5;
    x = x * 1664525u + 1013904223u;
    e.im = static_cast<double>(x >> 8) / 16777216.0 - 0.5;
  }
  return v;
}

// The form-then-subtract pass of a kernel set without the fused kernel.
void form_and_subtract(const cell::supernodal_kernels& k, const cplx* L, int64_t ld, const shape& s, const cplx* W,
                       const double* S, cplx* tmp, cplx* pack, const cell::update_target& target) {
  k.form_update(L, ld, s.nt, s.nc, W, S, s.nq, tmp, pack);
  for (int64_t q = 0; q < s.nq; ++q) {
    cplx* dst = target.B + target.at[q] * target.ldb;
    const cplx* src = tmp + q * s.nt;
    for (int64_t t = q; t < s.nt; ++t) dst[target.at[t]] = dst[target.at[t]] - src[t];
  }
}

void measure(const cell::supernodal_kernels& k, const shape& s, bool straight) {
  const int64_t ld = s.nt + 5;
  const std::vector<cplx> L = filled(static_cast<std::size_t>(ld * s.nc), 1);
  const std::vector<cplx> W = filled(static_cast<std::size_t>(s.nc * s.nq), 2);
  std::vector<double> S(W.size());
  for (std::size_t i = 0; i < W.size(); ++i) S[i] = W[i].re + W[i].im;
  std::vector<int32_t> at(static_cast<std::size_t>(s.nt));
  for (int64_t t = 0; t < s.nt; ++t) at[static_cast<std::size_t>(t)] = static_cast<int32_t>(straight ? t : t + t / 3);
  const int64_t ldb = at.back() + 1;
  const std::vector<cplx> start = filled(static_cast<std::size_t>(ldb * ldb), 3);
  std::vector<cplx> b1 = start, b2 = start, tmp(static_cast<std::size_t>(s.nt * s.nq));
  std::vector<cplx> pack(static_cast<std::size_t>(cell::update_pack_entries));
  const double work = static_cast<double>(s.nc) * static_cast<double>(s.nq) *
                      (static_cast<double>(s.nt) - 0.5 * static_cast<double>(s.nq - 1));
  const int reps = static_cast<int>(std::clamp(4.0e8 / work, 3.0, 20000.0));
  double best_formed = 1e300, best_fused = 1e300;
  for (int round = 0; round < 5; ++round) {
    // Both from the same start each round, so that the entries stay bounded
    // and the bits can be compared at the end.
    b1 = start;
    b2 = start;
    const cell::update_target t1{b1.data(), ldb, at.data(), straight}, t2{b2.data(), ldb, at.data(), straight};
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) form_and_subtract(k, L.data(), ld, s, W.data(), S.data(), tmp.data(), pack.data(), t1);
    best_formed = std::min(best_formed, seconds_since(t0) / reps);
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) k.subtract_update(L.data(), ld, s.nt, s.nc, W.data(), S.data(), s.nq, tmp.data(), pack.data(), t2);
    best_fused = std::min(best_fused, seconds_since(t0) / reps);
  }
  const bool same = std::memcmp(b1.data(), b2.data(), b1.size() * sizeof(cplx)) == 0;
  std::printf("  %4lld x %4lld x %4lld %-8s  formed + subtracted %8.2f us (%.2f G/s)   fused %8.2f us (%.2f G/s)  "
              "%5.1f%% less; %s\n",
              static_cast<long long>(s.nt), static_cast<long long>(s.nc), static_cast<long long>(s.nq),
              straight ? "straight" : "indirect", best_formed * 1e6, work / best_formed * 1e-9, best_fused * 1e6,
              work / best_fused * 1e-9, 100.0 * (1.0 - best_fused / best_formed), same ? "same bits" : "BITS DIFFER");
}

int factor_alternated(int32_t side, int reps) {
  const cell::testing::sized_system s = cell::testing::assemble_sized(
      side, side, cell::bench::omega, 0.2 / side, cell::test_kind::compressional, cell::bench::layered);
  cell::symmetric_solver solver;
  if (!solver.analyse(s.n(), s.ia, s.ja, s.a, cell::symmetric_order::nested_dissection).ok()) {
    std::printf("no analysis (built without METIS?)\n");
    return 1;
  }
  const cell::supernodal_kernels fused = cell::widest_supernodal_kernels();
  cell::supernodal_kernels formed = fused;
  formed.subtract_update = nullptr;
  struct variant {
    const char* name;
    const cell::supernodal_kernels* kernels;
    std::vector<double> times;
    std::vector<cplx> values;
  };
  variant variants[] = {{"formed + subtracted", &formed, {}, {}}, {"fused", &fused, {}, {}}};
  for (int r = 0; r < reps; ++r)
    for (variant& v : variants) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!solver.factor(s.a, 1, v.kernels).ok()) return 1;
      v.times.push_back(seconds_since(t0));
      if (r == 0) v.values.assign(solver.factor_values().begin(), solver.factor_values().end());
    }
  std::printf("compressional %dx%d, one thread, %d factorisations each, alternated:\n", side, side, reps);
  for (variant& v : variants) {
    std::sort(v.times.begin(), v.times.end());
    std::printf("  %-20s best %.4f s, median %.4f s\n", v.name, v.times.front(), v.times[v.times.size() / 2]);
  }
  const bool same = variants[0].values.size() == variants[1].values.size() &&
                    std::memcmp(variants[0].values.data(), variants[1].values.data(),
                                variants[0].values.size() * sizeof(cplx)) == 0;
  std::printf("  %s\n", same ? "the factors have the same bits" : "THE FACTORS' BITS DIFFER");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const cell::supernodal_kernels k = cell::widest_supernodal_kernels();
  if (k.subtract_update == nullptr) {
    std::printf("the widest kernel set here has no fused update kernel\n");
    return 0;
  }
  for (int a = 1; a < argc; ++a)
    if (std::strncmp(argv[a], "--factor=", 9) == 0) return factor_alternated(std::atoi(argv[a] + 9), 15);
  const shape shapes[] = {{12, 6, 6},    {30, 12, 10},   {60, 24, 24},   {120, 48, 40},
                          {250, 100, 80}, {400, 128, 128}, {700, 300, 200}, {1300, 600, 600}};
  for (const shape& s : shapes)
    for (const bool straight : {true, false}) measure(k, s, straight);
  return 0;
}
