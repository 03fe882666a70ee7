// Result and map files: created (or emptied) under a fixed name in the working
// directory. Every failure to create, write or close one raises output_error,
// naming the file and the system's reason; nothing is lost silently.
//
// Text is gathered in memory by write_line and handed to the system by
// flush, one unit at a time (a table row, a whole map). A unit reaches the
// file whole or not at all: when a write fails part-way (a full disk), the
// file is cut back to the end of the last unit that was written whole before
// the failure is raised.
#pragma once
#include <sys/types.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cell {

class output_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class out_file {
 public:
  // at_first_write: the file is created when its first unit is flushed, so a
  // run that writes nothing to it leaves an existing file as it was.
  enum class open_mode { now, at_first_write };

  out_file() = default;
  explicit out_file(std::string name, open_mode mode = open_mode::now);
  // A unit still gathered is flushed (whole or not at all); errors are not raised here.
  ~out_file();
  out_file(out_file&& o) noexcept;
  out_file& operator=(out_file&& o) noexcept;
  out_file(const out_file&) = delete;
  out_file& operator=(const out_file&) = delete;

  const std::string& name() const { return name_; }
  void write_line(std::string_view text);  // text and a newline, gathered for the next flush
  void flush();                            // the gathered unit to the file, whole or not at all
  void discard();                          // drop the gathered unit
  void close();                            // flush, then close

 private:
  void open();
  void release() noexcept;
  [[noreturn]] void fail(const char* what, int err) const;
  std::string name_;
  int fd_ = -1;
  bool named_ = false;    // a file is attached to the name (opened now or at the first flush)
  off_t committed_ = 0;   // end of the last unit written whole
  std::string pending_;   // the unit being gathered
};

// The layouts of a result table's numbers, each right-aligned in 32
// characters with no separator: fixed, (10F32.17), 17 decimals; scientific,
// (10ES32.16), 17 significant digits, for quantities far from 1 (strains of
// 1e-10) that 17 decimals would cut to a few digits.
enum class row_format { fixed, scientific };

// One row of a result table. The row goes to the system at once, so a run
// that stops later keeps every finished row.
void write_row(out_file& f, std::initializer_list<double> values, row_format format = row_format::fixed);
std::string table_row(std::initializer_list<double> values, row_format format = row_format::fixed);

}  // namespace cell
