// The sparse solver on the 75 x 75 two-material system of both tests: times of
// the ordering (zodrv), the symbolic phase (zndrv path 5) and the numeric
// factorisation with solve (zndrv path 2 after 5), the factor sizes, the spare
// workspace and the peak resident memory. When UMFPACK is available it factors
// and solves the same matrix as a measured baseline (one BLAS thread), and the
// ratio of the times and both residuals are printed. Then the comparison of
// the numeric factorisation with solve on the compressional system of 75 x 75,
// 150 x 150 and 300 x 300 meshes (or the sizes given as arguments): ours at
// one thread and at all threads, UMFPACK and, when installed, MUMPS
// (unsymmetric, and symmetric LDL^T on the matrix with the fixed unknowns'
// columns zeroed off the diagonal), both MUMPS runs in a METIS nested-dissection
// order, with the ratios; each baseline with one BLAS thread. Last, Google
// Benchmark runs the three phases.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/common/capacities.hpp"
#include "core/fem/tests/insertion_assembly.hpp"
#include "core/fem/tests/sized_assembly.hpp"
#include "core/sparse/supernodal_update_kernels.hpp"
#include "core/sparse/symmetric_solver.hpp"
#include "core/sparse/workspace.hpp"
#include "core/sparse/znnf_kernels.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"
#include "bench/bench_case.hpp"

#if defined(CELL_HAVE_UMFPACK)
#include <umfpack.h>
#endif
#if defined(CELL_HAVE_MUMPS)
#include <metis.h>
#include <zmumps_c.h>
#endif

