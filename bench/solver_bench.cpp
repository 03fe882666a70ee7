// The sparse solver on the 75 x 75 two-material system of both tests: times of
// the ordering (zodrv), the symbolic phase (zndrv path 5) and the numeric
// factorisation with solve (zndrv path 2 after 5), the factor sizes, the spare
// workspace and the peak resident memory. When UMFPACK is available it factors
// and solves the same matrix as a measured baseline (one BLAS thread), and the
// ratio of the times and both residuals are printed. Then Google Benchmark
// runs the three phases.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/common/capacities.hpp"
#include "core/fem/tests/insertion_assembly.hpp"
#include "core/sparse/workspace.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"

#if defined(CELL_HAVE_UMFPACK)
#include <umfpack.h>
#endif

namespace {

using cell::cplx;
using cell::test_kind;

constexpr int side = 75;
constexpr double omega = 6.283185307179586 * 100.0;
constexpr int repeats = 7;

bool layered(int, int j) { return j % 4 < 2; }

// One assembled system with the solver's arrays, as a program holds them.
struct solver_case {
  explicit solver_case(test_kind kind) {
    cell::testing::two_material_mesh(mesh, side, side, layered);
    cell::testing::sist_global(mesh, omega, 0.2 / side, kind);
  }
  cell::testing::assembly_arrays mesh;
  std::vector<int32_t> c = std::vector<int32_t>(cell::max_neq), ic = std::vector<int32_t>(cell::max_neq);
  std::vector<cplx> z = std::vector<cplx>(cell::max_neq);
  int32_t n() const { return mesh.n(); }

