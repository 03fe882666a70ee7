/*
 * Counts usable processors from the calling thread's scheduler mask, with the standard library as
 * fallback.
 */
#include "core/common/cores_available.hpp"

#include <sched.h>

#include <thread>

namespace cell {

int cores_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  // Zero here means the count is unknown.
  return hw > 0 ? static_cast<int>(hw) : 1;
}

}  // namespace cell
