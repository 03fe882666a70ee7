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

class symmetric_solver {
 public:
  // The structure (ia, ja) of every matrix to come and the values a of one of
  // them (1-based, as sist_global writes them), from which the fixed
  // unknowns are found. Statuses name assembled unknowns.
  ldlt_status analyse(int32_t n,
                      std::span<const int32_t> ia,
                      std::span<const int32_t> ja,
                      std::span<const cplx> a,
                      symmetric_order order = symmetric_order::nested_dissection);

  // The values of one frequency's matrix in the analysed structure.
  ldlt_status factor(std::span<const cplx> a);

  // z = A^-1 b for nrhs right-hand sides of n entries each (column-major),
  // with the factors of the last successful factor.
  ldlt_status solve(std::span<const cplx> b,
                    std::span<cplx> z,
                    int32_t nrhs = 1);

  const symmetric_reduction& reduction() const { return red_; }
  const supernodal_structure& structure() const { return sym_; }
  // Bytes of the factor's values, and of everything the solver holds.
  int64_t factor_bytes() const;
  int64_t bytes() const;

 private:
  bool analysed_ = false, factored_ = false;
  symmetric_reduction red_;
  supernodal_structure sym_;
  std::unique_ptr<ldlt_workspace> work_;
  std::vector<cplx> block_, fixed_diagonal_, coupling_, values_;
  std::vector<cplx> fixed_value_, rhs_, y_;
};

}  // namespace cell
