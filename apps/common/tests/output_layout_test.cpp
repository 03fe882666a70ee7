/*
 * Checks how numbers become text on the way to the result files: table fields of 32 characters,
 * the rows one frequency sends to several tables together, and labelled lines in free format. The
 * layout cases compare whole strings, padding included, while the round-trip cases read the text
 * back with strtod and ask for the same double. The frequency case writes files in a scratch
 * directory and reads them only after its out_file objects have ended and flushed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "apps/common/free_format.hpp"
#include "apps/common/exit_codes.hpp"
#include "apps/common/out_file.hpp"
#include "apps/common/result_tables.hpp"
#include "scratch_dir.hpp"

namespace {

TEST(TableLayout, FieldsOf32With17Decimals) {
  const std::string row = cell::table_row({10.0, 2000.5, 2001.0});
  // Three fields of 32 with nothing between them. Ten takes 2 digits, the point and 17 decimals,
  // 20 characters, so 12 blanks stand before it.
  ASSERT_EQ(row.size(), 96u);
  EXPECT_EQ(row.substr(0, 32), std::string(12, ' ') + "10.00000000000000000");
  EXPECT_EQ(row.substr(32, 32), std::string(10, ' ') + "2000.50000000000000000");
  // No double is exactly 2.0005, and the last decimals show the nearest one. Padding the shortest
  // text with zeros would fail here.
  EXPECT_EQ(cell::format_fixed(2000.5 / 1000.0, 32, 17), std::string(13, ' ') + "2.00050000000000017");
  EXPECT_EQ(cell::format_fixed(1.0, 32, 17), std::string(13, ' ') + "1.00000000000000000");
}

TEST(TableLayout, NumbersThatDoNotFitAndNonFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  // The point and 17 decimals leave 14 places for the sign and the integer digits. 1e14 has 15
  // digits and becomes stars; 14 nines just fit. A minus sign takes a place, so 13 nines fit with
  // it and -1e13, with 14 digits, does not.
  EXPECT_EQ(cell::format_fixed(1e14, 32, 17), std::string(32, '*'));
  EXPECT_EQ(cell::format_fixed(99999999999999.0, 32, 17), "99999999999999.00000000000000000");
  EXPECT_EQ(cell::format_fixed(-9999999999999.0, 32, 17), "-9999999999999.00000000000000000");
  EXPECT_EQ(cell::format_fixed(-10000000000000.0, 32, 17), std::string(32, '*'));
  EXPECT_EQ(cell::format_fixed(std::nan(""), 32, 17), std::string(29, ' ') + "NaN");
  EXPECT_EQ(cell::format_fixed(inf, 32, 17), std::string(24, ' ') + "Infinity");
  EXPECT_EQ(cell::format_fixed(-inf, 32, 17), std::string(23, ' ') + "-Infinity");
}

// The scientific layout keeps every digit of a double, whatever its size.
TEST(TableLayout, ScientificFieldsKeepSeventeenDigits) {
  const std::string row = cell::table_row({1.0, -1.2345678901234567e-10}, cell::row_format::scientific);
  ASSERT_EQ(row.size(), 64u);
  EXPECT_EQ(row.substr(0, 32), std::string(10, ' ') + "1.0000000000000000E+00");
  for (double v : {-1.2345678901234567e-10, 2.5e-300, 6e9, 1.0 / 3.0}) {
    // One digit before the point and 16 after it make 17 significant digits, enough to tell any
    // two doubles apart, so the comparison below can be exact.
    const std::string s = cell::format_scientific(v, 32, 16);
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

// A frequency's rows reach every table or none: a value that is not finite,
// or too wide for its field, stops the run (code 7) before any of them.
TEST(FrequencyRows, WholeFrequenciesOrNone) {
  scratch_dir dir("frequency_rows");
  const std::string a = dir.path("a.freq"), b = dir.path("b.freq");
  {
    cell::out_file fa(a), fb(b);
    cell::frequency_rows first;
    first.add(fa, {1.0, 2.0});
    first.add(fb, {1.0, 3.0});
    first.write(1.0);
    // 1e20 is finite, but its 21 integer digits are too wide for a fixed field.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e20}) {
      cell::frequency_rows second;
      // The good row is added first: if rows were checked and written one at a time, it would
      // already be in a.freq when the bad one is met.
      second.add(fa, {10.0, 2.0});
      second.add(fb, {10.0, bad});
      int code = 0;
      std::string message;
      try {
        second.write(10.0);
      } catch (const cell::stop_run& s) {
        code = s.code;
        message = s.message;
      }
      EXPECT_EQ(code, cell::exit_code::non_finite_result) << bad;
      EXPECT_NE(message.find("column 2 of " + b + " at 10 Hz is "), std::string::npos) << message;
    }
  }
  EXPECT_EQ(dir.read("a.freq"), cell::table_row({1.0, 2.0}) + "\n");
  EXPECT_EQ(dir.read("b.freq"), cell::table_row({1.0, 3.0}) + "\n");
}

TEST(FreeFormat, LabelsExactNumbersRoundTrip) {
  // num puts one blank before the number unless the text so far already ends in a blank; an empty
  // line gets the blank too.
  EXPECT_EQ(cell::line().num(0.25).str(), " 0.25");
  EXPECT_EQ(cell::line("h (m)").num(0.25).str(), "h (m) 0.25");
  EXPECT_EQ(cell::line("cycle=     ").num(int32_t{3}).str(), "cycle=     3");
  EXPECT_EQ(cell::line(" nmat = ").num(int32_t{3}).text(" mnmat = ").num(int32_t{2}).str(), " nmat = 3 mnmat = 2");
  for (double v : {0.1, 1.0 / 3.0, 6e9, 16122634007.3036, -2.5e-300, 5e-324}) {
    const std::string s = cell::format_real(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
  EXPECT_EQ(cell::format_real(std::nan("")), "NaN");
  EXPECT_EQ(cell::format_float(100.0f), "100");
  EXPECT_EQ(cell::format_float(std::numeric_limits<float>::infinity()), "Infinity");
}

}  // namespace