namespace {

using cell::bench::layered;
using cell::bench::omega;
using cell::bench::seconds_since;

using cell::cplx;
using cell::test_kind;

constexpr int side = 75;
constexpr int repeats = 7;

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

// CPU time the host took from this machine's processors so far (the steal
// column of /proc/stat's cpu line, summed over processors), in seconds; -1
// where it cannot be read. On a shared virtual machine the times below mean
// little while this grows.
double stolen_seconds() {
  std::FILE* in = std::fopen("/proc/stat", "r");
  if (in == nullptr) return -1.0;
  unsigned long long v[8] = {};
  const int got = std::fscanf(in, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                              &v[5], &v[6], &v[7]);
  std::fclose(in);
  const long ticks = sysconf(_SC_CLK_TCK);
  return got == 8 && ticks > 0 ? static_cast<double>(v[7]) / static_cast<double>(ticks) : -1.0;
}


// ||A z - b|| / ||b|| for the n rows of a row-compressed matrix (1-based ia,
// ja) and a solution.
double relative_residual(int32_t n, const int32_t* ia, const int32_t* ja, const cplx* a, const cplx* b,
                         const std::vector<cplx>& z) {
  double rr = 0.0, bb = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    cplx r = b[i];
    for (int32_t j = ia[i] - 1; j < ia[i + 1] - 1; ++j) r = r - a[j] * z[ja[j] - 1];
    rr += r.re * r.re + r.im * r.im;
    bb += b[i].re * b[i].re + b[i].im * b[i].im;
  }
  return std::sqrt(rr / bb);
}
double relative_residual(const cell::testing::assembly_arrays& m, const std::vector<cplx>& z) {
  return relative_residual(m.n(), m.ia.data(), m.ja.data(), m.avec.data(), m.ind_g.data(), z);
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

// --- The comparison on meshes of any size -------------------------------------

// A sized system with its minimum-degree order (the programs' ordering).
struct compared_system {
  cell::testing::sized_system s;
  std::vector<int32_t> perm, iperm;
  double t_order = 0.0;
};

compared_system compressional_system(int32_t side_elems) {
  compared_system c;
  c.s = cell::testing::assemble_sized(side_elems, side_elems, omega, 0.2 / side_elems, test_kind::compressional,
                                      layered);
  const int32_t n = c.s.n();
  c.perm.resize(static_cast<std::size_t>(n));
  c.iperm.resize(static_cast<std::size_t>(n));
  std::vector<int32_t> ia = c.s.ia, ja = c.s.ja;
  std::vector<cplx> a = c.s.a;
  const int32_t nsp = 40 * n + 4 * c.s.nnz() + 100;
  std::vector<int32_t> isp(static_cast<std::size_t>(nsp));
  int32_t flag = 0;
  const auto t0 = std::chrono::steady_clock::now();
  cell::zodrv(n, ia, ja, a, c.perm, c.iperm, nsp, isp, 1, flag);
  c.t_order = seconds_since(t0);
  if (flag != 0) std::printf("zodrv flag %d\n", flag);
  return c;
}

double relative_residual(const cell::testing::sized_system& m, const std::vector<cplx>& z) {
  return relative_residual(m.n(), m.ia.data(), m.ja.data(), m.a.data(), m.rhs.data(), z);
}

struct timing {
  double analysis = 0.0;  // ordering and symbolic phases, once per run
  double factor_solve = 1e300;
  double residual = 0.0;
  bool ran = false;
  double factor_entries = 0.0;  // complex entries of the factors (where the solver says)
  double fill_entries = 0.0;    // of those, the ones the fill needs (ours symmetric: the rest are explicit zeros)
  double work = 0.0;            // complex multiply-adds the fill needs (ours symmetric)
  double block_work = 0.0;      // those its dense blocks do, explicit zeros included
};

// Ours: symbolic phase (path 5), then numeric factorisation with solve
// (path 2), best of `reps`. work: complex multiply-subtracts of the updates.
timing ours(const compared_system& c, int32_t threads, int reps, double& work,
            std::optional<cell::kernel_width> width) {
  const int32_t n = c.s.n();
  const int32_t nsp = static_cast<int32_t>(std::min<int64_t>(int64_t{500} * n, 530000000));
  cell::workspace wsp(nsp);
  std::vector<cplx> z(static_cast<std::size_t>(n));
  int32_t esp = 0, flag = 0;
  timing t;
  auto t0 = std::chrono::steady_clock::now();
  cell::zndrv(n, c.perm, c.perm, c.iperm, c.s.ia, c.s.ja, c.s.a, c.s.rhs, z, nsp, wsp, esp, 5, flag);
  t.analysis = c.t_order + seconds_since(t0);
  for (int k = 0; k < reps && flag == 0; ++k) {
    t0 = std::chrono::steady_clock::now();
    cell::zndrv(n, c.perm, c.perm, c.iperm, c.s.ia, c.s.ja, c.s.a, c.s.rhs, z, nsp, wsp, esp, 2, flag,
                {threads, width});
    t.factor_solve = std::min(t.factor_solve, seconds_since(t0));
  }
  if (flag != 0) {
    std::printf("  ours: flag %d\n", flag);
    return t;
  }
  const auto rows = wsp.ints(1, 2 * static_cast<std::size_t>(n) + 2);
  const auto lrow = rows.subspan(0, static_cast<std::size_t>(n) + 1);
  const auto urow = rows.subspan(static_cast<std::size_t>(n) + 1);
  const auto lcol = wsp.ints(2 * static_cast<std::size_t>(n) + 3, static_cast<std::size_t>(lrow[n] - 1));
  work = 0.0;
  for (int32_t j = 0; j < lrow[n] - 1; ++j) work += urow[lcol[j]] - urow[lcol[j] - 1];
  t.residual = relative_residual(c.s, z);
  t.ran = true;
  return t;
}

// The complex-symmetric solver: its analysis (reduction, METIS, supernodes)
// once, then each step() one factorisation and solve on the given threads
// (at most the solver's own), the best time kept for each thread count.
class symmetric_runner {
 public:
  symmetric_runner(const compared_system& c, int32_t threads, std::optional<cell::kernel_width> width)
      : m_(c.s), z_(static_cast<std::size_t>(c.s.n())) {
    const auto t0 = std::chrono::steady_clock::now();
    auto analysis = std::make_shared<cell::symmetric_analysis>();
    const cell::ldlt_status st =
        cell::analyse_symmetric(m_.n(), m_.ia, m_.ja, m_.a, cell::symmetric_order::nested_dissection, *analysis);
    analysis_seconds_ = seconds_since(t0);
    if (!st.ok()) {
      std::printf("  symmetric analysis: status %d\n", static_cast<int>(st.code));
      return;
    }
    analysis_ = analysis;
    solver_ = std::make_unique<cell::symmetric_solver>(analysis, threads);
    kernels_ = width ? cell::supernodal_kernels_of(*width) : cell::widest_supernodal_kernels();
  }
  // One factorisation and solve on `threads` threads; false when it failed.
  bool step(int32_t threads) {
    if (!solver_ || failed_) return false;
    const auto t0 = std::chrono::steady_clock::now();
    cell::ldlt_status f = solver_->factor(m_.a, threads, &kernels_);
    if (f.ok()) f = solver_->solve(m_.rhs, z_, 1, threads);
    if (!f.ok()) {
      std::printf("  symmetric factor: status %d\n", static_cast<int>(f.code));
      failed_ = true;
      return false;
    }
    const double seconds = seconds_since(t0);
    // Every repeat at a thread count gives the same bits: its residual once.
    if (const auto [it, first] = best_.try_emplace(threads, seconds); first)
      residual_[threads] = relative_residual(m_, z_);
    else
      it->second = std::min(it->second, seconds);
    return true;
  }
  timing result(int32_t threads) const {
    timing t;
    t.analysis = analysis_seconds_;
    const auto b = best_.find(threads);
    if (!analysis_ || failed_ || b == best_.end()) return t;
    t.factor_solve = b->second;
    t.factor_entries = static_cast<double>(analysis_->structure.factor_entries);
    t.fill_entries = static_cast<double>(analysis_->structure.fill_entries);
    t.work = analysis_->structure.multiply_adds;
    t.block_work = analysis_->structure.block_multiply_adds;
    t.residual = residual_.at(threads);
    t.ran = true;
    return t;
  }

 private:
  const cell::testing::sized_system& m_;
  std::vector<cplx> z_;
  double analysis_seconds_ = 0.0;
  std::shared_ptr<const cell::symmetric_analysis> analysis_;
  std::unique_ptr<cell::symmetric_solver> solver_;
  cell::supernodal_kernels kernels_;
  std::map<int32_t, double> best_, residual_;
  bool failed_ = false;
};

#if defined(CELL_HAVE_UMFPACK)
// UMFPACK factors A^T (our rows are its columns) and solves with its transpose.
timing umfpack(const compared_system& c, int reps) {
  const auto& m = c.s;
  const int n = m.n();
  std::vector<int> ap(m.ia.begin(), m.ia.end()), ai(m.ja.begin(), m.ja.end());
  for (int& p : ap) --p;
  for (int& i : ai) --i;
  const double* ax = reinterpret_cast<const double*>(m.a.data());
  const double* bx = reinterpret_cast<const double*>(m.rhs.data());
  std::vector<cplx> z(static_cast<std::size_t>(n));
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  umfpack_zi_defaults(control);
  timing t;
  void* symbolic = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  int status = umfpack_zi_symbolic(n, n, ap.data(), ai.data(), ax, nullptr, &symbolic, control, info);
  t.analysis = seconds_since(t0);
  for (int k = 0; k < reps && status == UMFPACK_OK; ++k) {
    void* numeric = nullptr;
    t0 = std::chrono::steady_clock::now();
    status = umfpack_zi_numeric(ap.data(), ai.data(), ax, nullptr, symbolic, &numeric, control, info);
    if (status == UMFPACK_OK)
      status = umfpack_zi_solve(UMFPACK_Aat, ap.data(), ai.data(), ax, nullptr, reinterpret_cast<double*>(z.data()),
                                nullptr, bx, nullptr, numeric, control, info);
    t.factor_solve = std::min(t.factor_solve, seconds_since(t0));
    umfpack_zi_free_numeric(&numeric);
  }
  umfpack_zi_free_symbolic(&symbolic);
  if (status != UMFPACK_OK) {
    std::printf("  UMFPACK status %d\n", status);
    return t;
  }
  t.residual = relative_residual(m, z);
  t.ran = true;
  return t;
}
#endif

#if defined(CELL_HAVE_MUMPS)
// METIS nested dissection of the structure of A + A^T (no diagonal):
// position[i] is the pivot position (1-based) of unknown i + 1.
std::vector<int> metis_positions(const cell::testing::sized_system& m, double& seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  const int n = m.n();
  std::vector<idx_t> xadj(1, 0), adjncy;
  for (int i = 0; i < n; ++i) {
    for (int j = m.ia[i] - 1; j < m.ia[i + 1] - 1; ++j)
      if (m.ja[j] - 1 != i) adjncy.push_back(m.ja[j] - 1);  // the assembled structure is symmetric
    xadj.push_back(static_cast<idx_t>(adjncy.size()));
  }
  idx_t nv = n;
  std::vector<idx_t> perm(static_cast<std::size_t>(n)), iperm(static_cast<std::size_t>(n));
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  const int status = METIS_NodeND(&nv, xadj.data(), adjncy.data(), nullptr, options, perm.data(), iperm.data());
  if (status != METIS_OK) std::printf("  METIS status %d\n", status);
  std::vector<int> position(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) position[i] = static_cast<int>(iperm[i]) + 1;
  seconds = seconds_since(t0);
  return position;
}

// The fixed unknowns: rows whose off-diagonal values are all exactly zero.
std::vector<bool> fixed_unknowns(const cell::testing::sized_system& m) {
  std::vector<bool> fixed(static_cast<std::size_t>(m.n()), true);
  for (int i = 0; i < m.n(); ++i)
    for (int j = m.ia[i] - 1; j < m.ia[i + 1] - 1; ++j)
      if (m.ja[j] - 1 != i && !(m.a[j] == cplx{})) fixed[i] = false;
  return fixed;
}

// MUMPS in the given order: analysis (job 1) once, then each step() its
// factorisation and solve (jobs 2 and 3), the best time kept. Symmetric: the
// lower triangle of the matrix with the fixed unknowns' columns zeroed off
// the diagonal (their values are zero, so the solution is the same).
class mumps_runner {
 public:
  mumps_runner(const compared_system& c, std::vector<int> position, double t_metis, bool symmetric)
      : m_(c.s), position_(std::move(position)), x_(static_cast<std::size_t>(c.s.n())) {
    const int n = m_.n();
    const std::vector<bool> fixed = symmetric ? fixed_unknowns(m_) : std::vector<bool>(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      for (int j = m_.ia[i] - 1; j < m_.ia[i + 1] - 1; ++j) {
        const int col = m_.ja[j] - 1;
        if (symmetric && (col > i || (col != i && fixed[col]))) continue;
        irn_.push_back(i + 1);
        jcn_.push_back(col + 1);
        a_.push_back({m_.a[j].re, m_.a[j].im});
      }
    id_.comm_fortran = -987654;  // the sequential library's stand-in communicator
    id_.par = 1;
    id_.sym = symmetric ? 2 : 0;
    id_.job = -1;
    zmumps_c(&id_);
    id_.icntl[0] = id_.icntl[1] = id_.icntl[2] = -1;  // silent
    id_.icntl[3] = 0;
    id_.icntl[6] = 1;  // the user's order in perm_in
    id_.n = n;
    id_.nnz = static_cast<MUMPS_INT8>(a_.size());
    id_.irn = irn_.data();
    id_.jcn = jcn_.data();
    id_.a = a_.data();
    id_.perm_in = position_.data();
    const auto t0 = std::chrono::steady_clock::now();
    id_.job = 1;
    zmumps_c(&id_);
    analysis_seconds_ = t_metis + seconds_since(t0);
  }
  mumps_runner(const mumps_runner&) = delete;
  mumps_runner& operator=(const mumps_runner&) = delete;
  ~mumps_runner() {
    id_.job = -2;
    zmumps_c(&id_);
  }
  bool step() {
    if (id_.infog[0] != 0) return false;
    for (int i = 0; i < m_.n(); ++i) x_[i] = {m_.rhs[i].re, m_.rhs[i].im};
    id_.rhs = x_.data();
    const auto t0 = std::chrono::steady_clock::now();
    id_.job = 2;
    zmumps_c(&id_);
    if (id_.infog[0] == 0) {
      id_.job = 3;
      zmumps_c(&id_);
    }
    best_ = std::min(best_, seconds_since(t0));
    return id_.infog[0] == 0;
  }
  timing result() const {
    timing t;
    t.analysis = analysis_seconds_;
    // INFOG(29): entries in the factors, negative in millions.
    t.factor_entries = id_.infog[28] < 0 ? -1e6 * id_.infog[28] : static_cast<double>(id_.infog[28]);
    if (id_.infog[0] != 0) {
      std::printf("  MUMPS INFOG(1) = %d\n", id_.infog[0]);
      return t;
    }
    if (best_ == 1e300) return t;
    t.factor_solve = best_;
    std::vector<cplx> z(static_cast<std::size_t>(m_.n()));
    for (int i = 0; i < m_.n(); ++i) z[i] = {x_[i].r, x_[i].i};
    t.residual = relative_residual(m_, z);
    t.ran = true;
    return t;
  }

 private:
  const cell::testing::sized_system& m_;
  std::vector<int> position_, irn_, jcn_;
  std::vector<mumps_double_complex> a_, x_;
  ZMUMPS_STRUC_C id_{};
  double analysis_seconds_ = 0.0, best_ = 1e300;
};

// MUMPS's best of reps on its own.
timing mumps(const compared_system& c, std::vector<int> position, double t_metis, bool symmetric, int reps) {
  mumps_runner r(c, std::move(position), t_metis, symmetric);
  for (int k = 0; k < reps && r.step(); ++k) {
  }
  return r.result();
}
#endif

void print_row(const char* name, const timing& t, const timing& base) {
  if (!t.ran) {
    std::printf("  %-34s (not run)\n", name);
    return;
  }
  std::printf("  %-34s %8.3f s   analysis %7.3f s   residual %.2e", name, t.factor_solve, t.analysis, t.residual);
  if (&t != &base) std::printf("   ours 1 thread / this %.2f", base.factor_solve / t.factor_solve);
  std::printf("\n");
}

// One mesh: every solver on the same compressional system at 100 Hz.
void compare(int32_t side_elems, int32_t threads, std::optional<cell::kernel_width> width) {
  const compared_system c = compressional_system(side_elems);
  const int reps = side_elems <= 75 ? 7 : side_elems <= 150 ? 4 : 2;
  // The comparison the goals name: ours and MUMPS alternated, best of these
  // rounds each. On a shared machine one solver's time moves by half between
  // runs of the same code, so the best of a few more rounds than the others
  // get is what makes both times those of a quiet moment.
  const int goal_reps = reps + 3;
  std::printf("\ncompressional %dx%d: n = %d, nnz = %d; numeric factorisation + solve, best of %d\n", side_elems,
              side_elems, c.s.n(), c.s.nnz(), reps);
  double work = 0.0, work_all = 0.0;
  const double stolen_before = stolen_seconds();
  const timing one = ours(c, 1, reps, work, width);
  const timing all = ours(c, threads, reps, work_all, width);
  print_row("ours, md order, 1 thread", one, one);
  print_row(("ours, md order, " + std::to_string(threads) + " threads").c_str(), all, one);
  if (one.ran)
    std::printf("  work %.3e complex multiply-subtracts: %.2f G/s at 1 thread, %.2f G/s at %d\n", work,
                work / one.factor_solve * 1e-9, work / all.factor_solve * 1e-9, threads);
  // The goal's comparison: ours at one and at all threads and MUMPS's
  // LDL^T, the three runs alternated, so that a change of the machine's
  // load between them hits all three alike. Up to 500 x 500, where both
  // factors fit beside each other; beyond, one after the other.
  timing sym1, symn, sym;
#if defined(CELL_HAVE_MUMPS)
  double t_metis = 0.0;
  const std::vector<int> position = metis_positions(c.s, t_metis);
#endif
  {
    symmetric_runner ours_sym(c, threads, width);
    [[maybe_unused]] const bool alternate = side_elems <= 500;
#if defined(CELL_HAVE_MUMPS)
    std::unique_ptr<mumps_runner> theirs;
    if (alternate) theirs = std::make_unique<mumps_runner>(c, position, t_metis, true);
#endif
    for (int k = 0; k < goal_reps; ++k) {
      if (!ours_sym.step(1) || !ours_sym.step(threads)) break;
#if defined(CELL_HAVE_MUMPS)
      if (theirs && !theirs->step()) break;
#endif
    }
    sym1 = ours_sym.result(1);
    symn = ours_sym.result(threads);
#if defined(CELL_HAVE_MUMPS)
    if (theirs) sym = theirs->result();
#endif
  }
#if defined(CELL_HAVE_MUMPS)
  if (side_elems > 500) sym = mumps(c, position, t_metis, true, goal_reps);
#endif
  std::printf("  (ours symmetric at 1 and %d threads and MUMPS LDL^T: %s, best of %d)\n", threads,
              side_elems <= 500 ? "alternated" : "one after the other", goal_reps);
  print_row("ours symmetric LDL^T, ND, 1 thread", sym1, one);
  print_row(("ours symmetric LDL^T, ND, " + std::to_string(threads) + " thr").c_str(), symn, one);
  if (sym1.ran) {
    std::printf("  symmetric factor: %.1f M entries, %.0f MB (%.2f%% explicit zeros of relaxed supernodes)\n",
                sym1.factor_entries * 1e-6, sym1.factor_entries * 16.0 / (1024.0 * 1024.0),
                100.0 * (sym1.factor_entries - sym1.fill_entries) / sym1.factor_entries);
    std::printf("  symmetric work %.3e complex multiply-adds (%.3e in the blocks): %.2f G/s at 1 thread, %.2f G/s at %d\n",
                sym1.work, sym1.block_work, sym1.work / sym1.factor_solve * 1e-9,
                symn.ran ? sym1.work / symn.factor_solve * 1e-9 : 0.0, threads);
  }
#if defined(CELL_HAVE_UMFPACK)
  const timing umf = umfpack(c, reps);
  print_row("UMFPACK (AMD), 1 BLAS thread", umf, one);
#endif
#if defined(CELL_HAVE_MUMPS)
  const timing unsym = mumps(c, position, t_metis, false, reps);
  print_row("MUMPS unsymmetric, METIS order", unsym, one);
  print_row("MUMPS symmetric LDL^T, METIS order", sym, one);
  if (sym.ran && one.ran)
    std::printf("  exact path / MUMPS symmetric: %.3f at 1 thread, %.3f at %d threads\n",
                one.factor_solve / sym.factor_solve, all.factor_solve / sym.factor_solve, threads);
  if (sym.ran && sym1.ran && symn.ran)
    std::printf("  ours symmetric / MUMPS symmetric: %.3f at 1 thread (goal <= 0.5), %.3f at %d threads (goal <= 0.1);"
                " factor entries %.1f M against MUMPS's %.1f M\n",
                sym1.factor_solve / sym.factor_solve, symn.factor_solve / sym.factor_solve, threads,
                sym1.factor_entries * 1e-6, sym.factor_entries * 1e-6);
#else
  std::printf("  (MUMPS or METIS not found at configure time: no MUMPS baseline)\n");
#endif
#if defined(CELL_HAVE_UMFPACK)
  if (umf.ran && one.ran)
    std::printf("  ours / UMFPACK: %.3f at 1 thread, %.3f at %d threads\n", one.factor_solve / umf.factor_solve,
                all.factor_solve / umf.factor_solve, threads);
#endif
  const double stolen_after = stolen_seconds();
  if (stolen_before >= 0.0 && stolen_after >= 0.0)
    std::printf("  processor time the host took during this mesh: %.1f s (summed over processors)\n",
                stolen_after - stolen_before);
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

#if defined(CELL_HAVE_UMFPACK) || defined(CELL_HAVE_MUMPS)
// Which BLAS the baselines run on: Debian's libblas.so.3 is an alternative
// (the reference BLAS or OpenBLAS), and OpenBLAS picks its kernels by processor.
void print_blas() {
  using name_fn = char* (*)();
  const auto corename = reinterpret_cast<name_fn>(dlsym(RTLD_DEFAULT, "openblas_get_corename"));
  if (corename != nullptr)
    std::printf("baselines' BLAS: OpenBLAS, %s kernels, %s thread(s)\n", corename(), std::getenv("OPENBLAS_NUM_THREADS"));
  else
    std::printf("baselines' BLAS: not OpenBLAS (libblas.so.3 points elsewhere)\n");
}
#endif

// The processor's model name with its family and model numbers
// (/proc/cpuinfo; AMD family 25 is Zen 3 and Zen 4, 26 is Zen 5), which a
// virtual machine's name alone may not tell.
std::string processor_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string name = "unknown", family = "?", model = "?";
  const auto value = [](const std::string& line) {
    const auto colon = line.find(':');
    return colon == std::string::npos || colon + 2 > line.size() ? std::string() : line.substr(colon + 2);
  };
  for (std::string line; std::getline(in, line) && line != "";) {
    if (line.rfind("model name", 0) == 0) name = value(line);
    else if (line.rfind("cpu family", 0) == 0) family = value(line);
    else if (line.rfind("model\t", 0) == 0 || line.rfind("model ", 0) == 0) model = value(line);
  }
  return name + " (family " + family + ", model " + model + ")";
}

// A processor with the 512-bit units both our kernels and OpenBLAS's use.
bool has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

const char* width_name(std::optional<cell::kernel_width> width) {
  if (!width) return has_avx512() ? "512-bit (AVX-512), the widest here" : "256-bit (AVX2), the widest here";
  switch (*width) {
    case cell::kernel_width::baseline:
      return "baseline (128-bit)";
    case cell::kernel_width::avx:
      return "256-bit (AVX2)";
    case cell::kernel_width::avx512:
      return "512-bit (AVX-512)";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  // Mesh sides from the arguments before Google Benchmark's own (--...), then
  // optionally --threads=N for the many-thread runs (all processors by
  // default) and --width=avx (our kernels and the baselines' BLAS at 256
  // bits), --width=both (the widest, then 256 bits; what a 512-bit processor
  // runs by default, so that both kinds of processor are measured).
  std::vector<int32_t> sides;
  int first_flag = 1;
  for (; first_flag < argc && argv[first_flag][0] != '-'; ++first_flag) sides.push_back(std::atoi(argv[first_flag]));
  if (sides.empty()) sides = {75, 150, 300};
  int32_t threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  std::optional<cell::kernel_width> width;
  bool both = has_avx512();
  for (; first_flag < argc; ++first_flag) {
    const char* arg = argv[first_flag];
    if (std::strncmp(arg, "--threads=", 10) == 0) {
      threads = std::atoi(arg + 10);
      if (threads < 1 || threads > 256) {
        std::fprintf(stderr, "solver_bench: --threads wants a count from 1 to 256, not '%s'\n", arg + 10);
        return 5;
      }
    } else if (std::strcmp(arg, "--width=avx") == 0) {
      width = cell::kernel_width::avx;
      both = false;
    } else if (std::strcmp(arg, "--width=both") == 0) {
      both = true;
    } else if (std::strncmp(arg, "--width=", 8) == 0) {
      std::fprintf(stderr, "solver_bench: --width wants avx or both, not '%s'\n", arg + 8);
      return 5;
    } else {
      break;
    }
  }
  if (width && cell::supernodal_kernels_of(*width).form_update == nullptr) {
    std::fprintf(stderr, "solver_bench: this processor has no %s kernels\n", width_name(width));
    return 5;
  }
#if defined(CELL_HAVE_UMFPACK) || defined(CELL_HAVE_MUMPS)
  // The BLAS reads its thread count and its kernel set when it is loaded:
  // restart with one thread and, on a processor with AVX-512, with OpenBLAS's
  // AVX-512 kernels (or its 256-bit Haswell ones for a 256-bit run). Debian's
  // OpenBLAS 0.3.21 does not know AMD's AVX-512 processors and falls back to
  // its AVX2 (Haswell) kernels there, which are slower for both baselines;
  // later releases pick the AVX-512 ones, so this measures the baselines as a
  // current OpenBLAS would run them. Either variable, when set, is left as it
  // is; the restart sets both, so it happens at most once.
  bool restart = false;
  if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) {
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    restart = true;
  }
  if (std::getenv("OPENBLAS_CORETYPE") == nullptr && has_avx512()) {
    setenv("OPENBLAS_CORETYPE", width == cell::kernel_width::avx ? "Haswell" : "SkylakeX", 1);
    restart = true;
  }
  if (restart) execv("/proc/self/exe", argv);
  print_blas();
#endif
  std::printf("processor: %s; our kernels: %s\n", processor_name().c_str(), width_name(width));
  // The 256-bit run of --width=both measures the comparisons only.
  if (!width) {
    cell::workspace wsp(cell::max_nsp);
    print_figures("shear", test_kind::shear, wsp, true);
    print_figures("compressional", test_kind::compressional, wsp, false);
  }
  for (int32_t side_elems : sides) compare(side_elems, threads, width);
  std::fflush(stdout);
  if (both && !width) {
    // The same comparisons at 256 bits, in a process of its own: OpenBLAS
    // takes its kernels when it is loaded.
    std::vector<std::string> args{argv[0]};
    for (int32_t side_elems : sides) args.push_back(std::to_string(side_elems));
    args.push_back("--threads=" + std::to_string(threads));
    args.push_back("--width=avx");
    std::vector<char*> child_argv;
    for (std::string& a : args) child_argv.push_back(a.data());
    child_argv.push_back(nullptr);
    std::printf("\n--- the same comparisons with 256-bit kernels (ours and the baselines' BLAS) ---\n");
    std::fflush(stdout);
    if (const pid_t child = fork(); child == 0) {
      if (has_avx512()) setenv("OPENBLAS_CORETYPE", "Haswell", 1);
      execv("/proc/self/exe", child_argv.data());
      _exit(127);
    } else if (child > 0) {
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("(the 256-bit run failed: status %d)\n", status);
    }
  }
  if (width) return 0;
  argv[first_flag - 1] = argv[0];
  argc -= first_flag - 1;
  argv += first_flag - 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
