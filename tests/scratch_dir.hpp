// A fresh directory under the system's temporary directory, removed at the end.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <cstdlib>
#include <string>

// Creates a uniquely named directory and owns it through root_, deleting it with its contents on
// destruction. Copying is disabled because two owners would remove the same tree.
class scratch_dir {
 public:
  explicit scratch_dir(const std::string& tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("cell_" + tag + "_XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create a scratch directory");
    // mkdtemp has replaced the X's in place, so tmpl holds the real name only now.
    root_ = tmpl;
  }
  ~scratch_dir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  std::string path(const std::string& name = "") const { return name.empty() ? root_.string() : (root_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string.
  std::string read(const std::string& name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(root_ / name); }

 private:
  std::filesystem::path root_;
};
