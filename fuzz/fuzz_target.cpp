// libFuzzer target around one entry of read_entries.hpp, chosen at build time
// by CELL_FUZZ_ENTRY. The readers' echo goes to standard output, which the
// fuzz script closes (-close_fd_mask=1).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/read_entries.hpp"

#ifndef CELL_FUZZ_ENTRY
#error "build a fuzz target with CELL_FUZZ_ENTRY set to one of the entries of read_entries.hpp"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cell::fuzz::CELL_FUZZ_ENTRY(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
