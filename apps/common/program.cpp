#include "apps/common/program.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "apps/common/exit_codes.hpp"
#include "apps/common/out_file.hpp"
#include "apps/common/run_lock.hpp"
#include "apps/common/standard_streams.hpp"
#include "apps/common/value_reader.hpp"

namespace cell {

namespace {

// Whatever is still buffered for standard output goes to the system; a
// failure there is an output failure of the run.
int flushed_standard_output(int code) {
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "output error: cannot write standard output: %s\n", std::strerror(errno));
    return exit_code::output_error;
  }
  return code;
}

// The help text with every "{program}" replaced by the program's name (one
// text serves both builds of a program).
std::string help_of(const program_info& info) {
  std::string text = info.help;
  constexpr std::string_view mark = "{program}";
  for (std::size_t p = text.find(mark); p != std::string::npos; p = text.find(mark, p + 1))
    text.replace(p, mark.size(), info.name);
  return text;
}

// A run proper: the standard streams are checked, the working directory is
// taken for this run, and the body runs with standard output line-buffered.
int run_in_directory(const char* name, const std::function<int()>& body) {
  // 1. Descriptors 0, 1 and 2 open: a closed one would be taken by the first
  //    file the run creates.
  if (const int fd = closed_standard_descriptor(); fd >= 0) {
    std::fprintf(stderr, "%s: %s (descriptor %d) is closed; start the program with it open\n", name,
                 standard_stream_name(fd), fd);
    return fd == 0 ? exit_code::read_error : exit_code::output_error;
  }
  if (standard_input_is_directory()) {
    std::fprintf(stderr, "read error: standard input is a directory, not a deck\n");
    return exit_code::read_error;
  }
  // 2. Every console line on its way as soon as it is complete.
  keep_standard_output_current();
  // 3. One run per directory.
  const run_lock lock;
  if (lock.status() == run_lock::state::taken) {
    std::fprintf(stderr, "%s: another run is under way in this directory (it holds the directory's lock); "
                 "wait for it to end or run in another directory\n", name);
    return exit_code::run_locked;
  }
  // 4. The run.
  return run_program(body);
}

}  // namespace

int run_program(const std::function<int()>& body) {
  int code = 0;
  try {
    code = body();
  } catch (const stop_run& s) {
    code = s.code;
    if (!s.message.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", s.message.c_str());
    }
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
  if (code == exit_code::output_error) {
    std::fflush(stdout);  // its failure is the one already reported
    return code;
  }
  return flushed_standard_output(code);
}

int run_program(int argc, char** argv, const program_info& info, const std::function<int(const run_options&)>& body) {
  run_options opts;
  if (argc <= 1) return run_in_directory(info.name, [&] { return body(opts); });
  const bool help = std::strcmp(argv[1], "--help") == 0, version = std::strcmp(argv[1], "--version") == 0;
  if ((help || version) && argc == 2) {
    if (help) {
      const std::string text = help_of(info) + run_options_help;
      std::fputs(text.c_str(), stdout);
    } else {
      std::printf("%s %s\n", info.name, CELL_VERSION);
    }
    return flushed_standard_output(0);
  }
  std::string bad;
  if (help || version)
    std::fprintf(stderr, "%s: unexpected argument '%s' after %s\n", info.name, argv[2], argv[1]);
  else if (parse_run_options(argc, argv, opts, bad, info.takes_boundary))
    return run_in_directory(info.name, [&] { return body(opts); });
  else
    std::fprintf(stderr, "%s: %s\n", info.name, bad.c_str());
  std::fprintf(stderr, "usage: %s < deck      (%s --help for the deck, the files and the exit codes)\n", info.name,
               info.name);
  return exit_code::usage;
}

}  // namespace cell
