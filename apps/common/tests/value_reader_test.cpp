#include "apps/common/value_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using cell::read_error;
using cell::value_reader;

TEST(ValueReader, CommentsBlankLinesAndExponentLetters) {
  std::istringstream bare("1.5\n3\n37.0d9\n-2E-3\n4\n");
  std::istringstream commented("1.5  first frequency\n\n   3,count\n\n\n37.0D9 grains\n-2e-3\t tab\n+4 , x\n");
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
  for (const c& k : {c{"2", 2.0}, c{"2.", 2.0}, c{".5", 0.5}, c{"-0.25", -0.25}, c{"1e-400", 0.0},
                     c{"6.5d+09", 6.5e9}}) {
    double v = -1.0;
    EXPECT_TRUE(cell::parse_real(k.text, v)) << k.text;
    EXPECT_EQ(v, k.value) << k.text;
  }
  for (const char* bad : {"", "abc", "1.0x", "1e", "1.2.3", "inf", "nan", "0x1p3", "1e999", "e5", "."}) {
    double v = 0.0;
    EXPECT_FALSE(cell::parse_real(bad, v)) << bad;
  }
}

TEST(ValueReader, IntegersRejectDecimalPointsAndOverflow) {
  int32_t v = 0;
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
    r.read_real("fmax");
    FAIL() << "no error at end of input";
  } catch (const read_error& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("ends after line 3"), std::string::npos) << m;
    EXPECT_NE(m.find("fmax"), std::string::npos) << m;
  }
}

}  // namespace
