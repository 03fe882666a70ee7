// The outcome of a step of the complex-symmetric solver (reduction, ordering,
// analysis, factorisation, solve). Core code never prints or exits: every
// failure comes back as one of these, with where it happened.
#pragma once
#include <cstdint>

namespace cell {

enum class ldlt_code {
  ok,
  bad_input,             // sizes or indices outside their ranges, or a row without its diagonal
  unsymmetric_pattern,   // a free position (i, j) whose mirror (j, i) is not stored
  unsymmetric_value,     // free entries (i, j) and (j, i) with different bits
  fixed_row_changed,     // a row found fixed at analysis now has an off-diagonal nonzero
  ordering_unavailable,  // built without METIS
  ordering_failed,       // METIS returned an error
  zero_pivot,            // a pivot exactly 0 + 0i
  nonfinite_pivot,       // a pivot with an infinite or NaN part
  not_analysed,          // factor before analyse, or solve before a successful factor
};

struct ldlt_status {
  ldlt_code code = ldlt_code::ok;
  // 1-based numbers, 0 where they do not apply: the elimination step of a
  // pivot, and the assembled unknown of the row or pivot concerned.
  int32_t step = 0;
  int32_t unknown = 0;
  bool ok() const { return code == ldlt_code::ok; }
};

}  // namespace cell
