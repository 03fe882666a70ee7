// Free-format console and map lines: label texts exactly as given, numbers
// separated by a blank. Integers print as integers, doubles in the shortest
// form that reads back to the same double, single-precision values as floats.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/cplx.hpp"

namespace cell {

std::string format_real(double v);   // shortest round-trip; NaN, Infinity, -Infinity
std::string format_float(float v);   // the same for a single-precision value
std::string format_fixed(double v, int width, int decimals);  // Fortran Fw.d; asterisks when too wide
std::string format_scientific(double v, int width, int digits);  // Fortran ESw.d: d.dddE+xx, digits after the point

class line {
 public:
  line() = default;
  explicit line(std::string_view text) : s_(text) {}
  line& text(std::string_view t) {
    s_ += t;
    return *this;
  }
  line& num(int32_t v) { return item(std::to_string(v)); }
  line& num(double v) { return item(format_real(v)); }
  line& num_float(float v) { return item(format_float(v)); }
  line& num(cplx v) { return num(v.re).num(v.im); }
  const std::string& str() const { return s_; }

 private:
  // A number follows one blank, unless the text before it already ends in one.
  line& item(const std::string& v) {
    if (s_.empty() || s_.back() != ' ') s_ += ' ';
    s_ += v;
    return *this;
  }
  std::string s_;
};

}  // namespace cell
