// The complex-symmetric supernodal solver beside the exact path, both at one
// thread, on the compressional system of a two-material mesh at 100 Hz (sides
// 75, 150, 300 by default, or those given as arguments). For each solver: the
// analysis once per run (ours: fixed unknowns and symmetric layout, METIS
// nested dissection, supernodal symbolic analysis; exact: minimum degree and
// the symbolic phase), the numeric factorisation and the solve, best of a few
// repeats; the factor's entries and bytes; the backward error of each
// solution and their relative difference.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/fem/tests/sized_assembly.hpp"
#include "core/sparse/nested_dissection.hpp"
#include "core/sparse/supernodal_analysis.hpp"
#include "core/sparse/symmetric_reduction.hpp"
#include "core/sparse/symmetric_solver.hpp"
#include "core/sparse/tests/solution_checks.hpp"
#include "core/sparse/workspace.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"
#include "bench/bench_case.hpp"

namespace {

using cell::bench::layered;
using cell::bench::omega;
using cell::bench::seconds_since;

using cell::cplx;

// Least wall time of reps calls of f. The calls run one after the other on the same captured data,
// so f must be repeatable: here it refactors or solves again from unchanged input.
template <class F>
double best_of(int reps, F&& f) {
  double best = 1e300;
  for (int k = 0; k < reps; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

// Unpacks the system into the raw arrays the shared check takes, so that both solvers are judged
// by the same measure.
double backward_error(const cell::testing::sized_system& s, const std::vector<cplx>& z) {
  return cell::testing::backward_error(s.n(), s.ia.data(), s.ja.data(), s.a.data(), s.rhs.data(), z.data());
}
using cell::testing::relative_difference;

// Linux gives ru_maxrss in kilobytes, hence the division. It is the peak of the whole process and
// never falls, so with several sides the figure after one mesh also covers those before it.
long peak_resident_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Assembles one system and solves it by both paths. The exact path goes first because its solution
// z_exact, declared outside its block, is the reference for the symmetric one.
void compare(int32_t side) {
  const cell::testing::sized_system s =
      cell::testing::assemble_sized(side, side, omega, 0.2 / side, cell::test_kind::compressional, layered);
  const int32_t n = s.n();
  // Fewer repeats as the mesh grows: 5 up to side 75, 3 up to 150, 2 beyond.
  const int reps = side <= 75 ? 5 : side <= 150 ? 3 : 2;
  std::printf("\ncompressional %dx%d: n = %d, nnz = %d (best of %d)\n", side, side, n, s.nnz(), reps);

  // The exact path: minimum degree, symbolic phase, LDU with its solve.
  std::vector<cplx> z_exact(static_cast<std::size_t>(n));
  {
    std::vector<int32_t> perm(static_cast<std::size_t>(n)), iperm(static_cast<std::size_t>(n));
    // zodrv is given copies, so the assembled system stays unchanged for the factorisations and
    // the backward error.
    std::vector<int32_t> ia = s.ia, ja = s.ja;
    std::vector<cplx> a = s.a;
    const int32_t osp = 40 * n + 4 * s.nnz() + 100;
    std::vector<int32_t> isp(static_cast<std::size_t>(osp));
    int32_t flag = 0, esp = 0;
    auto t0 = std::chrono::steady_clock::now();
    cell::zodrv(n, ia, ja, a, perm, iperm, osp, isp, 1, flag);
    const double t_order = seconds_since(t0);
    // The product is formed in 64 bits and capped before it is narrowed. For the 75 x 75 mesh, 500
    // * 22952 = 11476000; the cap takes over above n = 1060000.
    const int32_t nsp = static_cast<int32_t>(std::min<int64_t>(int64_t{500} * n, 530000000));
    cell::workspace wsp(nsp);
    t0 = std::chrono::steady_clock::now();
    // Path 5 does the symbolic phase alone and leaves its result in wsp, which the calls below
    // reuse. It therefore has to come after the ordering and before path 2.
    cell::zndrv(n, perm, perm, iperm, s.ia, s.ja, s.a, s.rhs, z_exact, nsp, wsp, esp, 5, flag);
    const double t_symbolic = seconds_since(t0);
    // Path 2 factorises and solves on one thread, starting from the symbolic result in wsp.
    const double t_factor = best_of(reps, [&] {
      cell::zndrv(n, perm, perm, iperm, s.ia, s.ja, s.a, s.rhs, z_exact, nsp, wsp, esp, 2, flag, {1, std::nullopt});
    });
    // Path 3 only solves, with the factors the last path 2 call left in wsp.
    const double t_solve = best_of(reps, [&] {
      cell::zndrv(n, perm, perm, iperm, s.ia, s.ja, s.a, s.rhs, z_exact, nsp, wsp, esp, 3, flag);
    });
    if (flag != 0) std::printf("  exact path: flag %d\n", flag);
    // The integer part of wsp starts with two pointer arrays of n + 1 entries each, for L and then
    // U. The pointers are 1-based, so the last one less 1 is the entry count: a last pointer of
    // 101 means 100 entries.
    const auto rows = wsp.ints(1, 2 * static_cast<std::size_t>(n) + 2);
    const int64_t lsize = rows[n] - 1, usize = rows[2 * static_cast<std::size_t>(n) + 1] - 1;
    const int64_t entries = lsize + usize + n;
    std::printf("  exact (md, LDU)      analysis %7.3f s   factor+solve %8.3f s   solve %7.4f s\n", t_order + t_symbolic,
                t_factor, t_solve);
    // A complex value takes 16 bytes. The second size adds 4 bytes for each index of L and U and
    // for each of the 2n + 2 pointers.
    std::printf("                       factor entries %lld (L %lld, U %lld, diagonal %d): %.1f MB values, "
                "%.1f MB with indices; backward error %.2e\n",
                static_cast<long long>(entries), static_cast<long long>(lsize), static_cast<long long>(usize), n,
                16.0 * entries / 1e6, (16.0 * entries + 4.0 * (lsize + usize + 2 * n + 2)) / 1e6,
                backward_error(s, z_exact));
  }

  // Ours: the phases of the analysis timed apart, then the interface object.
  {
    // Each phase feeds the next: the reduction gives the size and structure to order, and the
    // dissection gives the permutation for the supernodes.
    cell::symmetric_reduction red;
    auto t0 = std::chrono::steady_clock::now();
    const cell::ldlt_status r = cell::find_symmetric_reduction(n, s.ia, s.ja, s.a, red);
    const double t_reduction = seconds_since(t0);
    std::vector<int32_t> perm(static_cast<std::size_t>(red.m)), iperm(static_cast<std::size_t>(red.m));
    t0 = std::chrono::steady_clock::now();
    const cell::ldlt_status o = cell::nested_dissection_order(red.m, red.ptr, red.index, perm, iperm);
    const double t_nd = seconds_since(t0);
    cell::supernodal_structure st;
    t0 = std::chrono::steady_clock::now();
    const cell::ldlt_status a = cell::analyse_supernodes(red.m, red.ptr, red.index, perm, st);
    const double t_symbolic = seconds_since(t0);
    // Looked at only after all three phases, so that the message can show their codes together.
    if (!r.ok() || !o.ok() || !a.ok()) {
      std::printf("  symmetric: analysis failed (%d %d %d)\n", static_cast<int>(r.code), static_cast<int>(o.code),
                  static_cast<int>(a.code));
      return;
    }
    int64_t coupled = 0;
    // coupling_source holds positions in the value array; a coupling is counted unless its value
    // is exactly zero.
    for (const int64_t p : red.coupling_source) coupled += !(s.a[static_cast<std::size_t>(p)] == cplx{});
    std::printf("  reduction: %zu fixed unknowns, %lld nonzero couplings in their columns, %d free\n",
                red.fixed_unknown.size(), static_cast<long long>(coupled), red.m);

    cell::symmetric_solver solver;
    t0 = std::chrono::steady_clock::now();
    // This repeats the whole analysis inside the solver. The three phase times printed beside it
    // come from the separate runs above and need not add up to it.
    cell::ldlt_status status = solver.analyse(n, s.ia, s.ja, s.a);
    const double t_analyse = seconds_since(t0);
    std::vector<cplx> z(static_cast<std::size_t>(n));
    // Times the factorisation alone, whereas the exact path's figure includes a solve; add the
    // solve time here before comparing the two.
    const double t_factor = best_of(reps, [&] { status = solver.factor(s.a); });
    if (!status.ok()) {
      std::printf("  symmetric: factor status %d at step %d\n", static_cast<int>(status.code), status.step);
      return;
    }
    const double t_solve = best_of(reps, [&] { status = solver.solve(s.rhs, z); });
    const cell::supernodal_structure& ss = solver.structure();
    std::printf("  symmetric (ND, LDL^T) analysis %7.3f s (reduction %.3f, METIS %.3f, symbolic %.3f)   factor %8.3f s"
                "   solve %7.4f s\n",
                t_analyse, t_reduction, t_nd, t_symbolic, t_factor, t_solve);
    // The rate divides by the best factorisation time: 3e9 multiply-adds in 1.5 s print as 2.00
    // G/s.
    std::printf("                       factor entries %lld in %d supernodes (largest %d rows), %.1f MB values "
                "(dense blocks), %.1f MB held in all; %.3e multiply-adds, %.2f G/s\n",
                static_cast<long long>(ss.factor_entries), ss.nsuper, ss.max_rows, solver.factor_bytes() / 1e6,
                solver.bytes() / 1e6, ss.multiply_adds, ss.multiply_adds / t_factor * 1e-9);
    std::printf("                       backward error %.2e, relative difference from the exact path %.2e\n",
                backward_error(s, z), relative_difference(z, z_exact));
  }
  std::printf("  peak resident memory so far %ld MB\n", peak_resident_mb());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int32_t> sides;
  for (int k = 1; k < argc; ++k) sides.push_back(std::atoi(argv[k]));
  if (sides.empty()) sides = {75, 150, 300};
  // Checked before a mesh is assembled; a build without METIS ends with a message and exit code 0.
  if (!cell::nested_dissection_available()) {
    std::printf("built without METIS: no nested-dissection order to measure\n");
    return 0;
  }
  for (const int32_t side : sides) compare(side);
  return 0;
}
