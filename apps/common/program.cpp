#include "apps/common/program.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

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

int run_program(int argc, char** argv, const program_info& info, const std::function<int(const run_options&)>& body) {
  run_options opts;
  std::string bad;
  if (argc <= 1) return run_program([&] { return body(opts); });
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(info.help, stdout);
    std::fputs(run_options_help, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", info.name, CELL_VERSION);
    return 0;
  }
  if (parse_run_options(argc, argv, opts, bad)) return run_program([&] { return body(opts); });
  std::fprintf(stderr, "%s: %s\n", info.name, bad.c_str());
  std::fprintf(stderr, "usage: %s < deck      (%s --help for the deck, the files and the exit codes)\n", info.name,
               info.name);
  return exit_code::usage;
}

}  // namespace cell
