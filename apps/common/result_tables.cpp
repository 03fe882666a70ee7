/*
 * Opens a program's result tables and writes their rows one frequency at a time. add formats a row
 * and notes its first unfit number without touching a file; write looks at the gathered rows
 * before it writes the first, then empties the list for the next frequency. The rows keep pointers
 * to their tables, so a table must not move between add and write.
 */
#include "apps/common/result_tables.hpp"

#include <cmath>

#include "apps/common/exit_codes.hpp"
#include "apps/common/free_format.hpp"

namespace cell {

std::vector<out_file> open_tables(std::span<const table_spec> specs) {
  std::vector<out_file> files;
  files.reserve(specs.size());
  for (const table_spec& s : specs) {
    files.emplace_back(s.name);
    if (s.header != nullptr) {
      files.back().write_line(s.header);
      files.back().flush();
    }
  }
  return files;
}

void frequency_rows::add(out_file& f, std::initializer_list<double> values, row_format format) {
  pending p{&f, table_row(values, format), 0, 0.0};
  int column = 0;
  for (double v : values) {
    ++column;
    // Formatted alone, since asterisks found in the joined row would not tell which column they
    // came from.
    const std::string field = table_row({v}, format);
    if (p.bad_column == 0 && (!std::isfinite(v) || field.find('*') != std::string::npos)) {
      p.bad_column = column;
      p.bad_value = v;
    }
  }
  rows_.push_back(std::move(p));
}

void frequency_rows::write(double frec) {
  for (const pending& p : rows_) {
    if (p.bad_column == 0) continue;
    const std::string what = std::isfinite(p.bad_value) ? format_real(p.bad_value) + ", too wide for its field"
                                                         : format_real(p.bad_value);
    throw stop_run{exit_code::non_finite_result,
                   "result not written: column " + std::to_string(p.bad_column) + " of " + p.file->name() + " at " +
                       format_real(frec) + " Hz is " + what +
                       "; the tables keep the rows of the frequencies before it"};
  }
  for (pending& p : rows_) {
    p.file->write_line(p.text);
    p.file->flush();
  }
  rows_.clear();
}

}  // namespace cell
