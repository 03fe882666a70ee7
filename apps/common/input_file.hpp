// A text input that must be a regular file. Whatever else stands under the
// name (a directory, a FIFO, a device, a socket) is refused with a read error
// that says what it is, at once: the open neither waits for a FIFO's writer
// nor leaves an endless device to be read.
#pragma once
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace cell {

// What stands under a file name, as messages call it: "a regular file",
// "a directory", "a FIFO", "a character device", ...
const char* file_kind(unsigned mode);

class input_file {
 public:
  // Raises read_error: the file cannot be opened or is not a regular file.
  explicit input_file(const std::string& name);
  ~input_file();
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  std::istream& stream() { return in_; }

 private:
  class buffer : public std::streambuf {
   public:
    explicit buffer(int fd) : fd_(fd) {}
   protected:
    int_type underflow() override;
   private:
    int fd_;
    char data_[65536];
  };
  int fd_ = -1;
  std::unique_ptr<buffer> buf_;
  std::istream in_;
};

}  // namespace cell
