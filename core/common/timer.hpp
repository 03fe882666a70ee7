// Processor time (user plus system) of the process, in single precision.
#pragma once

namespace cell {

// Each call returns the processor time in seconds minus the value seen at the
// previous call (0 before the first) and remembers the new value.
class timer {
 public:
  double operator()();

 private:
  float last_ = 0.0f;
};

}  // namespace cell
