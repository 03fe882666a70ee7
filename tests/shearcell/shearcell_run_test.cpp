// shearcell run from a shell on small decks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

// The order matters, because the tests index this array. Entries 0 to 2 are tables that open with
// a heading line, and entries 3 to 8 are written without one, so they stay empty when no frequency
// is swept.
const char* const result_files[] = {"Vs55.freq",   "inv_Qs55.freq",   "p55.freq",    "v55_fe.freq", "inv_q55_fe.freq",
                                    "p55_fe.freq", "v55_AN.freq",     "inv_q55_AN.freq", "p55_AN.freq"};
// Each of these holds one row per element in the form " i j value". The stop tests look for the
// first one to tell whether a run got as far as writing maps.
const char* const map_files[] = {"kav_global_gnu",       "lambda_global_gnu",   "mu_global_gnu",
                                 "alpha_global_gnu",     "alpha_kav_global_gnu", "rho_bulk_global_gnu",
                                 "rho_f_global_gnu",     "g_global_gnu",        "viscosity_over_perm_global_gnu"};

// The deck goes in on standard input, while matnum is looked up in the working directory, which is
// also where the output lands. A test that needs a map must therefore write it into dir before
// calling this.
program_result run_shearcell(const scratch_dir& dir, const std::string& deck) {
  return run_program_in(SHEARCELL_PATH, dir.path(), deck);
}

TEST(ShearcellSetup, ShippedExampleEchoesMapsAndHeaders) {
  scratch_dir dir("shear_example");
  std::ifstream deck_in(std::string(CELL_EXAMPLES_DIR) + "/layered/deck");
  const std::string deck((std::istreambuf_iterator<char>(deck_in)), {});
  std::ifstream map_in(std::string(CELL_EXAMPLES_DIR) + "/layered/matnum");
  // The program finds the map only in its own working directory, so the example's copy has to be
  // brought into the scratch one.
  dir.write("matnum", std::string((std::istreambuf_iterator<char>(map_in)), {}));
  // Only the set-up: a sweep of zero frequencies.
  std::string setup = deck;
  // Swaps the single character 9 for 0 and leaves the rest of the line alone. If the example's
  // nfreq line is ever reworded, find gives npos and replace throws, so the test fails instead of
  // running the full sweep.
  setup.replace(setup.find("9          nfreq"), 1, "0");
  const program_result r = run_shearcell(dir, setup);
  // 55 is the exit code of a run that reaches its normal end, so here it means success.
  ASSERT_EQ(r.exit_code, 55) << r.err;
  const auto lines = split_lines(r.out);
  // Seven header values, twenty values for the two materials, then the h line and the density
  // line.
  ASSERT_GE(lines.size(), 7u + 20u + 2u);
  EXPECT_EQ(lines[0], " 1");
  EXPECT_EQ(lines[1], " 10000");
  EXPECT_EQ(lines[2], " 0");
  EXPECT_EQ(lines[3], " 0.2");
  EXPECT_EQ(lines[7], " 20");  // nl(1), then ks(1)
  // Compared as a number so that the printed form of 37e9 does not matter.
  EXPECT_EQ(std::strtod(lines[8].c_str(), nullptr), 37e9) << lines[8];
  // A side of 0.2 m over 40 elements gives 0.005 m.
  EXPECT_EQ(lines[27], "h (m) 0.005");
  // Half the elements are of each material.
  const double rob1 = 0.8 * 2650.0 + 1000.0 * 0.2, rob2 = 0.75 * 2650.0 + 100.0 * 0.25;
  ASSERT_EQ(lines[28].rfind("The average density of the sample" + std::string(49, ' ') + "is ", 0), 0u) << lines[28];
  // The first "is " in the line is the one just before the value, and strtod stops by itself at
  // the unit.
  const double rob_med = std::strtod(lines[28].substr(lines[28].find("is ") + 3).c_str(), nullptr);
  // With 2320 and 2012.5 kg/m^3 in equal shares the mean is 2166.25.
  EXPECT_NEAR(rob_med, 0.5 * (rob1 + rob2), 1e-9);
  EXPECT_EQ(lines[28].substr(lines[28].size() - 7), " kg/m^3");
  for (const char* m : map_files) {
    const auto ml = split_lines(dir.read(m));
    // 40 x 40 elements, one row each.
    ASSERT_EQ(ml.size(), 1600u) << m;
    EXPECT_EQ(ml[0].rfind(" 1 1 ", 0), 0u) << m;
    EXPECT_EQ(ml[1].rfind(" 1 2 ", 0), 0u) << m;  // i outer, j inner
    // Row index (i - 1) * 40 + (j - 1), so element (2, 1) is at 40.
    EXPECT_EQ(ml[40].rfind(" 2 1 ", 0), 0u) << m;
  }
  // Element (1, 11) lies in the second material, the one whose fluid density of 100 also enters
  // rob2 above.
  EXPECT_EQ(split_lines(dir.read("rho_f_global_gnu"))[10], " 1 11 100");
  EXPECT_EQ(split_lines(dir.read("mu_global_gnu"))[0], " 1 1 6e+09");
  EXPECT_EQ(dir.read("Vs55.freq"), "Frequency(Hz)  Vs55_Numerical    Vs55_Analytical\n");
  EXPECT_EQ(dir.read("inv_Qs55.freq"), "Frequency(Hz)  InvQs55_Numerical    InvQs55_Analytical\n");
  EXPECT_EQ(dir.read("p55.freq"),
            "Frequency(Hz)  Re_p55_Numerical    Re_p55_Analytical              Im_p55_Numerical    "
            "Im_p55_Analytical\n");
  for (int k = 3; k < 9; ++k) EXPECT_EQ(dir.read(result_files[k]), "") << result_files[k];
  EXPECT_NE(r.out.find("running time="), std::string::npos);
}

