#include "apps/common/out_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "apps/common/free_format.hpp"

namespace cell {

namespace {

// Writes all of text at the descriptor's position; false with errno set when
// the system takes only part of it (or nothing).
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

out_file::out_file(std::string name, open_mode mode) : name_(std::move(name)) {
  if (mode == open_mode::now) open();
}

out_file::~out_file() {
  try {
    flush();
  } catch (const output_error&) {
    // A destructor cannot report; the file holds whole units only.
  }
  release();
}

void out_file::release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

out_file::out_file(out_file&& o) noexcept
    : name_(std::move(o.name_)),
      fd_(std::exchange(o.fd_, -1)),
      named_(std::exchange(o.named_, false)),
      committed_(o.committed_),
      pending_(std::move(o.pending_)) {
  o.pending_.clear();
}

out_file& out_file::operator=(out_file&& o) noexcept {
  if (this != &o) {
    try {
      flush();
    } catch (const output_error&) {
    }
    release();
    name_ = std::move(o.name_);
    fd_ = std::exchange(o.fd_, -1);
    named_ = std::exchange(o.named_, false);
    committed_ = o.committed_;
    pending_ = std::move(o.pending_);
    o.pending_.clear();
  }
  return *this;
}

void out_file::open() {
  named_ = true;
  fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail("cannot create", errno);
  committed_ = 0;
}

void out_file::fail(const char* what, int err) const {
  throw output_error(std::string(what) + " file " + name_ + ": " + std::strerror(err));
}

void out_file::write_line(std::string_view text) {
  pending_.append(text);
  pending_.push_back('\n');
}

void out_file::discard() { pending_.clear(); }

void out_file::flush() {
  if (pending_.empty()) return;
  if (fd_ < 0) {
    if (named_) fail("cannot write", EBADF);  // closed already
    open();
  }
  const std::string unit = std::exchange(pending_, std::string());
  if (!write_all(fd_, unit)) {
    const int err = errno;
    // Cut the torn unit off (a device that cannot be cut keeps nothing of it
    // anyway) and go on from the end of the last whole one.
    if (::ftruncate(fd_, committed_) == 0) ::lseek(fd_, committed_, SEEK_SET);
    fail("cannot write", err);
  }
  committed_ += static_cast<off_t>(unit.size());
}

void out_file::close() {
  flush();
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) fail("cannot close", errno);
}

std::string table_row(std::initializer_list<double> values, row_format format) {
  std::string row;
  row.reserve(32 * values.size());
  for (double v : values) row += format == row_format::fixed ? format_fixed(v, 32, 17) : format_scientific(v, 32, 16);
  return row;
}

void write_row(out_file& f, std::initializer_list<double> values, row_format format) {
  f.write_line(table_row(values, format));
  f.flush();
}

}  // namespace cell