  int32_t order(cell::workspace& wsp) {
    int32_t flag = 0;
    cell::zodrv(n(), mesh.ia, mesh.ja, mesh.avec, c, ic, cell::max_nsp, wsp.isp().first(cell::max_nsp), 1, flag);
    return flag;
  }
  int32_t factor(cell::workspace& wsp, int32_t path, int32_t& esp) {
    int32_t flag = 0;
    cell::zndrv(n(), c, c, ic, mesh.ia, mesh.ja, mesh.avec, mesh.ind_g, z, cell::max_nsp, wsp, esp, path, flag);
    return flag;
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ||A z - b|| / ||b|| for the row-compressed matrix and a solution.
double relative_residual(const cell::testing::assembly_arrays& m, const std::vector<cplx>& z) {
  double rr = 0.0, bb = 0.0;
  for (int32_t i = 0; i < m.n(); ++i) {
    cplx r = m.ind_g[i];
    for (int32_t j = m.ia[i] - 1; j < m.ia[i + 1] - 1; ++j) r = r - m.avec[j] * z[m.ja[j] - 1];
    rr += r.re * r.re + r.im * r.im;
    bb += m.ind_g[i].re * m.ind_g[i].re + m.ind_g[i].im * m.ind_g[i].im;
  }
  return std::sqrt(rr / bb);
}

long peak_resident_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

#if defined(CELL_HAVE_UMFPACK)
// Our rows are the columns of A^T: UMFPACK factors A^T and solves with its
// array transpose, A z = b. Returns the time of symbolic + numeric + solve.
double umfpack_solve(const cell::testing::assembly_arrays& m, std::vector<cplx>& z) {
  const int n = m.n(), nnz = m.nnz();
  std::vector<int> ap(m.ia.begin(), m.ia.begin() + n + 1), ai(m.ja.begin(), m.ja.begin() + nnz);
  for (int& p : ap) --p;
  for (int& i : ai) --i;
  const double* ax = reinterpret_cast<const double*>(m.avec.data());
  const double* bx = reinterpret_cast<const double*>(m.ind_g.data());
  double* xx = reinterpret_cast<double*>(z.data());
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  umfpack_zi_defaults(control);
  const auto t0 = std::chrono::steady_clock::now();
  void* symbolic = nullptr;
  void* numeric = nullptr;
  int status = umfpack_zi_symbolic(n, n, ap.data(), ai.data(), ax, nullptr, &symbolic, control, info);
  if (status == UMFPACK_OK)
    status = umfpack_zi_numeric(ap.data(), ai.data(), ax, nullptr, symbolic, &numeric, control, info);
  if (status == UMFPACK_OK)
    status = umfpack_zi_solve(UMFPACK_Aat, ap.data(), ai.data(), ax, nullptr, xx, nullptr, bx, nullptr, numeric,
                              control, info);
  const double t = seconds_since(t0);
  umfpack_zi_free_symbolic(&symbolic);
  umfpack_zi_free_numeric(&numeric);
  if (status != UMFPACK_OK) std::printf("UMFPACK status %d\n", status);
  return t;
}
#endif

// Each phase best of `repeats`; our whole solve and UMFPACK's are timed in
// alternation, so that a change of load on the machine hits both alike.
void print_figures(const char* name, test_kind kind, cell::workspace& wsp, bool first_case) {
  solver_case s(kind);
  int32_t esp = 0, flag = 0;
  double t_order = 1e300, t_symbolic = 1e300, t_numeric = 1e300, t_program = 1e300, t_umf = 1e300;
  std::vector<cplx> zu(cell::max_neq);
  long our_peak_kb = 0;  // before UMFPACK first runs
  for (int k = 0; k < repeats; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    flag |= s.order(wsp);
    t_order = std::min(t_order, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    flag |= s.factor(wsp, 5, esp);
    t_symbolic = std::min(t_symbolic, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    flag |= s.factor(wsp, 2, esp);
    t_numeric = std::min(t_numeric, seconds_since(t0));
    // The programs' call: order, then path 1.
    t0 = std::chrono::steady_clock::now();
    flag |= s.order(wsp);
    flag |= s.factor(wsp, 1, esp);
    t_program = std::min(t_program, seconds_since(t0));
    if (k == 0) our_peak_kb = peak_resident_kb();
#if defined(CELL_HAVE_UMFPACK)
    t_umf = std::min(t_umf, umfpack_solve(s.mesh, zu));
#endif
  }
  const auto rows = wsp.ints(1, 2 * static_cast<std::size_t>(s.n()) + 2);
  const int32_t lsize = rows[s.n()] - 1, usize = rows[2 * s.n() + 1] - 1;
  std::printf("%s %dx%d: n = %d, nnz = %d, flag = %d (best of %d)\n", name, side, side, s.n(), s.mesh.nnz(), flag,
              repeats);
  std::printf("  zodrv (ordering)                 %8.4f s\n", t_order);
  std::printf("  zndrv path 5 (symbolic)          %8.4f s\n", t_symbolic);
  std::printf("  zndrv path 2 (numeric + solve)   %8.4f s\n", t_numeric);
  std::printf("  zodrv + zndrv path 1             %8.4f s\n", t_program);
  std::printf("  lsize = %d, usize = %d, esp = %d\n", lsize, usize, esp);
  std::printf("  residual ||Az - b|| / ||b||      %.3e\n", relative_residual(s.mesh, s.z));
  if (first_case) std::printf("  peak resident memory, before UMFPACK ever ran   %ld MB\n", our_peak_kb / 1024);
#if defined(CELL_HAVE_UMFPACK)
  std::printf("  UMFPACK symbolic+numeric+solve   %8.4f s, residual %.3e\n", t_umf, relative_residual(s.mesh, zu));
  std::printf("  ratio ours (zodrv + path 1) / UMFPACK  %.3f\n", t_program / t_umf);
#else
  (void)t_umf;
  std::printf("  (UMFPACK not found at configure time: no baseline)\n");
#endif
}

struct bench_state {
  cell::workspace wsp{cell::max_nsp};
  solver_case shear{test_kind::shear};
};

bench_state& state_once() {
  static bench_state s;
  return s;
}

void BM_zodrv(benchmark::State& st) {
  auto& s = state_once();
  for (auto _ : st) benchmark::DoNotOptimize(s.shear.order(s.wsp));
}

void BM_zndrv_symbolic(benchmark::State& st) {
  auto& s = state_once();
  s.shear.order(s.wsp);
  int32_t esp = 0;
  for (auto _ : st) benchmark::DoNotOptimize(s.shear.factor(s.wsp, 5, esp));
}

void BM_zndrv_numeric(benchmark::State& st) {
  auto& s = state_once();
  int32_t esp = 0;
  s.shear.order(s.wsp);
  s.shear.factor(s.wsp, 5, esp);
  for (auto _ : st) benchmark::DoNotOptimize(s.shear.factor(s.wsp, 2, esp));
}

BENCHMARK(BM_zodrv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zndrv_symbolic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zndrv_numeric)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
#if defined(CELL_HAVE_UMFPACK)
  // The BLAS reads its thread count when it is loaded: restart with one thread.
  if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) {
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    execv("/proc/self/exe", argv);
  }
#endif
  {
    cell::workspace wsp(cell::max_nsp);
    print_figures("shear", test_kind::shear, wsp, true);
    print_figures("compressional", test_kind::compressional, wsp, false);
  }
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
