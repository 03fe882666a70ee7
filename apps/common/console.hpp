// Standard output of the programs: echo, progress, results, failure lines.
// A line that cannot be written raises output_error ("cannot write standard
// output"). The programs keep standard output line-buffered
// (standard_streams.hpp), so every printed line is with the system at once.
#pragma once
#include "apps/common/free_format.hpp"

namespace cell {

void print(const line& l);
void print(std::string_view text);
void print_blank();

}  // namespace cell

namespace cell {

// "(/1x,'running time=',f15.6,'hours')": a blank line, then the processor
// seconds given, in hours.
void print_running_time(double seconds);

}  // namespace cell
