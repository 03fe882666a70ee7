// Reading of decks and material maps: one value per read, each read starting
// on a new line; the rest of the line after a blank or a comma is ignored and
// blank lines are skipped. Reals accept the exponent letters e, E, d and D;
// integers are written without a decimal point. A line is at most
// max_line_bytes long, so that no input (an endless stream, a device) makes a
// read take unbounded memory or time.
#pragma once
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cell {

// A value that is missing or cannot be read. The message names the source,
// the line, the text found and what was expected.
class read_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t max_line_bytes = 65536;

class value_reader {
 public:
  // source: how messages name the input ("standard input", "file matnum").
  value_reader(std::istream& in, std::string source) : in_(in), source_(std::move(source)) {}

  double read_real(std::string_view what);
  int32_t read_int(std::string_view what);
  int line_number() const { return line_; }
  // Whether a line that is not blank follows; if so the input is read up to
  // and including it, and found holds its first item (as a value would be
  // read). what: what a further line would be taken for, for messages.
  bool more_input(std::string_view what, std::string& found);

 private:
  // kind: "a real number", "an integer without decimal point".
  std::string next_token(std::string_view kind, std::string_view what);
  // The first item of the next line that is not blank; false at the end of the input.
  bool next_item(std::string_view kind, std::string_view what, std::string& item);
  // The next line into buf_, without its newline; false at the end of the input.
  bool next_line(std::string_view kind, std::string_view what);
  // cause: why found is not a value, when more can be said than that it is not one.
  [[noreturn]] void fail(std::string_view found, std::string_view cause, std::string_view kind,
                         std::string_view what) const;

  std::istream& in_;
  std::string source_;
  std::string buf_;
  int line_ = 0;
};

// Syntax checks and conversions of one token; false when the token is not a
// value of that type or does not fit it.
bool parse_real(std::string_view token, double& value);
bool parse_int(std::string_view token, int32_t& value);

// The same, telling a token of the right form whose value does not fit (a
// real beyond the largest double, an integer beyond 32 bits) from one that is
// not a value of the type at all.
enum class parse_outcome { value, not_a_value, out_of_range };
parse_outcome parse_real_value(std::string_view token, double& value);
parse_outcome parse_int_value(std::string_view token, int32_t& value);

}  // namespace cell
