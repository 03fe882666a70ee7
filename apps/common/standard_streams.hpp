// The three standard streams of a run. A program that starts with one of
// them closed would hand its descriptor to the first file it creates (the
// console text would land in a result table), so the run stops first; and
// standard output is kept line-buffered, so that a run ended by a signal
// leaves every finished line on the console or in the file it goes to.
#pragma once

namespace cell {

// The lowest of the descriptors 0, 1, 2 that is not open; -1 when all are.
int closed_standard_descriptor();

// "standard input", "standard output", "standard error".
const char* standard_stream_name(int fd);

// True when standard input is a directory (a read of it fails, it does not end).
bool standard_input_is_directory();

// Standard output line-buffered: each line goes to the system when it ends.
void keep_standard_output_current();

}  // namespace cell
