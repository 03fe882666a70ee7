// The set of result tables of a program: opened in order once the deck and
// the material map have been read and checked (so that a run stopped by them
// leaves an earlier run's tables as they were); those with a header receive
// it at once.
#pragma once
#include <span>
#include <vector>

#include "apps/common/out_file.hpp"

namespace cell {

struct table_spec {
  const char* name;
  const char* header;  // nullptr: the table has no header line
};

std::vector<out_file> open_tables(std::span<const table_spec> specs);

}  // namespace cell
