// The solver as the frequency sweep asks it: an analysis once per run, made
// from the first frequency's system of each test (their patterns are those
// of every frequency), then in each worker a numeric side that factors one
// test's matrix per call and solves one or several right-hand sides with the
// factors. The sweep and the programs see only this; which solver runs is
// the run's --solver option.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "apps/common/run_options.hpp"
#include "core/common/cplx.hpp"
#include "core/sparse/driver_status.hpp"
#include "core/sparse/ldlt_status.hpp"

namespace cell {

struct deck;

// How a step ended. The exact solver reports its drivers' flags, decoded
// (and the ordering's apart, which has its own stop); the complex-symmetric
// one its status.
struct solver_outcome {
  bool ordering_failed = false;
  driver_status driver;
  int32_t esp = 0;
  ldlt_status ldlt;
  bool failed() const { return ordering_failed || !driver.ok() || !ldlt.ok(); }
};

// One worker's factors. The spans handed to factor stay valid and unchanged
// until the next factor call (the exact solver factors and solves in one
// driver call, at solve).
class frequency_solver {
 public:
  virtual ~frequency_solver() = default;
  // The system of test `test` (its index in the run's list), as sist_global
  // writes it, factored on `threads` threads (the bits do not depend on them).
  // A solver that has read all it needs of ia, ja and a before its
  // factorisation calls system_read (when given) then, so that their storage
  // may be given back while it factors; one that reads them later does not.
  virtual solver_outcome factor(std::size_t test, std::span<const int32_t> ia, std::span<const int32_t> ja,
                                std::span<const cplx> a, int32_t threads,
                                const std::function<void()>& system_read) = 0;
  // z = A^-1 b for nrhs right-hand sides of n entries each, column-major.
  virtual solver_outcome solve(std::span<const cplx> b, std::span<cplx> z, int32_t nrhs) = 0;
};

// What an analysis is given: the first frequency's system of each test,
// written into ia, ja, a, rhs by assemble(test).
struct first_systems {
  int32_t n = 0;
  std::size_t tests = 1;
  std::function<void(std::size_t)> assemble;
  std::span<int32_t> ia, ja;
  std::span<cplx> a, rhs;
};

// A worker's assembly: what it keeps through a factorisation (row
// pointers, load, fields) and what it can give back while the solver
// factors (the columns and values), in bytes.
struct assembly_memory {
  int64_t kept = 0;
  int64_t given_back = 0;
};

// Where the memory of a run may be checked against what is at hand.
struct memory_budget {
  const deck* dk = nullptr;
  int64_t available = 0;  // bytes
  int64_t held = 0;       // bytes the run holds besides the solver (materials, one worker's assembly)
  bool sized = false;     // --max-side: the exact solver's workspace sized to its factors
  // For a solver that copies the system (solver_copies_system): the run's
  // bytes besides the solver and the assembly, and the assembly's with nnz
  // entries, as the sweep assembles for it (unset: held counts them all).
  int64_t held_besides_assembly = 0;
  std::function<assembly_memory(int64_t nnz)> assembly;
};

// A run's analysis, shared read-only by the workers once made.
class run_solver {
 public:
  virtual ~run_solver() = default;
  // A failed analysis is reported at the first frequency, as a failed factorisation.
  virtual const solver_outcome& analysis() const = 0;
  // Bytes of one worker's numeric side factoring on one thread, and what
  // each further thread of its factorisation adds at most.
  virtual int64_t worker_bytes() const = 0;
  virtual int64_t thread_bytes() const = 0;
  // Bytes of the analysis the workers share (counted once).
  virtual int64_t shared_bytes() const { return 0; }
  // The most a worker holds at once, its assembly (kept, given_back)
  // included, when its factorisation runs on `threads` threads: the numeric
  // side plus the assembly, part of which a solver that copies the system
  // has given back before it factors (see frequency_solver::factor).
  virtual int64_t worker_peak(int64_t kept, int64_t given_back, int32_t threads) const {
    return kept + given_back + worker_bytes() + int64_t{threads > 1 ? threads - 1 : 0} * thread_bytes();
  }
  // Worker `index`'s numeric side for factorisations on up to `threads`
  // threads; worker 0 may take storage the analysis made. Called on the
  // worker's own thread: it only reads what is shared.
  virtual std::unique_ptr<frequency_solver> worker(int index, int32_t threads) = 0;
};

// Whether the solver the options name copies what it needs of each
// assembled system at factor (then the assembly leaves its arrays' unused
// tails as they are and is given back during the factorisation); the exact
// solver reads the system where it lies, in its drivers.
bool solver_copies_system(solver_choice choice);

// The analysis of the solver the options name. Stops the run (code 4) when
// the budget cannot hold the solver's factors for one frequency at a time.
std::unique_ptr<run_solver> analyse_for_sweep(solver_choice choice, first_systems& sys, const memory_budget& budget);

}  // namespace cell
