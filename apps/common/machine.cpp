/*
 * Scans /proc/meminfo entry by entry, dropping each line's unit, and converts the available-memory
 * figure to bytes.
 */
#include "apps/common/machine.hpp"

#include <fstream>
#include <string>

namespace cell {

int64_t memory_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  int64_t kb = 0;
  std::string unit;
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kb * 1024;
  }
  return 0;
}

}  // namespace cell
