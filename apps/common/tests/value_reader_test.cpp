/*
 * Tests the reader of one value per line from both ends: the token parsers alone, on forms they
 * must take or refuse, and value_reader over string streams, where blank lines, trailing text,
 * line numbers and the length limit matter. Failures are checked by the parts of the message a
 * user needs, and the last case covers the quoting of text in those messages.
 */
#include "apps/common/value_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "apps/common/shown_text.hpp"

namespace {

using cell::read_error;
using cell::value_reader;

TEST(ValueReader, CommentsBlankLinesAndExponentLetters) {
  std::istringstream bare("1.5\n3\n37.0d9\n-2E-3\n4\n");
  std::istringstream commented("1.5  first frequency\n\n   3,count\n\n\n37.0D9 grains\n-2e-3\t tab\n+4 , x\n");
  // Both streams hold the same five values, so the same reads must succeed on each, whatever
  // follows a blank, a tab or a comma.
  for (std::istream* in : {static_cast<std::istream*>(&bare), static_cast<std::istream*>(&commented)}) {
    value_reader r(*in, "standard input");
    EXPECT_EQ(r.read_real("a"), 1.5);
    EXPECT_EQ(r.read_int("b"), 3);
    EXPECT_EQ(r.read_real("c"), 37.0e9);
    EXPECT_EQ(r.read_real("d"), -2e-3);
    EXPECT_EQ(r.read_int("e"), 4);
  }
}

TEST(ValueReader, RealsInEveryOrdinaryForm) {
  struct c { const char* text; double value; };
  // Underflow is accepted: 1e-400 becomes 0, while 1e999 in the list below is refused.
  for (const c& k : {c{"2", 2.0}, c{"2.", 2.0}, c{".5", 0.5}, c{"-0.25", -0.25}, c{"1e-400", 0.0},
                     c{"6.5d+09", 6.5e9}}) {
    // Starts at a value that no case expects, so a parser that returned true without storing would
    // be noticed.
    double v = -1.0;
    EXPECT_TRUE(cell::parse_real(k.text, v)) << k.text;
    EXPECT_EQ(v, k.value) << k.text;
  }
  // strtod alone would accept inf, nan and 0x1p3, and would read the front of 1.0x, so the refusal
  // must come from the parser's own check of the form.
  for (const char* bad : {"", "abc", "1.0x", "1e", "1.2.3", "inf", "nan", "0x1p3", "1e999", "e5", "."}) {
    double v = 0.0;
    EXPECT_FALSE(cell::parse_real(bad, v)) << bad;
  }
}

TEST(ValueReader, IntegersRejectDecimalPointsAndOverflow) {
  int32_t v = 0;
  // The magnitude is one more than the largest int32_t, so the range can be judged only with the
  // sign.
  EXPECT_TRUE(cell::parse_int("-2147483648", v));
  EXPECT_EQ(v, INT32_MIN);
  for (const char* bad : {"4.0", "4.", "1e3", "2147483648", "12a", "-", ""}) EXPECT_FALSE(cell::parse_int(bad, v)) << bad;
}

TEST(ValueReader, ErrorsNameSourceLineTextAndExpectation) {
  std::istringstream in("1.0\n\n4.5 ny\n");
  value_reader r(in, "standard input");
  r.read_real("fmin");
  try {
    r.read_int("nx");
    FAIL() << "no error";
  } catch (const read_error& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("standard input"), std::string::npos) << m;
    EXPECT_NE(m.find("line 3"), std::string::npos) << m;
    EXPECT_NE(m.find("\"4.5\""), std::string::npos) << m;
    EXPECT_NE(m.find("integer"), std::string::npos) << m;
    EXPECT_NE(m.find("nx"), std::string::npos) << m;
  }
  try {
    // The failed read has used up its line, so this one meets the end of the input.
    r.read_real("fmax");
    FAIL() << "no error at end of input";
  } catch (const read_error& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("ends after line 3"), std::string::npos) << m;
    EXPECT_NE(m.find("fmax"), std::string::npos) << m;
  }
}

TEST(ValueReader, OutOfRangeIsToldFromNotAValue) {
  double d = 0.0;
  int32_t i = 0;
  EXPECT_EQ(cell::parse_real_value("1e309", d), cell::parse_outcome::out_of_range);
  EXPECT_EQ(cell::parse_real_value("-1.0D400", d), cell::parse_outcome::out_of_range);
  // A wrong form outweighs a value out of range: the trailing letter decides, here and for 99x.
  EXPECT_EQ(cell::parse_real_value("1e309x", d), cell::parse_outcome::not_a_value);
  EXPECT_EQ(cell::parse_int_value("-2147483649", i), cell::parse_outcome::out_of_range);
  // A hundred digits would overflow 64 bits as well, so the parser has to stop accumulating but go
  // on checking.
  EXPECT_EQ(cell::parse_int_value(std::string(100, '9'), i), cell::parse_outcome::out_of_range);
  EXPECT_EQ(cell::parse_int_value("99x", i), cell::parse_outcome::not_a_value);
}

TEST(ValueReader, LinesAreBoundedAtTheLimitAndNoFurther) {
  // 65535 blanks and the 7 make exactly 65536 bytes; the newline is not counted. The second stream
  // has one byte more.
  std::istringstream at_limit(std::string(cell::max_line_bytes - 1, ' ') + "7\n");
  EXPECT_EQ(value_reader(at_limit, "s").read_int("n"), 7);
  std::istringstream over(std::string(cell::max_line_bytes, ' ') + "7\n");
  value_reader r(over, "s");
  try {
    r.read_int("n");
    FAIL() << "a line over the limit was read";
  } catch (const read_error& e) {
    EXPECT_NE(std::string(e.what()).find("s, line 1: a line longer than 65536 bytes"), std::string::npos) << e.what();
  }
}

TEST(ShownText, ControlBytesEscapedLongTextCut) {
  struct c { std::string text, shown; };
  // The length 6 is given because the text holds a NUL, which would otherwise end it. The literal
  // below is split so that the 1 is not taken into the hexadecimal escape.
  for (const c& k : {c{"1.0", "\"1.0\""}, c{std::string("a\0b\r\t\x1b", 6), "\"a\\0b\\r\\t\\x1B\""},
                     c{"\xEF\xBB\xBF" "1", "\"\\xEF\\xBB\\xBF1\""}, c{"q\"\\", "\"q\\\"\\\\\""},
                     c{std::string(41, 'x'), "\"" + std::string(40, 'x') + "...\" (41 bytes)"}})
    EXPECT_EQ(cell::shown_text(k.text), k.shown) << k.text;
}

}  // namespace
