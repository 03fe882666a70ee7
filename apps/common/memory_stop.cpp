/*
 * Reports the shortfall on stderr, after flushing pending stdout, and ends the run by throwing
 * stop_run.
 */
#include "apps/common/memory_stop.hpp"

#include <cstdio>

#include "apps/common/exit_codes.hpp"

namespace cell {

void stop_for_memory(const deck& dk, int64_t needed, int64_t available, const char* what) {
  // The need rounds up and the supply down: 10.2 MB against 10.1 prints 11 and 10.
  constexpr int64_t mb = 1024 * 1024;
  std::fflush(stdout);
  std::fprintf(stderr,
               "out of memory: the %d x %d mesh needs %s%lld MB to solve one frequency at a time; %lld MB are at hand\n",
               static_cast<int>(dk.nx), static_cast<int>(dk.ny), what, static_cast<long long>((needed + mb - 1) / mb),
               static_cast<long long>(available / mb));
  throw stop_run{exit_code::out_of_memory};
}

}  // namespace cell
