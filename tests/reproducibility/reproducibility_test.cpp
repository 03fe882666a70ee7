// Results are a function of the deck and the map alone: two runs write the
// same bytes, and a build without optimisation writes the same results as the
// optimised one (the operation order is fixed in the source, fused
// multiply-add contraction is off in every configuration).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct program_case {
  std::string name;      // the target, and its path below a build tree
  std::string exe;       // in this build
  std::string map_file;  // the material map it reads
  std::string deck;
};

// Everything a run leaves: standard output without the processor-time line,
// standard error, the status and every file of the run directory.
struct run_record {
  int exit_code = -1;
  std::string out, err;
  std::map<std::string, std::string> files;
};

const std::string two_layer_map = map_text(5, 4, [](int i, int j) { return j <= 2 || i == 5 ? 1 : 2; });

deck_header small_header() {
  deck_header h;
  h.nfreq = 3;
  h.fmin = 1.0, h.fmax = 1e4;
  h.nx = 5, h.ny = 4, h.nmat = 2;
  return h;
}

std::vector<program_case> cases(const deck_header& h = small_header()) {
  fluid_material brine, gas;
  gas.km = 4e9, gas.mum = 3e9, gas.phi = 0.25, gas.cappa = 1e-12, gas.rof = 100, gas.kf = 2e7, gas.eta = 2e-5;
  oil_water_material wet, oily;
  wet.sato = 0.2;
  oily.km = 4e9, oily.mum = 3e9, oily.phi = 0.25, oily.cappa = 1e-12, oily.sato = 0.8;
  const std::string fluid_deck = deck_text(h, {brine, gas}), oil_deck = deck_text(h, {wet, oily});
  return {{"shearcell", SHEARCELL_PATH, "matnum", fluid_deck},
          {"compcell", COMPCELL_PATH, "matnum", fluid_deck},
          {"satcell", SATCELL_PATH, "matnum_p55", oil_deck},
          {"satcell_quiet", SATCELL_QUIET_PATH, "matnum_p55", oil_deck}};
}

run_record run_once(const std::string& exe, const program_case& c, const std::vector<std::string>& args = {},
                    const std::string& map = two_layer_map) {
  scratch_dir dir("repro");
  dir.write(c.map_file, map);
  const program_result r = run_program_in(exe, dir.path(), c.deck, args);
  run_record rec;
  rec.exit_code = r.exit_code;
  rec.err = r.err;
  for (const std::string& l : split_lines(r.out))
    if (l.rfind(" running time=", 0) != 0) rec.out += l + "\n";
  for (const auto& e : fs::directory_iterator(dir.path()))
    rec.files[e.path().filename().string()] = dir.read(e.path().filename().string());
  return rec;
}

// The first line where two texts part, for the failure message.
std::string first_difference(const std::string& a, const std::string& b) {
  const std::vector<std::string> la = split_lines(a), lb = split_lines(b);
  for (std::size_t k = 0; k < la.size() || k < lb.size(); ++k) {
    const std::string x = k < la.size() ? la[k] : "(end)", y = k < lb.size() ? lb[k] : "(end)";
    if (x != y) return "line " + std::to_string(k + 1) + ":\n  " + x + "\n  " + y;
  }
  return "the line ends";
}

void expect_same(const run_record& a, const run_record& b, const std::string& what) {
  EXPECT_EQ(a.exit_code, b.exit_code) << what;
  EXPECT_EQ(a.err, b.err) << what;
  EXPECT_TRUE(a.out == b.out) << what << ": standard output differs at " << first_difference(a.out, b.out);
  ASSERT_EQ(a.files.size(), b.files.size()) << what;
  for (const auto& [name, text] : a.files) {
    const auto other = b.files.find(name);
    ASSERT_NE(other, b.files.end()) << what << ": " << name;
    EXPECT_TRUE(text == other->second) << what << ": " << name << " differs at "
                                       << first_difference(text, other->second);
  }
}

TEST(Reproducibility, TwoRunsWriteTheSameBytes) {
  for (const program_case& c : cases()) {
    const run_record first = run_once(c.exe, c), second = run_once(c.exe, c);
    ASSERT_EQ(first.exit_code, c.name == "shearcell" ? 55 : 33) << c.name << first.err;
    EXPECT_GE(first.files.size(), 19u) << c.name;
    EXPECT_NE(first.out.find("cycle"), std::string::npos) << c.name;
    expect_same(first, second, c.name);
  }
}

// The build tree this test belongs to: three levels above apps/shearcell/shearcell.
fs::path this_build() { return fs::path(SHEARCELL_PATH).parent_path().parent_path().parent_path(); }

