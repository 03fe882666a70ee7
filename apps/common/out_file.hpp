// Result and map files: created (or emptied) under a fixed name in the working
// directory. Every failure to create, write or close one raises output_error,
// naming the file and the system's reason; nothing is lost silently.
#pragma once
#include <cstdio>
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
  enum class open_mode { now, at_first_write };

  out_file() = default;
  explicit out_file(std::string name, open_mode mode = open_mode::now);
  ~out_file();
  out_file(out_file&& o) noexcept;
  out_file& operator=(out_file&& o) noexcept;
  out_file(const out_file&) = delete;
  out_file& operator=(const out_file&) = delete;

  const std::string& name() const { return name_; }
  void write_line(std::string_view text);  // text and a newline
  void flush();                            // hand what is buffered to the system
  void close();

 private:
  void open();
  [[noreturn]] void fail(const char* what, int err) const;
  std::string name_;
  std::FILE* f_ = nullptr;
};

// One row of a result table in the layout (10F32.17): each number right-aligned
// in 32 characters with 17 decimals, no separator. The row goes to the system
// at once, so a run that stops later keeps every finished row.
void write_row(out_file& f, std::initializer_list<double> values);
std::string table_row(std::initializer_list<double> values);

}  // namespace cell
