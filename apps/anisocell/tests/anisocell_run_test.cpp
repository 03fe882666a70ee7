// anisocell run from a shell on small decks, beside compcell on the same deck.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "deck_builder.hpp"
#include "program_run.hpp"
#include "sample_fixture.hpp"
#include "scratch_dir.hpp"

namespace {

using anisocell_test::soft_gas;
using anisocell_test::stiff_brine;

std::vector<std::vector<double>> rows_of(const scratch_dir& dir, const std::string& table) {
  std::vector<std::vector<double>> rows;
  const auto lines = split_lines(dir.read(table));
  for (std::size_t k = 1; k < lines.size(); ++k) rows.push_back(fields_of(lines[k]));
  return rows;
}

// The vertical test is compcell's: on horizontal layers (symmetric periods or
// not) its fitted p33 is compcell's p33, which the mean-stress route and the
// top-displacement route give alike because the test is one-dimensional.
TEST(AnisocellRun, TablesAndP33OfCompcellOnHorizontalLayers) {
  struct layering {
    const char* name;
    int nl1, nl2;
    int (*material)(int, int);
  };
  const layering cases[] = {
      {"symmetric periods", 2, 2, [](int, int j) { return (j - 1) % 4 == 1 || (j - 1) % 4 == 2 ? 2 : 1; }},
      {"whole layers", 3, 5, [](int, int j) { return (j - 1) % 8 < 3 ? 1 : 2; }},
  };
  for (const layering& c : cases) {
    SCOPED_TRACE(c.name);
    deck_header h;
    h.fmin = 1.0, h.fmax = 1e4, h.nfreq = 3, h.lado = 0.08, h.nx = 8, h.ny = 8, h.nmat = 2;
    fluid_material a = stiff_brine(), b = soft_gas();
    a.nl = c.nl1, b.nl = c.nl2;
    const std::string deck = deck_text(h, {a, b});
    scratch_dir aniso("aniso_run"), comp("aniso_comp");
    for (const scratch_dir* d : {&aniso, &comp}) d->write("matnum", map_text(8, 8, c.material));
    const program_result ra = run_program_in(ANISOCELL_PATH, aniso.path(), deck);
    ASSERT_EQ(ra.exit_code, 13) << ra.err;
    ASSERT_EQ(run_program_in(COMPCELL_PATH, comp.path(), deck).exit_code, 33);

    const auto fe = rows_of(aniso, "p33.freq"), ref = rows_of(comp, "p33.freq");
    ASSERT_EQ(fe.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(fe[k][0], ref[k][0]);
      EXPECT_NEAR(fe[k][1], ref[k][1], 1e-10 * ref[k][1]);  // Re p33
      EXPECT_NEAR(fe[k][3], ref[k][3], 1e-10 * ref[k][1]);  // Im p33
      EXPECT_EQ(fe[k][2], ref[k][2]);                       // the same layered reference
    }
    EXPECT_EQ(rows_of(aniso, "velocity_angles.freq").size(), 3u * 19u);
    EXPECT_EQ(rows_of(aniso, "averages.freq").size(), 3u * 3u);
    for (const char* t : {"stiffness.freq", "stiffness_layered.freq", "fit.freq"})
      EXPECT_EQ(rows_of(aniso, t).size(), 3u) << t;
    const auto angles = rows_of(aniso, "velocity_angles.freq");
    EXPECT_EQ(angles[18][1], 90.0);
    EXPECT_EQ(rows_of(aniso, "stiffness.freq")[0].size(), 13u);
  }
}

TEST(AnisocellRun, StopsLikeCompcellOnBadInput) {
  deck_header h;
  h.nx = 80;
  scratch_dir dir("aniso_bad");
  dir.write("matnum", uniform_map(4, 4, 1));
  EXPECT_EQ(run_program_in(ANISOCELL_PATH, dir.path(), deck_text(h, {stiff_brine()})).exit_code, 56);
  h.nx = 4;
  dir.write("matnum", uniform_map(4, 4, 3));
  EXPECT_EQ(run_program_in(ANISOCELL_PATH, dir.path(), deck_text(h, {stiff_brine()})).exit_code, 222);
  EXPECT_EQ(run_program_in(ANISOCELL_PATH, dir.path(), "", {"--help"}).exit_code, 0);
  EXPECT_EQ(run_program_in(ANISOCELL_PATH, dir.path(), "", {"--bogus"}).exit_code, 5);
}

// --boundary periodic and kinematic write the tables of the traction tests;
// their mean strains are the three unit ones, so the fit has no residual and
// averages.freq shows each strain as imposed. Only anisocell takes the option.
TEST(AnisocellRun, CellBoundariesWriteTheSameTables) {
  deck_header h;
  h.fmin = 1.0, h.fmax = 1e4, h.nfreq = 3, h.lado = 0.08, h.nx = 8, h.ny = 8, h.nmat = 2;
  const std::string deck = deck_text(h, {stiff_brine(), soft_gas()});
  const auto map = [](int i, int j) { return (i * 5 + j * j) % 4 == 0 ? 2 : 1; };
  for (const char* b : {"periodic", "kinematic"}) {
    SCOPED_TRACE(b);
    scratch_dir dir("aniso_cell");
    dir.write("matnum", map_text(8, 8, map));
    const program_result r = run_program_in(ANISOCELL_PATH, dir.path(), deck, {"--boundary", b});
    ASSERT_EQ(r.exit_code, 13) << r.err;
    for (const auto& row : rows_of(dir, "fit.freq")) {
      EXPECT_LT(row[1], 1e-12);  // residual
      EXPECT_LT(row[2], 1e-10);  // reciprocity gap
      EXPECT_GT(row[3], -1e-12);  // passivity
    }
    const auto averages = rows_of(dir, "averages.freq");
    ASSERT_EQ(averages.size(), 9u);
    for (const auto& row : averages) {
      const std::size_t test = static_cast<std::size_t>(row[1]);  // 1: eyy, 2: exx, 3: 2 exy
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(row[8 + 2 * k], test == (k == 0 ? 2u : k == 1 ? 1u : 3u), 1e-12);
    }
    EXPECT_EQ(rows_of(dir, "velocity_angles.freq").size(), 3u * 19u);
    // The complex-symmetric solver on the same matrix: the same stiffness to rounding.
    scratch_dir sym("aniso_cell_symmetric");
    sym.write("matnum", map_text(8, 8, map));
    ASSERT_EQ(run_program_in(ANISOCELL_PATH, sym.path(), deck, {"--boundary", b, "--solver", "symmetric"}).exit_code,
              13);
    const auto exact = rows_of(dir, "stiffness.freq"), symmetric = rows_of(sym, "stiffness.freq");
    ASSERT_EQ(exact.size(), symmetric.size());
    for (std::size_t k = 0; k < exact.size(); ++k)
      for (std::size_t c = 1; c < exact[k].size(); ++c) EXPECT_NEAR(symmetric[k][c], exact[k][c], 1e-10 * exact[k][1]);
  }
  scratch_dir dir("aniso_cell_bad");
  dir.write("matnum", map_text(8, 8, map));
  EXPECT_EQ(run_program_in(ANISOCELL_PATH, dir.path(), deck, {"--boundary", "sideways"}).exit_code, 5);
  EXPECT_EQ(run_program_in(COMPCELL_PATH, dir.path(), deck, {"--boundary", "periodic"}).exit_code, 5);
}

// The cell tests' memory stop counts the cell's own system: the periodic
// numbering's wrap-around couplings make its pattern and factors other than
// the traction tests'. Held to a memory (--memory, --max-side, or the
// complex-symmetric solver), a run is refused with code 4 before any file
// when one frequency does not fit: the need it names is checked by running
// one MB below it (refused, an earlier run's files as they were) and at it
// (runs to the end).
TEST(AnisocellRun, CellMemoryStopComesBeforeAnyFileAndNamesTheNeed) {
  deck_header h;
  h.fmin = 1.0, h.fmax = 1e4, h.nfreq = 2, h.lado = 0.3, h.nx = 30, h.ny = 30, h.nmat = 2;
  const std::string deck = deck_text(h, {stiff_brine(), soft_gas()});
  const std::string map = map_text(30, 30, [](int i, int j) { return (i * 5 + j * j) % 4 == 0 ? 2 : 1; });
  // The MB a refused run names: "needs N MB", or "needs at least N MB" before the analysis.
  const auto need_of = [](const std::string& err) {
    std::size_t at = err.find(" mesh needs ");
    if (at == std::string::npos) return -1L;
    at += 12;
    if (err.compare(at, 9, "at least ") == 0) at += 9;
    return std::stol(err.substr(at));
  };
  const std::vector<std::vector<std::string>> holds = {
      {"--threads", "1"}, {"--threads", "1", "--max-side", "75"}, {"--threads", "1", "--solver", "symmetric"}};
  for (const char* b : {"periodic", "kinematic"}) {
    for (const std::vector<std::string>& hold : holds) {
      SCOPED_TRACE(std::string(b) + " " + hold.back());
      const auto run_with = [&](const scratch_dir& dir, long mb) {
        std::vector<std::string> args = hold;
        args.insert(args.end(), {"--boundary", b, "--memory", std::to_string(mb)});
        return run_program_in(ANISOCELL_PATH, dir.path(), deck, args);
      };
      // From 1 MB up, each refusal's need is the next memory tried, until one runs.
      long mb = 1, refused_at = -1;
      for (int tries = 0; tries < 6; ++tries) {
        scratch_dir dir("aniso_cell_memory_find");
        dir.write("matnum", map);
        const program_result r = run_with(dir, mb);
        if (r.exit_code == 13) break;
        ASSERT_EQ(r.exit_code, 4) << r.err;
        const long need = need_of(r.err);
        ASSERT_GT(need, mb) << r.err;
        refused_at = mb, mb = need;
      }
      ASSERT_GT(refused_at, 0);
      // One MB below the need: refused, nothing written.
      scratch_dir below("aniso_cell_memory_below");
      below.write("matnum", map);
      below.write("stiffness.freq", "an earlier run's table\n");
      below.write("kav_global_gnu", "an earlier run's map\n");
      const program_result r = run_with(below, mb - 1);
      EXPECT_EQ(r.exit_code, 4) << r.err;
      EXPECT_NE(r.err.find("out of memory: the 30 x 30 mesh needs " + std::to_string(mb) + " MB to solve one "
                           "frequency at a time; " + std::to_string(mb - 1) + " MB are at hand"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.out.find("cycle"), std::string::npos);
      EXPECT_EQ(below.read("stiffness.freq"), "an earlier run's table\n");
      EXPECT_EQ(below.read("kav_global_gnu"), "an earlier run's map\n");
      EXPECT_FALSE(below.exists("fit.freq"));
      // At the need: the whole run.
      scratch_dir at("aniso_cell_memory_at");
      at.write("matnum", map);
      const program_result ok = run_with(at, mb);
      EXPECT_EQ(ok.exit_code, 13) << ok.err;
      EXPECT_EQ(rows_of(at, "stiffness.freq").size(), 2u);
    }
  }
}

}  // namespace