TEST(ShearcellDeck, CommentsAndBlankLinesReadAsTheBareDeck) {
  deck_header h;
  h.nfreq = 0;
  h.lado = 1.0;
  h.nx = 2;
  h.ny = 4;
  h.nmat = 2;
  const std::string bare = deck_text(h, {fluid_material{}, fluid_material{}});
  std::string commented;
  std::istringstream in(bare);
  // Every value gets a blank line before it, an indent and a trailing comment, so all three are
  // tried on each line of the deck.
  for (std::string l; std::getline(in, l);) commented += "\n  " + l + " , a comment\n";
  scratch_dir a("shear_bare"), b("shear_commented");
  a.write("matnum", uniform_map(2, 4, 1));
  b.write("matnum", uniform_map(2, 4, 1));
  const program_result ra = run_shearcell(a, bare), rb = run_shearcell(b, commented);
  EXPECT_EQ(ra.exit_code, 55);
  // The outputs are compared only up to the running time, which differs from run to run.
  EXPECT_EQ(ra.out.substr(0, ra.out.find("running time")), rb.out.substr(0, rb.out.find("running time")));
  const auto lines = split_lines(ra.out);
  ASSERT_GT(lines.size(), 28u);
  // 1.0 / 4: the step agrees with lado / ny, whereas lado / nx would give 0.5.
  EXPECT_EQ(lines[27], "h (m) 0.25");  // 7 + 20 echo lines, then h
}

TEST(ShearcellDeck, NoMaterialsIsADeckError) {
  deck_header h;
  h.nmat = 0;
  scratch_dir dir("shear_nmat0");
  dir.write("matnum", uniform_map(4, 4, 1));
  // The header alone is enough input, since the count is refused before any material is read.
  const program_result r = run_shearcell(dir, header_text(h));
  EXPECT_EQ(r.exit_code, 58);
  const auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 8u);  // the seven header echo lines, then the count's
  EXPECT_EQ(lines[7], " nmat = 0 minimum = 1");
  EXPECT_FALSE(dir.exists("kav_global_gnu"));
}

