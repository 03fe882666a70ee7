// The stops of a failed solve: the ordering's "FLAG=" (code 9), the
// factorisation's "ESP=" and "FLAG=" (code 99). Nothing happens for flag 0.
#pragma once
#include <cstdint>

namespace cell {

void stop_on_ordering_failure(int32_t flag);
void stop_on_factor_failure(int32_t esp, int32_t flag);

}  // namespace cell
