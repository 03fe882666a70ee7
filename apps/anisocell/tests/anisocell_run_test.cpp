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

}  // namespace
