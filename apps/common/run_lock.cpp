/*
 * Takes a non-blocking exclusive flock on the working directory at construction and holds it
 * through the open descriptor until destruction.
 */
#include "apps/common/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace cell {

run_lock::run_lock() {
  fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int r = 0;
  do r = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r == 0) {
    state_ = state::held;
  } else {
    // errno is read before close, which may change it.
    state_ = errno == EWOULDBLOCK ? state::taken : state::unavailable;
    ::close(fd_);
    fd_ = -1;
  }
}

run_lock::~run_lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace cell
