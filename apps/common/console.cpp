#include "apps/common/console.hpp"

#include <cstdio>

namespace cell {

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void print(const line& l) { print(std::string_view(l.str())); }

void print_blank() { std::fputc('\n', stdout); }

}  // namespace cell

namespace cell {

void print_running_time(double seconds) {
  print_blank();
  print(line(" running time=").text(format_fixed(seconds / 3600.0, 15, 6)).text("hours"));
}

}  // namespace cell