// The name doubles as the scratch directory's name and as the label on a failed check. The code
// tells which count was refused: 56 for nx, 57 for ny, 58 for nmat.
struct bad_deck_case {
  const char* name;
  deck_header header;
  int code;
  const char* message;  // on standard output (count checks) or standard error (read errors)
};

TEST(ShearcellDeck, CountsOutsideTheCapacitiesAndUnreadableInput) {
  // Starts from the default header and changes only what the case names, so the other counts stay
  // acceptable. The nmat256 case breaks nx as well and still expects 58, which pins down that nmat
  // is checked before nx.
  auto with = [](auto f) {
    deck_header h;
    f(h);
    return h;
  };
  const bad_deck_case cases[] = {
      {"nx76", with([](deck_header& h) { h.nx = 76; }), 56, " nx = 76 mnx = 75"},
      {"nx0", with([](deck_header& h) { h.nx = 0; }), 56, " nx = 0 minimum = 1"},
      {"ny80", with([](deck_header& h) { h.ny = 80; }), 57, " ny = 80 mny = 75"},
      {"nymin", with([](deck_header& h) { h.ny = -3; }), 57, " ny = -3 minimum = 1"},
      {"nmat256", with([](deck_header& h) { h.nmat = 256; h.nx = 80; }), 58, " nmat = 256 mnmat = 255"},
  };
  for (const bad_deck_case& c : cases) {
    scratch_dir dir(c.name);
    // No matnum is written here, so the expected codes also show that the counts are checked
    // before the map is opened.
    const program_result r = run_shearcell(dir, deck_text(c.header, {fluid_material{}, fluid_material{}}));
    EXPECT_EQ(r.exit_code, c.code) << c.name;
    const auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 8u) << c.name;
    EXPECT_EQ(lines[7], c.message) << c.name;
    EXPECT_FALSE(dir.exists("kav_global_gnu")) << c.name;
  }
  // A decimal point in an integer line, and a deck cut short.
  scratch_dir dir("shear_readerr");
  // The third value is nfreq, an integer. The message must give both the line number and the
  // offending text.
  program_result r = run_shearcell(dir, "1\n100\n4.0\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("standard input, line 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"4.0\""), std::string::npos) << r.err;
  // Input ends before the third value, so the message has to name the value that was being read.
  r = run_shearcell(dir, "1\n100\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("nfreq"), std::string::npos) << r.err;
}

TEST(ShearcellMap, MissingMatnumIsAnErrorAndIsNotCreated) {
  deck_header h;
  scratch_dir dir("shear_nomap");
  const program_result r = run_shearcell(dir, deck_text(h, {fluid_material{}}));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("matnum"), std::string::npos) << r.err;
  // Looking for the map must not leave an empty matnum behind.
  EXPECT_FALSE(dir.exists("matnum"));
}

TEST(ShearcellMap, BadMaterialStopsWith222BeforeAnyRow) {
  deck_header h;
  scratch_dir dir("shear_badmat");
  // Only element (3, 2) asks for material 2, while the deck describes just one.
  dir.write("matnum", map_text(4, 4, [](int i, int j) { return i == 3 && j == 2 ? 2 : 1; }));
  const program_result r = run_shearcell(dir, deck_text(h, {fluid_material{}}));
  EXPECT_EQ(r.exit_code, 222);
  // The map is checked before any table is created.
  EXPECT_FALSE(dir.exists("Vs55.freq"));
  EXPECT_FALSE(dir.exists("v55_fe.freq"));
  EXPECT_FALSE(dir.exists("kav_global_gnu"));
}

