// What the machine offers a run: the cores it may use and the memory at hand.
#pragma once
#include <cstdint>

#include "core/common/cores_available.hpp"

namespace cell {

// MemAvailable of /proc/meminfo in bytes (0 when it cannot be read).
int64_t memory_available();

}  // namespace cell
