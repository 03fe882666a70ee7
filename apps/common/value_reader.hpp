// Reading of decks and material maps: one value per read, each read starting
// on a new line; the rest of the line after a blank or a comma is ignored and
// blank lines are skipped. Reals accept the exponent letters e, E, d and D;
// integers are written without a decimal point.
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

class value_reader {
 public:
  // source: how messages name the input ("standard input", "file matnum").
  value_reader(std::istream& in, std::string source) : in_(in), source_(std::move(source)) {}

  double read_real(std::string_view what);
  int32_t read_int(std::string_view what);
  int line_number() const { return line_; }

 private:
  // kind: "a real number", "an integer without decimal point".
  std::string next_token(std::string_view kind, std::string_view what);
  [[noreturn]] void fail(std::string_view found, std::string_view kind, std::string_view what) const;

  std::istream& in_;
  std::string source_;
  std::string buf_;
  int line_ = 0;
};

// Syntax checks and conversions of one token; false when the token is not a
// value of that type or does not fit it.
bool parse_real(std::string_view token, double& value);
bool parse_int(std::string_view token, int32_t& value);

}  // namespace cell
