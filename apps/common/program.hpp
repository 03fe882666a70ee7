// The frame every main routine runs in: a stop request becomes the exit
// status; read and write failures print their message on standard error and
// end the run with their own status.
#pragma once
#include <functional>

namespace cell {

// Runs body and returns the exit status of the program.
int run_program(const std::function<int()>& body);

}  // namespace cell
