// The set of result tables of a program: opened in order once the deck and
// the material map have been read and checked (so that a run stopped by them
// leaves an earlier run's tables as they were); those with a header receive
// it at once.
#pragma once
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "apps/common/out_file.hpp"

namespace cell {

struct table_spec {
  const char* name;
  const char* header;  // nullptr: the table has no header line
};

std::vector<out_file> open_tables(std::span<const table_spec> specs);

// The rows of one frequency across a program's tables, written together once
// every number is finite and fits its field: a frequency is in every table or
// in none, and no table receives NaN, Infinity or asterisks. A number that
// does not fit stops the run (code 7) with a message naming the table, the
// column and the frequency; the rows of the frequencies before it stay.
class frequency_rows {
 public:
  void add(out_file& f, std::initializer_list<double> values, row_format format = row_format::fixed);
  void write(double frec);

 private:
  struct pending {
    out_file* file;
    std::string text;
    int bad_column;  // 0: every number fits
    double bad_value;
  };
  std::vector<pending> rows_;
};

}  // namespace cell
