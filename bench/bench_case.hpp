// The case every solver benchmark measures: the system of one frequency,
// 100 Hz, on a map of horizontal layers two element rows thick, and the wall
// clock the benchmarks read.
#pragma once

#include <chrono>

namespace cell::bench {

constexpr double omega = 6.283185307179586 * 100.0;  // 2 pi 100 Hz

// Material 1 or 2 in alternate pairs of element rows.
inline bool layered(int, int j) { return j % 4 < 2; }

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace cell::bench
