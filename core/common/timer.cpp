/*
 * Sums the user and system time of the whole process, narrows it to float, and returns the
 * difference from the total the previous call stored.
 */
#include "core/common/timer.hpp"

#include <sys/resource.h>

namespace cell {

double timer::operator()() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double secs = static_cast<double>(u.ru_utime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec) +
                      static_cast<double>(u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_stime.tv_usec);
  const float now = static_cast<float>(secs);
  const float elapsed = now - last_;
  last_ = now;
  return static_cast<double>(elapsed);
}

}  // namespace cell
