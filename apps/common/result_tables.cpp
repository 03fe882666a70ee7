#include "apps/common/result_tables.hpp"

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

}  // namespace cell