TEST(ShearcellSweep, NoFrequenciesLeavesHeadersOnly) {
  deck_header h;
  h.nfreq = 0;
  scratch_dir dir("shear_nfreq0");
  dir.write("matnum", uniform_map(4, 4, 1));
  const program_result r = run_shearcell(dir, deck_text(h, {fluid_material{}}));
  EXPECT_EQ(r.exit_code, 55);
  EXPECT_EQ(r.out.find("cycle="), std::string::npos);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(split_lines(dir.read(result_files[k])).size(), 1u);
  for (int k = 3; k < 9; ++k) EXPECT_EQ(dir.read(result_files[k]), "");
  const auto lines = split_lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  // A blank line separates the closing running time from what precedes it.
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back().rfind(" running time=", 0), 0u);
  // The time itself varies, so only the width is checked: 20 characters after the label.
  EXPECT_EQ(lines.back().size(), std::string(" running time=").size() + 15 + 5);
}

// With one rock everywhere there is no contrast between layers, so the modulus must come out as
// the frame's mum at each frequency, with practically no imaginary part.
TEST(ShearcellSweep, HomogeneousSampleGivesTheFrameShearModulus) {
  deck_header h;
  h.nfreq = 3;
  h.fmin = 1.0;
  h.fmax = 1e4;
  h.nx = 5;
  h.ny = 4;
  fluid_material m;
  m.mum = 7.5e9;
  scratch_dir dir("shear_homog");
  dir.write("matnum", uniform_map(5, 4, 1));
  const program_result r = run_shearcell(dir, deck_text(h, {m}));
  ASSERT_EQ(r.exit_code, 55) << r.err;
  const auto rows = split_lines(dir.read("p55.freq"));
  // The heading plus one row for each of the three frequencies.
  ASSERT_EQ(rows.size(), 4u);
  const double rob = 0.8 * 2650.0 + 0.2 * 1000.0;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    // Five columns, each 32 characters wide, in the heading's order: frequency, then numerical and
    // analytical real parts, then the two imaginary parts.
    ASSERT_EQ(rows[k].size(), 5u * 32u);
    const auto v = fields_of(rows[k]);
    EXPECT_NEAR(v[1], 7.5e9, 7.5e9 * 1e-10) << rows[k];
    EXPECT_NEAR(v[2], 7.5e9, 1.0) << rows[k];  // nmat = 1: the reference describes the same rock
    EXPECT_LT(std::fabs(v[3]), 1.0) << rows[k];
  }
  const auto vs = split_lines(dir.read("Vs55.freq"));
  // sqrt(7.5e9 / 2320) is about 1798 m/s. Row 0 is the heading, so the first frequency is row 1.
  EXPECT_NEAR(fields_of(vs[1])[1], std::sqrt(7.5e9 / rob), 1e-6);
  // This table has no heading, so its first frequency is row 0, and its velocity is in km/s, about
  // 1.798.
  EXPECT_NEAR(fields_of(split_lines(dir.read("v55_fe.freq"))[0])[1], std::sqrt(7.5e9 / rob) / 1000.0, 1e-9);
  EXPECT_NE(r.out.find("cycle=     3"), std::string::npos);
}

// A null frame (no bulk or shear stiffness, no fluid modulus or viscosity)
// would leave the system singular: it is refused with the deck, before any
// file, at its first value out of range. (The zero pivot it would meet is
// reported by the sweep's own tests, and the stop's "ESP="/"FLAG=" lines by
// the solver stops'.)
TEST(ShearcellDeck, NullFrameIsRefusedWithTheDeck) {
  deck_header h;
  h.nfreq = 2;
  fluid_material m;
  m.km = 0.0;
  m.mum = 0.0;
  m.kf = 0.0;
  m.eta = 0.0;
  scratch_dir dir("shear_nullframe");
  dir.write("matnum", uniform_map(4, 4, 1));
  const program_result r = run_shearcell(dir, deck_text(h, {m}));
  EXPECT_EQ(r.exit_code, 2);
  // The interval is open at zero, so a value of exactly 0 is refused. Four values are zeroed
  // above, but the message names only mum.
  EXPECT_NE(r.err.find("standard input, line 12: mum(1) = 0 is outside (0, infinity)"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("Vs55.freq"));
  EXPECT_FALSE(dir.exists("kav_global_gnu"));
}

}  // namespace
