#include "apps/common/out_file.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "apps/common/free_format.hpp"

namespace cell {

out_file::out_file(std::string name, open_mode mode) : name_(std::move(name)) {
  if (mode == open_mode::now) open();
}

out_file::~out_file() {
  if (f_ != nullptr) std::fclose(f_);
}

out_file::out_file(out_file&& o) noexcept : name_(std::move(o.name_)), f_(std::exchange(o.f_, nullptr)) {}

out_file& out_file::operator=(out_file&& o) noexcept {
  if (this != &o) {
    if (f_ != nullptr) std::fclose(f_);
    name_ = std::move(o.name_);
    f_ = std::exchange(o.f_, nullptr);
  }
  return *this;
}

void out_file::open() {
  f_ = std::fopen(name_.c_str(), "w");
  if (f_ == nullptr) fail("cannot create", errno);
}

void out_file::fail(const char* what, int err) const {
  throw output_error(std::string(what) + " file " + name_ + ": " + std::strerror(err));
}

void out_file::write_line(std::string_view text) {
  if (f_ == nullptr) open();
  if (std::fwrite(text.data(), 1, text.size(), f_) != text.size() || std::fputc('\n', f_) == EOF)
    fail("cannot write", errno);
}

void out_file::flush() {
  if (f_ != nullptr && std::fflush(f_) != 0) fail("cannot write", errno);
}

void out_file::close() {
  if (f_ == nullptr) return;
  std::FILE* f = std::exchange(f_, nullptr);
  if (std::fclose(f) != 0) fail("cannot close", errno);
}

std::string table_row(std::initializer_list<double> values) {
  std::string row;
  row.reserve(32 * values.size());
  for (double v : values) row += format_fixed(v, 32, 17);
  return row;
}

void write_row(out_file& f, std::initializer_list<double> values) {
  f.write_line(table_row(values));
  f.flush();
}

}  // namespace cell
