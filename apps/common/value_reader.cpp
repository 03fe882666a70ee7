#include "apps/common/value_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace cell {

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

// [sign] digits [. [digits]] | [sign] . digits, then an optional exponent
// [eEdD] [sign] digits. Anything else (letters, a second point, inf, nan,
// hexadecimal forms) is not a real of the deck.
bool parse_real(std::string_view t, double& value) {
  std::string s(t);
  std::size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  std::size_t mant_digits = 0;
  while (p < s.size() && is_digit(s[p])) ++p, ++mant_digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && is_digit(s[p])) ++p, ++mant_digits;
  }
  if (mant_digits == 0) return false;
  if (p < s.size()) {
    if (s[p] != 'e' && s[p] != 'E' && s[p] != 'd' && s[p] != 'D') return false;
    s[p] = 'e';
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    std::size_t exp_digits = 0;
    while (p < s.size() && is_digit(s[p])) ++p, ++exp_digits;
    if (exp_digits == 0 || p != s.size()) return false;
  }
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  if (errno == ERANGE && std::isinf(v)) return false;  // too large for a double
  value = v;
  return true;
}

bool parse_int(std::string_view t, int32_t& value) {
  std::size_t p = 0;
  bool neg = false;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) neg = t[p++] == '-';
  if (p == t.size()) return false;
  long long v = 0;
  for (; p < t.size(); ++p) {
    if (!is_digit(t[p])) return false;
    v = v * 10 + (t[p] - '0');
    if (v > static_cast<long long>(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (neg) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

namespace {

std::string expectation(std::string_view kind, std::string_view what) {
  std::string e(kind);
  e += " (";
  e += what;
  e += ")";
  return e;
}

constexpr std::string_view real_kind = "a real number";
constexpr std::string_view int_kind = "an integer without decimal point";

}  // namespace

std::string value_reader::next_token(std::string_view kind, std::string_view what) {
  for (;;) {
    if (!std::getline(in_, buf_)) {
      std::string msg = source_ + ": input ends";
      msg += line_ > 0 ? " after line " + std::to_string(line_) : std::string(" before its first line");
      msg += " where ";
      msg += expectation(kind, what);
      msg += " was expected";
      throw read_error(msg);
    }
    ++line_;
    if (!buf_.empty() && buf_.back() == '\r') buf_.pop_back();
    std::size_t b = buf_.find_first_not_of(" \t");
    if (b == std::string::npos) continue;  // a blank line holds no value
    std::size_t e = buf_.find_first_of(" \t,", b);
    if (e == b) e = b + 1;  // a leading comma: report it as the text found
    return buf_.substr(b, e == std::string::npos ? std::string::npos : e - b);
  }
}

void value_reader::fail(std::string_view found, std::string_view kind, std::string_view what) const {
  std::string msg = source_ + ", line " + std::to_string(line_) + ": found \"";
  msg += found;
  msg += "\" where ";
  msg += expectation(kind, what);
  msg += " was expected";
  throw read_error(msg);
}

double value_reader::read_real(std::string_view what) {
  const std::string tok = next_token(real_kind, what);
  double v = 0.0;
  if (!parse_real(tok, v)) fail(tok, real_kind, what);
  return v;
}

int32_t value_reader::read_int(std::string_view what) {
  const std::string tok = next_token(int_kind, what);
  int32_t v = 0;
  if (!parse_int(tok, v)) fail(tok, int_kind, what);
  return v;
}

}  // namespace cell