// Configures (once) and brings up to date an unoptimised tree of the same
// sources beside this build, with the four programs only.
fs::path unoptimised_build() {
  const fs::path source = fs::path(CELL_EXAMPLES_DIR).parent_path();
  const fs::path tree = this_build() / "unoptimised";
  const std::string configure = "cmake -S '" + source.string() + "' -B '" + tree.string() +
                                "' -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 >'" +
                                (this_build() / "unoptimised.log").string() + "' 2>&1";
  const std::string build = "cmake --build '" + tree.string() +
                            "' --target shearcell compcell satcell satcell_quiet >>'" +
                            (this_build() / "unoptimised.log").string() + "' 2>&1";
  if (!fs::exists(tree / "build.ninja") && std::system(configure.c_str()) != 0) return {};
  if (std::system(build.c_str()) != 0) return {};
  return tree;
}

TEST(Reproducibility, UnoptimisedBuildWritesTheSameResults) {
  const fs::path tree = unoptimised_build();
  ASSERT_FALSE(tree.empty()) << "the unoptimised build failed; see " << (this_build() / "unoptimised.log");
  const std::map<std::string, std::string> below = {{"shearcell", "apps/shearcell/shearcell"},
                                                    {"compcell", "apps/compcell/compcell"},
                                                    {"satcell", "apps/satcell/satcell"},
                                                    {"satcell_quiet", "apps/satcell/satcell_quiet"}};
  for (const program_case& c : cases()) {
    const run_record optimised = run_once(c.exe, c);
    const run_record plain = run_once((tree / below.at(c.name)).string(), c);
    ASSERT_EQ(optimised.exit_code, c.name == "shearcell" ? 55 : 33) << c.name << optimised.err;
    expect_same(optimised, plain, c.name + " at -O2 and -O0");
  }
}

// Options that change only how a run is done: the frequencies solved on 1,
// 2, 7 or 16 threads, the workspace sized from the symbolic phase. Each run
// writes the bytes of the run without options, which orders the matrix and
// runs the symbolic phase once and factors every frequency on that structure,
// on the shipped examples (anisocell's three tests per frequency among them)
// and on a nonsquare two-material deck of 32
// frequencies.
TEST(Reproducibility, ThreadCountsAndSizedWorkspaceWriteTheSameBytes) {
  struct run_case {
    program_case c;
    std::string map;
  };
  std::vector<run_case> runs;
  const std::map<std::string, std::string> exe_of = {{"shearcell", SHEARCELL_PATH},
                                                     {"compcell", COMPCELL_PATH},
                                                     {"satcell", SATCELL_PATH},
                                                     {"anisocell", ANISOCELL_PATH}};
  for (const char* name : {"layered", "compression", "inclusion", "oilwater", "anisotropy"}) {
    const fs::path ex = fs::path(CELL_EXAMPLES_DIR) / name;
    auto slurp = [](const fs::path& p) {
      std::ifstream f(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(f), {});
    };
    std::string prog = slurp(ex / "program");
    prog.erase(prog.find_last_not_of(" \n") + 1);
    const std::string map_file = prog == "satcell" ? "matnum_p55" : "matnum";
    runs.push_back({{name, exe_of.at(prog), map_file, slurp(ex / "deck")}, slurp(ex / map_file)});
  }
  const std::string nonsquare = map_text(9, 6, [](int i, int j) { return j <= 2 || i >= 7 ? 1 : 2; });
  deck_header longer = small_header();
  longer.nfreq = 32, longer.nx = 9, longer.ny = 6;  // 32: 7 and 16 threads both take every worker
  for (const program_case& c : cases(longer)) runs.push_back({c, nonsquare});
  const std::vector<std::vector<std::string>> option_sets = {
      {"--threads", "1"}, {"--threads", "2"}, {"--threads=7"}, {"--threads", "16"}, {"--max-side", "75"},
      {"--max-side", "64", "--threads", "3"}};
  for (const run_case& r : runs) {
    const run_record plain = run_once(r.c.exe, r.c, {}, r.map);
    ASSERT_TRUE(plain.exit_code == 55 || plain.exit_code == 33 || plain.exit_code == 13) << r.c.name << plain.err;
    ASSERT_NE(plain.out.find("cycle"), std::string::npos) << r.c.name;
    for (const auto& opts : option_sets) {
      std::string what = r.c.name;
      for (const std::string& o : opts) what += " " + o;
      expect_same(plain, run_once(r.c.exe, r.c, opts, r.map), what);
    }
  }
}

}  // namespace
