// The stops of a failed solve: the ordering's "FLAG=" (code 9), the
// factorisation's "ESP=" and "FLAG=" (code 99); the complex-symmetric
// solver's status, said in words (code 99). Nothing happens for flag 0 or a
// status ok.
#pragma once
#include <cstdint>

#include "core/sparse/ldlt_status.hpp"

namespace cell {

void stop_on_ordering_failure(int32_t flag);
void stop_on_factor_failure(int32_t esp, int32_t flag);
void stop_on_ldlt_failure(const ldlt_status& st);

}  // namespace cell
