// The complex-symmetric solver of an assembled harmonic-test system, as a
// frequency sweep uses it: analyse once per run (fixed unknowns, symmetric
// layout, order, supernodes), factor once per frequency, then solve as many
// right-hand sides as wanted with the factors. Nothing is printed: every
// step returns its status.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/common/cplx.hpp"
#include "core/sparse/ldlt_status.hpp"
#include "core/sparse/supernodal_analysis.hpp"
#include "core/sparse/supernodal_ldlt.hpp"
#include "core/sparse/symmetric_reduction.hpp"

namespace cell {

enum class symmetric_order {
  nested_dissection,  // METIS (ordering_unavailable in a build without it)
  natural,            // the free unknowns as numbered: for small systems and checks
};

// What one run's analysis leaves, the same for every frequency and shared by
// every solver that factors its matrices (read only after analyse_symmetric).
// Only what a frequency needs is kept: the free block's placement carries
// its entries from the assembled matrix to the factor, so the reduction's
// per-entry maps (source, mirror) and the structure's destinations, which
// it replaces, are released; so is the reduction's index once no further
// analysis is compared with this one (release_pattern).
struct symmetric_analysis {
  symmetric_reduction reduction;
  supernodal_structure structure;
  free_block_placement placement;
};

// The structure (ia, ja) of every matrix to come and the values a of one of
// them (1-based, as sist_global writes them), from which the fixed unknowns
// are found. Statuses name assembled unknowns.
ldlt_status analyse_symmetric(int32_t n,
                              std::span<const int32_t> ia,
                              std::span<const int32_t> ja,
                              std::span<const cplx> a,
                              symmetric_order order,
                              symmetric_analysis& out);

// Whether two analyses of systems with one assembled pattern (ia, ja) are
// the same: the same fixed unknowns, free pattern and positions (then so is
// the order and everything after it).
bool same_analysis(const symmetric_analysis& x, const symmetric_analysis& y);

// Releases the free block's pattern (reduction.ptr stays), which only the
// analysis and same_analysis read.
void release_pattern(symmetric_analysis& analysis);

class symmetric_solver {
 public:
  symmetric_solver() = default;
  // A solver factoring in an analysis made before (possibly shared with
  // other solvers, on other threads), with the factorisation on `threads`.
  explicit symmetric_solver(std::shared_ptr<const symmetric_analysis> analysis, int32_t threads = 1);

  // Its own analysis (as analyse_symmetric), for a factorisation on one thread.
  ldlt_status analyse(int32_t n,
                      std::span<const int32_t> ia,
                      std::span<const int32_t> ja,
                      std::span<const cplx> a,
                      symmetric_order order = symmetric_order::nested_dissection);

  // The values of one frequency's matrix in the analysed structure, on
  // `threads` threads (0: those the solver was made for), with the kernels
  // given (unset: the widest this processor runs, kept from when the
  // solver was made). Every width and thread count gives the same bits.
  ldlt_status factor(std::span<const cplx> a, int32_t threads = 0, const supernodal_kernels* kernels = nullptr);
  // factor in two steps: load reads everything it needs of a (which may be
  // released afterwards; on `threads` threads as factor counts them),
  // factor_loaded factors what load left.
  ldlt_status load(std::span<const cplx> a, int32_t threads = 0);
  ldlt_status factor_loaded(int32_t threads = 0, const supernodal_kernels* kernels = nullptr);

  // z = A^-1 b for nrhs right-hand sides of n entries each (column-major),
  // with the factors of the last successful factor, on `threads` threads, at
  // most those the solver was made for (0: that many; one for a factor of
  // fewer than parallel_solve_entries entries). Every thread count gives the
  // same bits.
  ldlt_status solve(std::span<const cplx> b,
                    std::span<cplx> z,
                    int32_t nrhs = 1,
                    int32_t threads = 0);

  const symmetric_reduction& reduction() const { return analysis_->reduction; }
  const supernodal_structure& structure() const { return analysis_->structure; }
  // Bytes of the factor's values, and of everything the solver holds (its
  // analysis included).
  int64_t factor_bytes() const;
  // The factor's values (supernodal_ldlt's layout) of the last factorisation.
  std::span<const cplx> factor_values() const { return values_; }
  int64_t bytes() const;
  // The most a solver of this analysis holds beyond the analysis when it
  // factors on `threads` threads and solves nrhs right-hand sides at once:
  // the factor's values, the fixed diagonals and couplings, each thread's
  // scratch at its largest (threads 0: while it loads a matrix, before the
  // factorisation makes any; the factorisation's, or the solve's when that
  // is larger, which the factorisation has given back by then) and the
  // right-hand sides' reduced copies.
  static int64_t numeric_bytes(const symmetric_analysis& analysis, int32_t threads, int32_t nrhs);
  // What the analysis itself holds.
  static int64_t analysis_bytes(const symmetric_analysis& analysis);

 private:
  void allocate(int32_t threads);
  // The threads a call asking for `threads` runs on (0: the solver's own).
  int32_t threads_for(int32_t threads) const;
  bool factored_ = false, loaded_ = false;
  std::shared_ptr<const symmetric_analysis> analysis_;
  std::unique_ptr<ldlt_workspace> work_;
  std::unique_ptr<thread_team> team_;  // for a solver of several threads
  // The kernels when the caller names none, chosen once (asking what the
  // processor runs) rather than at every factorisation and solve.
  kernel_width width_ = kernel_width::baseline;
  supernodal_kernels kernels_;
  std::vector<cplx> fixed_diagonal_, coupling_, values_;
  std::vector<cplx> fixed_value_, rhs_, y_;
};

}  // namespace cell
