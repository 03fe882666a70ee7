#include "apps/common/console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/common/out_file.hpp"

namespace cell {

namespace {

// Standard output is a result like any file: a line the system does not take
// stops the run.
[[noreturn]] void console_failed(int err) {
  throw output_error(std::string("cannot write standard output: ") + std::strerror(err));
}

}  // namespace

void print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fputc('\n', stdout) == EOF)
    console_failed(errno);
}

void print(const line& l) { print(std::string_view(l.str())); }

void print_blank() {
  if (std::fputc('\n', stdout) == EOF) console_failed(errno);
}

}  // namespace cell

namespace cell {

void print_running_time(double seconds) {
  print_blank();
  print(line(" running time=").text(format_fixed(seconds / 3600.0, 15, 6)).text("hours"));
}

}  // namespace cell
