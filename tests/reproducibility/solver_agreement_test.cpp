// The complex-symmetric solver against the exact path: every table of the
// shipped examples, of the reproducibility decks and of random two-material
// maps agrees to 1e-10 (relative for moduli and velocities, absolute for
// 1/Q and the other dimensionless columns, whose values are below one), at
// 1, 2 and every thread; and within the mode the bytes do not depend on the
// thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct solver_case {
  std::string name, exe, map_file, deck, map;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string exe_of(const std::string& program) {
  if (program == "shearcell") return SHEARCELL_PATH;
  if (program == "compcell") return COMPCELL_PATH;
  if (program == "satcell") return SATCELL_PATH;
  return ANISOCELL_PATH;
}

std::vector<solver_case> cases() {
  std::vector<solver_case> out;
  for (const auto& entry : fs::directory_iterator(CELL_EXAMPLES_DIR)) {
    if (!fs::exists(entry.path() / "program")) continue;
    std::string prog = slurp(entry.path() / "program");
    prog.erase(prog.find_last_not_of(" \n") + 1);
    const std::string map_file = prog == "satcell" ? "matnum_p55" : "matnum";
    out.push_back({entry.path().filename().string(), exe_of(prog), map_file, slurp(entry.path() / "deck"),
                   slurp(entry.path() / map_file)});
  }
  std::sort(out.begin(), out.end(), [](const solver_case& a, const solver_case& b) { return a.name < b.name; });

  // The reproducibility decks: two fluids, and oil and water, on a small
  // two-layer sample; random two-material maps on nonsquare meshes.
  deck_header h;
  h.nfreq = 5, h.fmin = 1.0, h.fmax = 1e5, h.nx = 5, h.ny = 4, h.nmat = 2;
  fluid_material brine, gas;
  gas.km = 4e9, gas.mum = 3e9, gas.phi = 0.25, gas.cappa = 1e-12, gas.rof = 100, gas.kf = 2e7, gas.eta = 2e-5;
  oil_water_material wet, oily;
  wet.sato = 0.2;
  oily.km = 4e9, oily.mum = 3e9, oily.phi = 0.25, oily.cappa = 1e-12, oily.sato = 0.8;
  const std::string layers = map_text(5, 4, [](int i, int j) { return j <= 2 || i == 5 ? 1 : 2; });
  for (const char* prog : {"shearcell", "compcell", "anisocell"})
    out.push_back({std::string("two layers, ") + prog, exe_of(prog), "matnum", deck_text(h, {brine, gas}), layers});
  out.push_back({"two layers, satcell", SATCELL_PATH, "matnum_p55", deck_text(h, {wet, oily}), layers});
  std::mt19937 random(20240611);
  for (const auto& [nx, ny] : {std::pair{17, 11}, std::pair{9, 23}}) {
    deck_header r = h;
    r.nx = nx, r.ny = ny;
    const std::string map = map_text(nx, ny, [&](int, int) { return static_cast<int>(random() % 2) + 1; });
    for (const char* prog : {"shearcell", "compcell"})
      out.push_back({"random " + std::to_string(nx) + " x " + std::to_string(ny) + ", " + prog, exe_of(prog), "matnum",
                     deck_text(r, {brine, gas}), map});
  }
  return out;
}

struct run_tables {
  int exit_code = -1;
  std::string err;
  std::map<std::string, std::string> tables;  // every *.freq file
};

run_tables run(const solver_case& c, const std::vector<std::string>& args) {
  scratch_dir dir("solvers");
  dir.write(c.map_file, c.map);
  const program_result r = run_program_in(c.exe, dir.path(), c.deck, args);
  run_tables out{r.exit_code, r.err, {}};
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".freq") out.tables[e.path().filename().string()] = dir.read(e.path().filename().string());
  return out;
}

// Row by row: words equal, numbers within 1e-10 of the row's largest
// magnitude after its first column (the frequency), or of one. A complex
// modulus is so compared in its own size (an imaginary part that is only
// rounding is not held to itself), velocities relative to themselves, and
// 1/Q and the other values below one absolutely.
std::string first_disagreement(const std::string& exact, const std::string& symmetric) {
  const std::vector<std::string> la = split_lines(exact), lb = split_lines(symmetric);
  if (la.size() != lb.size()) return "the tables have different lengths";
  for (std::size_t r = 0; r < la.size(); ++r) {
    std::istringstream a(la[r]), b(lb[r]);
    std::vector<std::string> x, y;
    for (std::string t; a >> t;) x.push_back(t);
    for (std::string t; b >> t;) y.push_back(t);
    if (x.size() != y.size()) return "line " + std::to_string(r + 1) + " has different fields";
    std::vector<double> u(x.size()), v(y.size());
    std::vector<bool> number(x.size());
    double scale = 1.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      char* end_x = nullptr;
      char* end_y = nullptr;
      u[k] = std::strtod(x[k].c_str(), &end_x);
      v[k] = std::strtod(y[k].c_str(), &end_y);
      number[k] = *end_x == '\0' && *end_y == '\0';
      if (number[k] && k > 0) scale = std::max({scale, std::fabs(u[k]), std::fabs(v[k])});
    }
    for (std::size_t k = 0; k < x.size(); ++k) {
      const bool same = number[k] ? std::fabs(u[k] - v[k]) <= 1e-10 * (k == 0 ? std::max(std::fabs(u[k]), 1.0) : scale)
                                  : x[k] == y[k];
      if (!same) return "line " + std::to_string(r + 1) + ", field " + std::to_string(k + 1) + ": " + x[k] + " against " + y[k];
    }
  }
  return "";
}

TEST(SolverAgreement, SymmetricTablesAgreeWithExactAtEveryThreadCount) {
  const std::string all = std::to_string(std::max(3u, std::thread::hardware_concurrency()));
  for (const solver_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const run_tables exact = run(c, {"--threads", "1"});
    ASSERT_TRUE(exact.exit_code == 55 || exact.exit_code == 33 || exact.exit_code == 13) << exact.err;
    ASSERT_FALSE(exact.tables.empty());
    std::map<std::string, std::string> first;
    for (const std::string& threads : {std::string("1"), std::string("2"), all}) {
      SCOPED_TRACE("--threads " + threads);
      const run_tables sym = run(c, {"--solver", "symmetric", "--threads", threads});
      ASSERT_EQ(sym.exit_code, exact.exit_code) << sym.err;
      ASSERT_EQ(sym.tables.size(), exact.tables.size());
      for (const auto& [name, text] : exact.tables) {
        const auto other = sym.tables.find(name);
        ASSERT_NE(other, sym.tables.end()) << name;
        EXPECT_EQ(first_disagreement(text, other->second), "") << name;
      }
      if (first.empty())
        first = sym.tables;
      else
        EXPECT_TRUE(first == sym.tables) << "the symmetric solver's bytes changed with the thread count";
    }
  }
}

}  // namespace
