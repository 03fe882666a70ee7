// compcell's comparison of the finite-element p33 with the layered reference:
// the 24-line summary printed at every frequency.
#pragma once
#include "apps/common/analytic.hpp"
#include "apps/common/deck.hpp"
#include "apps/common/sweep.hpp"

namespace cell::compcell {

struct relative_errors {  // in percent
  double modulus, re, im, velocity, q;
};

relative_errors compare(const compressional_response& fe, const analytic_result& an);

// nper = ny/(nl(1) + nl(2)), periods of the layered medium in the sample.
void print_error_summary(const deck& dk, const relative_errors& err);

}  // namespace cell::compcell
