// What the machine offers a run: the cores it may use and the memory at hand.
#pragma once
#include <cstdint>

namespace cell {

// Processors this process may run on (its affinity mask), at least 1.
int cores_available();

// MemAvailable of /proc/meminfo in bytes (0 when it cannot be read).
int64_t memory_available();

}  // namespace cell
