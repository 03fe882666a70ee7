#include "apps/common/program.hpp"

#include <cstdio>
#include <new>

#include "apps/common/exit_codes.hpp"
#include "apps/common/out_file.hpp"
#include "apps/common/value_reader.hpp"

namespace cell {

int run_program(const std::function<int()>& body) {
  int code = 0;
  try {
    code = body();
  } catch (const stop_run& s) {
    code = s.code;
  } catch (const read_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "read error: %s\n", e.what());
    code = exit_code::read_error;
  } catch (const output_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "output error: %s\n", e.what());
    code = exit_code::output_error;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "out of memory: the fixed-capacity arrays cannot be allocated\n");
    code = exit_code::out_of_memory;
  }
  std::fflush(stdout);
  return code;
}

}  // namespace cell
