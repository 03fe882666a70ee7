// The ten console lines of one frequency of the shear test, shared by
// shearcell and satcell.
#pragma once
#include "apps/common/analytic.hpp"
#include "apps/common/sweep.hpp"

namespace cell {

void print_shear_results(const shear_response& fe, const analytic_result& an);

}  // namespace cell
