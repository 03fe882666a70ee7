// The run options of the programs, from a shell: --max-side lifts the
// 75-element limit, --threads and --memory bound what a run takes, and bad
// values end the run before it starts, with the usage.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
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

// The numbers of a free-format line (a map file's "i j value ...").
std::vector<double> words_of(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  for (double x; in >> x;) v.push_back(x);
  return v;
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
      {{"--pressure-maps", "0"}, "--pressure-maps takes frequencies as indices from 1 or as F Hz above 0"},
      {{"--pressure-maps", "1,,2"}, "not '1,,2'"},
      {{"--pressure-maps=12 Hz"}, "not '12 Hz'"},
      {{"--pressure-maps", "-5Hz"}, "not '-5Hz'"},
      {{"--pressure-maps"}, "--pressure-maps takes frequencies"},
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
  // The complex-symmetric solver's assembly leaves the unused tails of its
  // arrays untouched, so it needs less than 20 MB at 40 x 40.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--memory", "20"}, std::vector<std::string>{"--max-side", "75", "--memory", "20"},
        std::vector<std::string>{"--solver", "symmetric", "--memory", "5"}}) {
    scratch_dir dir("opts_memory");
    dir.write("matnum", uniform_map(40, 40, 1));
    dir.write("p33.freq", "an earlier run's table\n");
    dir.write("kav_global_gnu", "an earlier run's map\n");
    const program_result res = run_in(dir, COMPCELL_PATH, homogeneous_deck(40, 40), args);
    EXPECT_EQ(res.exit_code, 4) << res.err;
    EXPECT_NE(res.err.find("out of memory: the 40 x 40 mesh needs "), std::string::npos) << res.err;
    EXPECT_NE(res.err.find(" MB to solve one frequency at a time; " + args.back() + " MB are at hand"),
              std::string::npos)
        << res.err;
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
  // The complex-symmetric solver's check uses the analysis's sizes: the
  // memory its message names runs the mesh, one MB less stops it.
  for (const auto& [nx, ny] : {std::pair{40, 40}, std::pair{90, 60}}) {
    SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny));
    scratch_dir dir("opts_memory_edge");
    dir.write("matnum", uniform_map(nx, ny, 1));
    const std::vector<std::string> base = {"--solver", "symmetric", "--max-side", "90", "--memory"};
    const auto with = [&](int64_t mb) {
      std::vector<std::string> args = base;
      args.push_back(std::to_string(mb));
      return run_in(dir, COMPCELL_PATH, homogeneous_deck(nx, ny), args);
    };
    // A budget below the first check's bound names that bound ("needs at
    // least"); the analysis's check names the whole need.
    int64_t needed = 1;
    for (bool whole = false; !whole;) {
      const program_result refused = with(needed);
      ASSERT_EQ(refused.exit_code, 4) << refused.err;
      const std::size_t at = refused.err.find(" mesh needs ");
      ASSERT_NE(at, std::string::npos) << refused.err;
      std::string rest = refused.err.substr(at + 12);
      whole = rest.rfind("at least ", 0) != 0;
      if (!whole) rest = rest.substr(9);
      const int64_t named = std::stoll(rest);
      ASSERT_GT(named, needed) << refused.err;
      needed = named;
    }
    const program_result short_by_one = with(needed - 1);
    EXPECT_EQ(short_by_one.exit_code, 4) << short_by_one.err;
    EXPECT_NE(short_by_one.err.find("needs " + std::to_string(needed) + " MB"), std::string::npos) << short_by_one.err;
    EXPECT_EQ(with(needed).exit_code, 33);
  }
}

// --pressure-maps adds the maps of the named frequencies, by index or by the
// nearest in log f, to whatever a program writes anyway: compcell's fort.50
// .. fort.59 stay, and its |p| is the modulus of the new map's Re p, Im p. An
// index beyond the sweep stops the run with 5 before any file.
TEST(RunOptions, PressureMapsOfNamedFrequencies) {
  deck_header h;
  h.nx = 3, h.ny = 4, h.nfreq = 12, h.fmin = 1, h.fmax = 1e4, h.nmat = 2;
  fluid_material brine, gas;
  gas.kf = 2e7, gas.rof = 100, gas.eta = 2e-5;
  const std::string deck = deck_text(h, {brine, gas});
  const std::string map = map_text(3, 4, [](int, int j) { return j <= 2 ? 1 : 2; });
  for (const char* exe : {SHEARCELL_PATH, COMPCELL_PATH, SATCELL_PATH}) {
    const bool sat = std::string(exe) == SATCELL_PATH;
    scratch_dir dir("opts_pressure");
    dir.write(sat ? "matnum_p55" : "matnum", map);
    const std::string d = sat ? deck_text(h, {oil_water_material{}, oil_water_material{}}) : deck;
    // 300 Hz: log10 300 = 2.48 lies nearest to the 8th frequency (log10 f = 7 * 4/11 = 2.55).
    const program_result r = run_in(dir, exe, d, {"--pressure-maps", "11,2,300Hz", "--pressure-maps=2"});
    ASSERT_EQ(r.exit_code, std::string(exe) == SHEARCELL_PATH ? 55 : 33) << r.err;
    for (int k = 1; k <= 12; ++k)
      EXPECT_EQ(dir.exists("fluid_pressure_" + std::to_string(k)), k == 2 || k == 8 || k == 11) << exe << " " << k;
    const auto lines = split_lines(dir.read("fluid_pressure_2"));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0].rfind(" 1 1 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[3].rfind(" 1 2 ", 0), 0u) << lines[3];  // rows from the bottom, i inner
    if (std::string(exe) == COMPCELL_PATH) {
      const auto modulus = split_lines(dir.read("fort.51"));
      ASSERT_EQ(modulus.size(), 12u);
      for (std::size_t e = 0; e < 12; ++e) {
        const auto p = words_of(lines[e]), q = words_of(modulus[e]);
        ASSERT_EQ(p.size(), 4u) << lines[e];
        ASSERT_EQ(q.size(), 3u) << modulus[e];
        EXPECT_NEAR(std::hypot(p[2], p[3]), q[2], 1e-12 * q[2]) << lines[e];
      }
    }
    scratch_dir beyond("opts_pressure_beyond");
    beyond.write(sat ? "matnum_p55" : "matnum", map);
    const program_result b = run_in(beyond, exe, d, {"--pressure-maps", "13"});
    EXPECT_EQ(b.exit_code, 5);
    EXPECT_NE(b.err.find("--pressure-maps 13: the sweep has 12 frequencies"), std::string::npos) << b.err;
    EXPECT_FALSE(beyond.exists("kav_global_gnu"));
  }
}

}  // namespace
