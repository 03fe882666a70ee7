/*
 * Queries descriptors 0 to 2 through POSIX calls and sets the buffering of stdout.
 */
#include "apps/common/standard_streams.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace cell {

int closed_standard_descriptor() {
  // F_GETFD changes nothing; only EBADF means the descriptor is not open.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) return fd;
  return -1;
}

const char* standard_stream_name(int fd) {
  switch (fd) {
    case 0: return "standard input";
    case 1: return "standard output";
    default: return "standard error";
  }
}

bool standard_input_is_directory() {
  struct stat st {};
  return ::fstat(0, &st) == 0 && S_ISDIR(st.st_mode);
}

// Call it before any output: setvbuf must precede other operations on the stream.
void keep_standard_output_current() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

}  // namespace cell
