// The run options of shearcell, compcell and satcell, from a shell: --max-side lifts the
// 75-element limit, --threads and --memory bound what a run takes, and bad
// values end the run before it starts, with the usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

std::string homogeneous_deck(int nx, int ny, int nfreq = 2) {
  deck_header h;
  h.nx = nx, h.ny = ny, h.nfreq = nfreq;
  return deck_text(h, {fluid_material{}});
}

program_result run_in(const scratch_dir& dir, const char* exe, const std::string& deck,
                      const std::vector<std::string>& args) {
  return run_program_in(exe, dir.path(), deck, args);
}

TEST(RunOptions, BadArgumentsPrintTheUsageAndStopWith5) {
  struct row {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<row> rows = {
      {{"--frobnicate"}, "unknown argument '--frobnicate'"},
      {{"--threads", "0"}, "--threads takes a whole number of threads from 1 to 1024, not '0'"},
      {{"--threads", "2.5"}, "not '2.5'"},
      {{"--threads=x"}, "not 'x'"},
      {{"--max-side"}, "--max-side takes a whole number of elements per side from 1 to 3000"},
      {{"--max-side", "3001"}, "not '3001'"},
      {{"--memory", "-1"}, "--memory takes a whole number of MB"},
      {{"--threads", "2", "extra"}, "unknown argument 'extra'"},
      {{"--solver", "fast"}, "--solver takes exact or symmetric, not 'fast'"},
      {{"--solver"}, "--solver takes exact or symmetric"},
  };
  for (const char* exe : {SHEARCELL_PATH, COMPCELL_PATH, SATCELL_PATH})
    for (const row& r : rows) {
      scratch_dir dir("opts_bad");
      const program_result res = run_in(dir, exe, homogeneous_deck(2, 2), r.args);
      EXPECT_EQ(res.exit_code, 5) << r.message;
      EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
      EXPECT_NE(res.err.find("usage: "), std::string::npos) << res.err;
      EXPECT_EQ(res.out, "");
      EXPECT_FALSE(dir.exists("p55.freq") || dir.exists("p33.freq") || dir.exists("vp55.freq")) << r.message;
    }
}

// Without the option the sides stop at 75 as always; with it, at N, with the
// same message naming the limit. A homogeneous 80 x 2 sample then shears
// simply: p55 is the frame's 6 GPa.
TEST(RunOptions, MaxSideMovesTheLimitOfTheCountChecks) {
  struct row {
    int nx, ny;
    std::vector<std::string> args;
    int code;
    std::string line;
  };
  const std::vector<row> rows = {
      {80, 2, {}, 56, " nx = 80 mnx = 75"},
      {80, 2, {"--max-side", "60"}, 56, " nx = 80 mnx = 60"},
      {2, 90, {"--max-side", "80"}, 57, " ny = 90 mny = 80"},
      {80, 2, {"--max-side", "80"}, 55, ""},
      {80, 2, {"--max-side=100", "--threads", "2"}, 55, ""},
  };
  for (const row& r : rows) {
    scratch_dir dir("opts_side");
    dir.write("matnum", uniform_map(r.nx, r.ny, 1));
    const program_result res = run_in(dir, SHEARCELL_PATH, homogeneous_deck(r.nx, r.ny), r.args);
    EXPECT_EQ(res.exit_code, r.code) << r.nx << " x " << r.ny << res.err;
    if (!r.line.empty()) {
      EXPECT_NE(res.out.find("\n" + r.line + "\n"), std::string::npos) << res.out;
      continue;
    }
    const std::vector<std::string> rows_fe = split_lines(dir.read("p55_fe.freq"));
    ASSERT_EQ(rows_fe.size(), 2u);
    for (const std::string& line : rows_fe) EXPECT_NEAR(fields_of(line)[1], 6e9, 6e9 * 1e-9) << line;
  }
}

// A run that cannot solve even one frequency in the memory it may use stops
// before its first frequency, saying how much it needs; the tables keep their
// headers and nothing else.
// The memory check comes before any result file: an earlier run's tables
// and maps are left as they were, with either solver.
TEST(RunOptions, ADeckBeyondTheMemoryStopsBeforeAnyResultFileWith4) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--memory", "20"}, std::vector<std::string>{"--max-side", "75", "--memory", "20"},
        std::vector<std::string>{"--solver", "symmetric", "--memory", "20"}}) {
    scratch_dir dir("opts_memory");
    dir.write("matnum", uniform_map(40, 40, 1));
    dir.write("p33.freq", "an earlier run's table\n");
    dir.write("kav_global_gnu", "an earlier run's map\n");
    const program_result res = run_in(dir, COMPCELL_PATH, homogeneous_deck(40, 40), args);
    EXPECT_EQ(res.exit_code, 4) << res.err;
    EXPECT_NE(res.err.find("out of memory: the 40 x 40 mesh needs "), std::string::npos) << res.err;
    EXPECT_NE(res.err.find(" MB to solve one frequency at a time; 20 MB are at hand"), std::string::npos) << res.err;
    EXPECT_EQ(res.out.find("cycle"), std::string::npos);
    EXPECT_EQ(dir.read("p33.freq"), "an earlier run's table\n");
    EXPECT_EQ(dir.read("kav_global_gnu"), "an earlier run's map\n");
    EXPECT_FALSE(dir.exists("vp33_fe.freq"));
  }
  // The same deck in 1000 MB runs to the end, with either solver.
  for (const char* solver : {"exact", "symmetric"}) {
    scratch_dir dir("opts_memory_ok");
    dir.write("matnum", uniform_map(40, 40, 1));
    EXPECT_EQ(run_in(dir, COMPCELL_PATH, homogeneous_deck(40, 40), {"--memory", "1000", "--solver", solver}).exit_code, 33);
  }
}

}  // namespace
