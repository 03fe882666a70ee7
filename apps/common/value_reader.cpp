/*
 * Turns lines of text into numbers, one value per line, and raises read_error when a value is
 * missing or wrong. read_real and read_int ask next_token for an item; next_item draws lines
 * through next_line until one is not blank and cuts out its first item. The free parse functions
 * then judge the item, and fail composes the message. The steps share buf_ and line_, and the
 * input only moves forward, so reads must be made in the order of the values.
 */
#include "apps/common/value_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "apps/common/shown_text.hpp"

namespace cell {

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

// [sign] digits [. [digits]] | [sign] . digits, then an optional exponent
// [eEdD] [sign] digits. Anything else (letters, a second point, inf, nan,
// hexadecimal forms) is not a real of the deck.
parse_outcome parse_real_value(std::string_view t, double& value) {
  constexpr parse_outcome no = parse_outcome::not_a_value;
  // A copy, because strtod needs a terminating NUL, which a view need not have, and because the
  // exponent letter may be rewritten.
  std::string s(t);
  std::size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  std::size_t mant_digits = 0;
  while (p < s.size() && is_digit(s[p])) ++p, ++mant_digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && is_digit(s[p])) ++p, ++mant_digits;
  }
  // Digits on both sides of the point are counted together: "2." and ".5" pass, "." and "e5" stop
  // here.
  if (mant_digits == 0) return no;
  if (p < s.size()) {
    if (s[p] != 'e' && s[p] != 'E' && s[p] != 'd' && s[p] != 'D') return no;
    // strtod does not know the letter d: "6.5d+09" is converted as "6.5e+09".
    s[p] = 'e';
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    std::size_t exp_digits = 0;
    while (p < s.size() && is_digit(s[p])) ++p, ++exp_digits;
    if (exp_digits == 0 || p != s.size()) return no;
  }
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would be
  // taken for this conversion's.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // Catches a conversion that stops early, as under a locale whose decimal point is not '.'.
  if (end != s.c_str() + s.size()) return no;
  // ERANGE may also mean underflow, which is let through: 1e-400 gives 0. On every failure value
  // keeps what it held.
  if (errno == ERANGE && std::isinf(v)) return parse_outcome::out_of_range;  // too large for a double
  value = v;
  return parse_outcome::value;
}

bool parse_real(std::string_view t, double& value) { return parse_real_value(t, value) == parse_outcome::value; }

parse_outcome parse_int_value(std::string_view t, int32_t& value) {
  constexpr parse_outcome no = parse_outcome::not_a_value;
  std::size_t p = 0;
  bool neg = false;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) neg = t[p++] == '-';
  if (p == t.size()) return no;
  long long v = 0;
  bool too_large = false;
  for (; p < t.size(); ++p) {
    if (!is_digit(t[p])) return no;
    if (!too_large) v = v * 10 + (t[p] - '0');
    // The bound is 2147483648, one above the largest int32_t, so that the smallest one still
    // passes. Once it is exceeded v stays put, far from overflowing 64 bits, but the loop runs on
    // so that a later letter still gives not_a_value.
    if (v > static_cast<long long>(std::numeric_limits<int32_t>::max()) + 1) too_large = true;
  }
  if (neg) v = -v;
  // 2147483648 without a minus sign passes the loop and is refused here.
  if (too_large || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return parse_outcome::out_of_range;
  value = static_cast<int32_t>(v);
  return parse_outcome::value;
}

bool parse_int(std::string_view t, int32_t& value) { return parse_int_value(t, value) == parse_outcome::value; }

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

bool value_reader::next_line(std::string_view kind, std::string_view what) {
  using traits = std::char_traits<char>;
  buf_.clear();
  // Reading byte by byte from the buffer lets the limit stop an endless line; std::getline would
  // first gather all of it.
  std::streambuf* sb = in_.rdbuf();
  if (sb == nullptr) return false;
  for (;;) {
    const traits::int_type c = sb->sbumpc();
    if (traits::eq_int_type(c, traits::eof())) return !buf_.empty();  // a last line without newline counts
    if (traits::to_char_type(c) == '\n') return true;
    // Tested after the newline and before the push, so a line of exactly max_line_bytes passes and
    // buf_ never grows beyond that.
    if (buf_.size() == max_line_bytes) {
      std::string start = shown_text(std::string_view(buf_).substr(0, shown_text_bytes));
      // Puts the dots inside the closing quotation mark.
      start.insert(start.size() - 1, "...");
      // next_item raises line_ only after a line is complete, so the line being read is line_ + 1.
      throw read_error(source_ + ", line " + std::to_string(line_ + 1) + ": a line longer than " +
                       std::to_string(max_line_bytes) + " bytes, starting " + start + ", where " +
                       expectation(kind, what) + " was expected");
    }
    buf_.push_back(traits::to_char_type(c));
  }
}

