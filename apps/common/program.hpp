// The frame every main routine runs in. Without arguments, or with run
// options only, the program runs its body, once descriptors 0, 1 and 2 are
// known to be open, standard output is line-buffered and the working
// directory's run lock is held (another run there: exit 6); --help and
// --version print and end it; any other argument gives the usage and a
// nonzero status. A stop request becomes the exit status; read and write
// failures (standard output's included) print their message on standard
// error and end the run with their own status.
#pragma once
#include <functional>

#include "apps/common/run_options.hpp"

namespace cell {

struct program_info {
  const char* name;
  const char* help;  // usage, deck layout in short, files, exit codes
  bool takes_boundary = false;  // --boundary (run_options.hpp) is one of its options
};

// The options of run_options.hpp are passed to the body.
int run_program(int argc, char** argv, const program_info& info, const std::function<int(const run_options&)>& body);

// The body alone, with the stops and failures turned into exit statuses.
int run_program(const std::function<int()>& body);

}  // namespace cell
