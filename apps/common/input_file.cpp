/*
 * Opens a regular file and serves its bytes through a std::istream. The type check is made on the
 * open descriptor, not the name, so what was checked is what gets read. Reads on the stream then
 * pull blocks through underflow until the destructor closes the descriptor.
 */
#include "apps/common/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/common/value_reader.hpp"

namespace cell {

const char* file_kind(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a regular file";
  }
}

input_file::input_file(const std::string& name) : in_(nullptr) {
  // O_NONBLOCK: opening a FIFO that has no writer returns at once.
  fd_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw read_error("cannot open file " + name + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // close may overwrite errno, so it is saved first. A constructor that throws gets no
    // destructor call, hence the explicit close.
    const int err = errno;
    ::close(fd_);
    throw read_error("cannot open file " + name + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw read_error("file " + name + " is " + file_kind(st.st_mode) + ", not a regular file");
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  buf_ = std::make_unique<buffer>(fd_);
  // Built on a null buffer, in_ starts with badbit set; rdbuf installs the buffer and clears that
  // state.
  in_.rdbuf(buf_.get());
}

input_file::~input_file() {
  if (fd_ >= 0) ::close(fd_);
}

input_file::buffer::int_type input_file::buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  ssize_t n = 0;
  // A read interrupted by a signal is retried, not taken for the end.
  do n = ::read(fd_, data_, sizeof data_);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return traits_type::eof();  // the end, or a read failure: the reader reports where the input ends
  setg(data_, data_, data_ + n);
  return traits_type::to_int_type(*gptr());
}

}  // namespace cell
