// The stop of a run that does not fit the memory at hand (code 4), with the
// memory one frequency at a time needs.
#pragma once
#include <cstdint>

#include "apps/common/deck.hpp"

namespace cell {

[[noreturn]] void stop_for_memory(const deck& dk, int64_t needed, int64_t available, const char* what);

}  // namespace cell
