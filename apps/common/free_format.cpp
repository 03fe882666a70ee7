#include "apps/common/free_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace cell {

namespace {

template <class T>
std::string shortest(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string format_real(double v) { return shortest(v); }
std::string format_float(float v) { return shortest(v); }

namespace {

// v printed by the printf conversion conv (%.*f or %.*E) with digits after
// the point, right-aligned in width characters; NaN and Infinity as words;
// asterisks when it does not fit, as a Fortran edit descriptor does.
std::string in_field(double v, int width, const char* conv, int digits) {
  std::string s;
  if (std::isnan(v)) {
    s = "NaN";
  } else if (std::isinf(v)) {
    s = v > 0 ? "Infinity" : "-Infinity";
  } else {
    char buf[512];
    std::snprintf(buf, sizeof buf, conv, digits, v);
    s = buf;
  }
  if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

}  // namespace

std::string format_fixed(double v, int width, int decimals) { return in_field(v, width, "%.*f", decimals); }

std::string format_scientific(double v, int width, int digits) { return in_field(v, width, "%.*E", digits); }

}  // namespace cell
