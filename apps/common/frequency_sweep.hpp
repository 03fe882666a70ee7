// The frequency loop of the programs. The matrix pattern is the same at
// every frequency, so the run's solver (sweep_solver.hpp: the exact path by
// default, or the complex-symmetric one) analyses it once, before any result
// file is made; each frequency is then assembled, factored and solved in the
// numeric side of its own worker, and the frequencies are reported to the
// program in order.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "apps/common/run_arrays.hpp"
#include "apps/common/sweep_solver.hpp"
#include "core/common/cplx.hpp"
#include "core/fem/local_sys.hpp"
#include "core/sparse/driver_status.hpp"
#include "core/sparse/ldlt_status.hpp"

namespace cell {

struct solved_frequency {
  int32_t index = 0;  // 1 .. nfreq
  double frec = 0.0;  // Hz
  bool ordering_failed = false;
  driver_status driver;       // the exact drivers' outcome, decoded
  int32_t esp = 0;             // their spare workspace
  ldlt_status ldlt;            // the complex-symmetric solver's
  std::vector<cplx> z;         // the solution of the (first) test, unpermuted numbering (when driver.ok())
  std::vector<std::vector<cplx>> further;  // the solutions of the further tests, in the order given

  // On a failure prints "FLAG=" (after "ESP=" for the factorisation) and stops
  // the run with code 9 (ordering) or 99 (factorisation or solve); a failure
  // of the complex-symmetric solver prints what it met and stops with 99.
  void stop_on_failure() const;
  // The outcome of a step (the analysis, a factorisation, a solve) as the frequency's.
  void take(const solver_outcome& out);
};

// Slot f made frequency k (1 .. nfreq) of the deck, holding the analysis's
// outcome: a failed analysis is every frequency's failure.
void start_frequency(solved_frequency& f, int32_t k, const deck& dk, const solver_outcome& analysis);

// Sweep workers and memory: at most `wanted` workers (and no more than
// nfreq), as many as `available` bytes hold; 0 when not even one fits. The
// processors a round of fewer frequencies leaves idle go into its
// factorisations (factor_threads below).
int workers_that_fit(int wanted, int32_t nfreq, int64_t available, int64_t shared, int64_t per_worker);

// Threads of the factorisation of frequency k (1 .. nfreq) when
// `sweep_workers` solve frequencies at once on `processors`: the frequencies
// are taken in rounds of `sweep_workers`, and a round of fewer frequencies (a
// single frequency, the last round) shares the processors among them.
int factor_threads(int32_t k, int32_t nfreq, int sweep_workers, int processors);

// The analysis and the threads of a sweep, decided before its first
// frequency and before any result file: plan_sweep assembles the first
// frequency's systems of `kinds` (the mesh's numbering must be made), lets
// the solver analyse them and checks the memory; a run given --max-side or
// --memory (or the complex-symmetric solver) that does not fit stops there
// with a message giving the memory it needs (code 4).
struct sweep_plan;
// A neutral rock in every element, on which the analysis's systems are
// assembled before the deck's fields exist: the systems it assembles have
// the pattern and the fixed unknowns of every deck's (the boundary
// conditions fix unknowns whatever the material), and no coefficient that
// vanishes.
element_fields placeholder_fields(int32_t nx, int32_t ny);

struct sweep_plan_deleter {
  void operator()(sweep_plan* p) const;
};
using sweep_plan_ptr = std::unique_ptr<sweep_plan, sweep_plan_deleter>;
sweep_plan_ptr plan_sweep(const run_arrays& a, std::span<const test_kind> kinds);

// The planned sweep on the run's fields (see below for report).
void run_sweep(run_arrays& a, sweep_plan& plan, const std::function<void(const solved_frequency&)>& report);

// Runs frequencies 1 .. nfreq of the deck: report(f) runs on the calling
// thread in frequency order, each frequency as soon as it and all before it
// are solved. The options of the run choose the workspace (fixed, or sized
// from the symbolic phase with --max-side) and the threads. A run given
// --max-side or --memory that does not fit the memory at hand stops before
// its first frequency with a message giving the memory it needs (code 4).
void run_sweep(run_arrays& a, test_kind kind, const std::function<void(const solved_frequency&)>& report);

// Several tests per frequency on the same mesh and map (their matrices share
// one pattern, so one ordering and one symbolic phase serve them all): each
// frequency's systems are solved in the order of `kinds` by the same worker;
// z holds the first test's solution, further the others'. A failure of any
// of them is the frequency's failure.
void run_sweep(run_arrays& a, std::span<const test_kind> kinds,
               const std::function<void(const solved_frequency&)>& report);

}  // namespace cell