bool value_reader::next_item(std::string_view kind, std::string_view what, std::string& item) {
  for (;;) {
    if (!next_line(kind, what)) return false;
    ++line_;
    // Drops the CR of a CR LF line end. One further inside stays in the item, where cause_of finds
    // it.
    if (!buf_.empty() && buf_.back() == '\r') buf_.pop_back();
    std::size_t b = buf_.find_first_not_of(" \t");
    if (b == std::string::npos) continue;  // a blank line holds no value
    std::size_t e = buf_.find_first_of(" \t,", b);
    if (e == b) e = b + 1;  // a leading comma: report it as the text found
    // Without a separator after it, the item runs to the end of the line; "3,count" gives "3".
    item = buf_.substr(b, e == std::string::npos ? std::string::npos : e - b);
    return true;
  }
}

std::string value_reader::next_token(std::string_view kind, std::string_view what) {
  std::string item;
  if (!next_item(kind, what, item)) {
    std::string msg = source_ + ": input ends";
    // line_ is 0 only when not even a blank line was read.
    msg += line_ > 0 ? " after line " + std::to_string(line_) : std::string(" before its first line");
    msg += " where ";
    msg += expectation(kind, what);
    msg += " was expected";
    throw read_error(msg);
  }
  return item;
}

namespace {

// What is wrong with a token beyond its not being a value: the usual ways a
// text file from elsewhere differs from a deck.
std::string_view cause_of(std::string_view found, int line) {
  // Only the first line can start with the mark; elsewhere these bytes are shown as ordinary wrong
  // text.
  if (line == 1 && found.substr(0, 3) == "\xEF\xBB\xBF")
    return "the input starts with a UTF-8 byte-order mark; save it without one";
  // With CR alone as line end the whole input is one line, and since CR does not separate items,
  // several values arrive as one.
  if (found.find('\r') != std::string_view::npos)
    return "a carriage return inside the line: the lines end in CR alone; save with newline line ends";
  if (found.find('\0') != std::string_view::npos) return "a NUL byte: this is not a text file";
  return {};
}

}  // namespace

void value_reader::fail(std::string_view found, std::string_view cause, std::string_view kind,
                        std::string_view what) const {
  std::string msg = source_ + ", line " + std::to_string(line_) + ": found " + shown_text(found);
  std::string_view why = cause_of(found, line_);
  // A cause seen in the bytes goes before the caller's, as it explains why the item was misread.
  if (why.empty()) why = cause;
  if (!why.empty()) {
    msg += " (";
    msg += why;
    msg += ")";
  }
  msg += " where ";
  msg += expectation(kind, what);
  msg += " was expected";
  throw read_error(msg);
}

bool value_reader::more_input(std::string_view what, std::string& found) {
  // The kind given here appears only if the line is too long; the line found is used up and cannot
  // be read again as a value.
  return next_item("nothing more", what, found);
}

double value_reader::read_real(std::string_view what) {
  const std::string tok = next_token(real_kind, what);
  double v = 0.0;
  const parse_outcome r = parse_real_value(tok, v);
  // fail does not return, so v is handed back only when the parser has stored it.
  if (r != parse_outcome::value)
    fail(tok, r == parse_outcome::out_of_range ? "too large for a double" : "", real_kind, what);
  return v;
}

int32_t value_reader::read_int(std::string_view what) {
  const std::string tok = next_token(int_kind, what);
  int32_t v = 0;
  const parse_outcome r = parse_int_value(tok, v);
  if (r != parse_outcome::value)
    fail(tok, r == parse_outcome::out_of_range ? "outside the 32-bit integer range" : "", int_kind, what);
  return v;
}

}  // namespace cell
