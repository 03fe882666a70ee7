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
struct symmetric_analysis {
  symmetric_reduction reduction;
  supernodal_structure structure;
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
  // given (unset: the widest this processor runs). Every width and thread
  // count gives the same bits.
  ldlt_status factor(std::span<const cplx> a, int32_t threads = 0, const supernodal_kernels* kernels = nullptr);

  // z = A^-1 b for nrhs right-hand sides of n entries each (column-major),
  // with the factors of the last successful factor.
  ldlt_status solve(std::span<const cplx> b,
                    std::span<cplx> z,
                    int32_t nrhs = 1);

  const symmetric_reduction& reduction() const { return analysis_->reduction; }
  const supernodal_structure& structure() const { return analysis_->structure; }
  // Bytes of the factor's values, and of everything the solver holds (its
  // analysis included).
  int64_t factor_bytes() const;
  int64_t bytes() const;
  // The most a solver of this analysis holds beyond the analysis when it
  // factors on `threads` threads and solves nrhs right-hand sides at once.
  static int64_t numeric_bytes(const symmetric_analysis& analysis, int32_t threads, int32_t nrhs);
  // What the analysis itself holds.
  static int64_t analysis_bytes(const symmetric_analysis& analysis);

 private:
  void allocate(int32_t threads);
  bool factored_ = false;
  std::shared_ptr<const symmetric_analysis> analysis_;
  std::unique_ptr<ldlt_workspace> work_;
  std::vector<cplx> block_, fixed_diagonal_, coupling_, values_;
  std::vector<cplx> fixed_value_, rhs_, y_;
};

}  // namespace cell
