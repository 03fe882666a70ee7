// satcell (and its quiet build) run from a shell on small oil/water decks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "apps/common/free_format.hpp"
#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

// Runs the program on small decks and judges it by exit code, standard output and the files it
// leaves behind. A test writes matnum_p55 into its own scratch directory, passes the text from
// deck_text to run_satcell, then splits output and files into lines and compares them with values
// worked out by hand. Exit code 33 marks a run that reached its end, and a deck with nfreq = 0
// reaches it after the set-up alone. Files must be read while the scratch_dir is in scope. Tests
// share only the file lists and small helpers, so their order does not matter.
const char* const result_files[] = {"vp55.freq",
                                    "q55.freq",
                                    "p55.freq",
                                    "vp55_fe.freq",
                                    "inv_q55_fe.freq",
                                    "p55_fe.freq",
                                    "vp55_AN.freq",
                                    "inv_qp55_AN.freq",
                                    "p55_AN.freq",
                                    "fluid_pressure_eff_fluid",
                                    "mod_grad_pressure_1_phase_1rst_freq"};
// The maps with one line per mesh element. The field test checks the line order of each, and the
// comparison of the two builds goes through them again.
const char* const map_files[] = {"kav_global_gnu",   "lambda_global_gnu",    "mu_global_gnu",
                                 "alpha_global_gnu", "alpha_kav_global_gnu", "rho_bulk_global_gnu",
                                 "rho_f_global_gnu", "g_global_gnu",         "b_global_gnu"};

// The map is not written here: the caller puts matnum_p55 into dir first, unless its absence is
// the point of the test.
program_result run_satcell(const scratch_dir& dir, const std::string& deck) {
  return run_program_in(SATCELL_PATH, dir.path(), deck);
}

// One symmetric period: half a layer of material 1 at the bottom and at the
// top, material 2 in the middle half of the rows.
std::string period_map(int nx, int ny) {
  // Multiplying by 4 keeps the quarter bounds in integers. With ny = 4, rows 2 and 3 satisfy 4 <
  // 4j <= 12, giving 1, 2, 2, 1. With ny = 3 the rows are 2, 2, 1, so the last map line still
  // carries material 1.
  return map_text(nx, ny, [ny](int, int j) { return 4 * j > ny && 4 * j <= 3 * ny ? 2 : 1; });
}

// The last item of a free-format line.
double last_value(const std::string& l) { return std::strtod(l.substr(l.rfind(' ') + 1).c_str(), nullptr); }

// Searching backwards from position 0 can match only at the very start, so the rest of the line is
// never scanned.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Everything but the saturation keeps its default. Expected values below are worked out from those
// defaults (ros 2650, km 8e9, mum 6e9, phi 0.2, oil 800 and water 1000), so changing one in the
// deck builder moves them.
oil_water_material with_sato(double sato) {
  oil_water_material m;
  m.sato = sato;
  return m;
}

// ---- Deck, counts, map and fields: runs without a frequency.

TEST(SatcellDeck, EchoesEveryValueRightAfterItsRead) {
  // The two materials differ in sato, nl and struc, so a block that echoed the other material's
  // values would be noticed.
  deck_header h;
  h.nfreq = 0;
  h.lado = 1.0;
  h.nx = 3;
  h.ny = 4;
  h.nmat = 2;
  oil_water_material m1 = with_sato(0.25), m2 = with_sato(0.75);
  m2.nl = 3;
  m2.struc = 2.5;
  scratch_dir dir("sat_echo");
  dir.write("matnum_p55", uniform_map(3, 4, 1));
  const program_result r = run_satcell(dir, deck_text(h, {m1, m2}));
  ASSERT_EQ(r.exit_code, 33) << r.err;
  // Numbers as the programs' free format writes them; the labels are exact.
  auto bare = [](double v) { return " " + cell::format_real(v); };
  auto labelled = [](const char* label, double v) { return label + cell::format_real(v); };
  const std::vector<std::string> block1 = {" i  1",
                                           " 2",
                                           bare(3.7e10),
                                           bare(2650),
                                           bare(8e9),
                                           bare(6e9),
                                           bare(0.2),
                                           bare(1e-13),
                                           bare(1),
                                           labelled(" roo(i)  ", 800),
                                           labelled(" row(i)  ", 1000),
                                           labelled(" ko(i)   ", 1e9),
                                           labelled("kw(i)    ", 2.25e9),
                                           labelled("etao(i)  ", 5e-3),
                                           labelled("etaw(i)  ", 1e-3),
                                           bare(0.25)};
  std::vector<std::string> expected = {" 1", " 1000", " 0", " 1", " 3", " 4", "nmat 2"};
  expected.insert(expected.end(), block1.begin(), block1.end());
  // The second block repeats the first except for its index, nl, struc and sato, at positions 0,
  // 1, 8 and 15 of the sixteen lines.
  std::vector<std::string> block2 = block1;
  block2[0] = " i  2";
  block2[1] = " 3";
  block2[8] = bare(2.5);  // struc is echoed too
  block2[15] = bare(0.75);
  expected.insert(expected.end(), block2.begin(), block2.end());
  expected.push_back(" 0.25");
  // The cell size follows the rows: lado 1.0 over ny = 4 gives 0.25, while the 3 columns would
  // give 0.333.
  expected.push_back("h =  0.25");
  const std::vector<std::string> lines = split_lines(r.out);
  // Strictly more lines are needed, because the line just after the echo is read below.
  ASSERT_GT(lines.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(lines[n], expected[n]) << "echo line " << n + 1;
  EXPECT_TRUE(starts_with(lines[expected.size()], "The average density  is ")) << lines[expected.size()];
}

// The dimensions in each case are chosen to show the order of the checks. 256 materials with nx =
// 80 stop with 55, so nmat comes before nx; nx = 76 with ny = 80 stops with 56, so nx comes before
// ny. The last case has nx = 75 and gets as far as ny, which shows that 75 itself is accepted.
TEST(SatcellDeck, CountChecksStopInOrderBeforeAnyBlock) {
  struct bad_counts {
    const char* name;
    int nmat, nx, ny;
    int code;
    const char* message;
  };
  const bad_counts cases[] = {
      {"nmat256", 256, 80, 4, 55, " nmat = 256 mnmat = 255"},  // nx is never checked
      {"nx76", 2, 76, 80, 56, " nx = 76 mnx = 75"},   {"nx0", 2, 0, 4, 56, " nx = 0 minimum = 1"},
      {"ny0", 2, 4, 0, 57, " ny = 0 minimum = 1"},    {"ny76", 2, 75, 76, 57, " ny = 76 mny = 75"},
  };
  for (const bad_counts& c : cases) {
    deck_header h;
    h.nmat = c.nmat;
    h.nx = c.nx;
    h.ny = c.ny;
    scratch_dir dir(c.name);
    dir.write("matnum_p55", uniform_map(4, 4, 1));
    // Two blocks are supplied whatever nmat says. That is enough even for 256, since the run stops
    // before it reads a block.
    const program_result r = run_satcell(dir, deck_text(h, {oil_water_material{}, oil_water_material{}}));
    EXPECT_EQ(r.exit_code, c.code) << c.name;
    const std::vector<std::string> lines = split_lines(r.out);
    // Six header values, the nmat line and the message make eight; an echoed material block would
    // add more.
    ASSERT_EQ(lines.size(), 8u) << c.name << "\n" << r.out;
    EXPECT_EQ(lines[6], "nmat " + std::to_string(c.nmat)) << c.name;
    EXPECT_EQ(lines[7], c.message) << c.name;
    // The deck is checked before any file is created.
    for (const char* f : result_files) EXPECT_FALSE(dir.exists(f)) << c.name << " " << f;
    EXPECT_FALSE(dir.exists("matnum_p55_gnu")) << c.name;
    EXPECT_FALSE(dir.exists("kav_global_gnu")) << c.name;
  }
}

TEST(SatcellSetup, ResultFilesOpenWithTheirHeaders) {
  deck_header h;
  h.nfreq = 0;
  scratch_dir dir("sat_headers");
  dir.write("matnum_p55", uniform_map(4, 4, 1));
  const program_result r = run_satcell(dir, deck_text(h, {oil_water_material{}}));
  ASSERT_EQ(r.exit_code, 33) << r.err;
  EXPECT_EQ(dir.read("vp55.freq"), "Frequency(Hz)  Vp33_Numerical    Vp33_Analytical\n");
  EXPECT_EQ(dir.read("q55.freq"), "Frequency(Hz)  InvQp33_Numerical    InvQp33_Analytical\n");
  EXPECT_EQ(dir.read("p55.freq"),
            "Frequency(Hz)  Re_p33_Numerical    Re_p33_Analytical              Im_p33_Numerical    "
            "Im_p33_Analytical\n");
  // From index 3 on, the result files carry no header. read also returns an empty string for a
  // file that does not exist, so this checks the absence of content, not that the file was
  // created.
  for (int k = 3; k < 11; ++k) EXPECT_EQ(dir.read(result_files[k]), "") << result_files[k];
  // With zero frequencies the sweep body never runs, so no cycle line is printed.
  EXPECT_EQ(r.out.find("cycle="), std::string::npos);
  const std::vector<std::string> lines = split_lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_TRUE(starts_with(lines.back(), " running time="));
}

TEST(SatcellFields, MixtureMapsInGpaWithRowsOuter) {
  // Material 1: km = 0 (alpha = 1), phi = 0.5, ks = kw = 30e9, water only, so
  // M = 1 / (0.5/30e9 + 0.5/30e9) = 30e9. Material 2: oil and water half and half.
  deck_header h;
  h.nfreq = 0;
  h.nx = 3;
  h.ny = 2;
  h.nmat = 2;
  oil_water_material m1;
  m1.km = 0.0;
  m1.phi = 0.5;
  // Equal grain and water moduli make the two terms of 1 / M equal, so the expected 30 GPa can be
  // checked by hand.
  m1.ks = 30e9;
  m1.kw = 30e9;
  m1.mum = 6e9;
  m1.ros = 2600.0;
  oil_water_material m2 = with_sato(0.5);
  m2.mum = 1.5e9;
  m2.cappa = 1e-12;
  scratch_dir dir("sat_fields");
  // Material 2 only at element (2, 1).
  dir.write("matnum_p55", map_text(3, 2, [](int i, int j) { return i == 2 && j == 1 ? 2 : 1; }));
  const program_result r = run_satcell(dir, deck_text(h, {m1, m2}));
  ASSERT_EQ(r.exit_code, 33) << r.err;
  const char* const order[] = {" 1 1 ", " 2 1 ", " 3 1 ", " 1 2 ", " 2 2 ", " 3 2 "};
  for (const char* f : map_files) {
    const std::vector<std::string> ml = split_lines(dir.read(f));
    ASSERT_EQ(ml.size(), 6u) << f;
    for (std::size_t n = 0; n < 6; ++n) EXPECT_TRUE(starts_with(ml[n], order[n])) << f << ": " << ml[n];
  }
  EXPECT_FALSE(dir.exists("viscosity_over_perm_global_gnu"));
  const std::vector<std::string> kav = split_lines(dir.read("kav_global_gnu"));
  // The moduli are written in GPa, so 30e9 Pa is read back as 30.
  EXPECT_NEAR(last_value(kav[0]), 30.0, 1e-12);
  EXPECT_NEAR(last_value(split_lines(dir.read("alpha_kav_global_gnu"))[0]), 30.0, 1e-12);  // alpha = 1
  EXPECT_EQ(split_lines(dir.read("alpha_global_gnu"))[0], " 1 1 1");
  EXPECT_EQ(split_lines(dir.read("mu_global_gnu"))[0], " 1 1 6");
  EXPECT_EQ(split_lines(dir.read("mu_global_gnu"))[1], " 2 1 1.5");
  // Densities and b stay in SI units; material 2's fluid is the mixture.
  EXPECT_EQ(split_lines(dir.read("rho_f_global_gnu"))[0], " 1 1 1000");
  // Densities mix linearly with saturation: 0.5 x 800 + 0.5 x 1000 = 900.
  EXPECT_EQ(split_lines(dir.read("rho_f_global_gnu"))[1], " 2 1 900");
  EXPECT_EQ(split_lines(dir.read("rho_bulk_global_gnu"))[0], " 1 1 1800");  // 0.5 2600 + 0.5 1000
  EXPECT_NEAR(last_value(split_lines(dir.read("rho_bulk_global_gnu"))[1]), 0.8 * 2650 + 0.2 * 900, 1e-9);
  // g is the fluid density over the porosity, 900 / 0.2 = 4500, with struc left at 1.
  EXPECT_NEAR(last_value(split_lines(dir.read("g_global_gnu"))[1]), 900.0 / 0.2, 1e-9);
  // b is viscosity over permeability, 1e-3 / 1e-13 = 1e10. The tolerance is scaled by that size,
  // so it amounts to a relative 1e-9.
  EXPECT_NEAR(last_value(split_lines(dir.read("b_global_gnu"))[0]), 1e-3 / 1e-13, 1e-9 * 1e10);
  // The viscosity of the mixture is also linear in saturation: 0.5 x 5e-3 + 0.5 x 1e-3 = 3e-3, and
  // over 1e-12 this is 3e9.
  EXPECT_NEAR(last_value(split_lines(dir.read("b_global_gnu"))[1]), 3e-3 / 1e-12, 1e-9 * 3e9);
  // Mixture modulus of material 2: 1 / (0.5/2.25e9 + 0.5/1e9) with ks 37e9, km 8e9, phi 0.2.
  const double kf = 1.0 / (0.5 / 2.25e9 + 0.5 / 1e9), alfa = 1.0 - 8.0 / 37.0;
  // The fluid moduli mix harmonically, unlike density and viscosity: kf is about 1.385e9, which
  // gives a modulus of about 6.24 GPa. An arithmetic mean of 1.625e9 would miss the tolerance by
  // far.
  EXPECT_NEAR(last_value(kav[1]), 1.0 / ((alfa - 0.2) / 37e9 + 0.2 / kf) / 1e9, 1e-12);
  // Mean density over the six elements.
  const std::string dl = "The average density  is ";
  const std::vector<std::string> lines = split_lines(r.out);
  std::size_t n = 0;
  while (n < lines.size() && !starts_with(lines[n], dl)) ++n;
  // Stops here if the search ran off the end, since lines[n] is read next.
  ASSERT_LT(n, lines.size()) << r.out;
  EXPECT_EQ(lines[n].substr(lines[n].size() - 7), " kg/m^3");
  // strtod stops at the blank before the unit. Five elements at 1800 and one at 2300 average to
  // 11300 / 6 = 1883.33.
  EXPECT_NEAR(std::strtod(lines[n].substr(dl.size()).c_str(), nullptr), (5 * 1800.0 + 0.8 * 2650 + 0.2 * 900) / 6,
              1e-9);
  // The copy of the map, in reading order.
  EXPECT_EQ(dir.read("matnum_p55_gnu"), " 1 1 1\n 2 1 2\n 3 1 1\n 1 2 1\n 2 2 1\n 3 2 1\n");
}

// Element (3, 2) asks for material 3 where the deck has two. The program copies each entry before
// it rejects one, so the copy ends at the culprit and shows where the map is wrong.
TEST(SatcellMap, BadMaterialIsTheLastLineOfTheCopy) {
  deck_header h;
  h.nmat = 2;
  scratch_dir dir("sat_badmat");
  dir.write("matnum_p55", map_text(4, 4, [](int i, int j) { return i == 3 && j == 2 ? 3 : 1; }));
  const program_result r = run_satcell(dir, deck_text(h, {oil_water_material{}, oil_water_material{}}));
  EXPECT_EQ(r.exit_code, 222);
  const std::vector<std::string> copy = split_lines(dir.read("matnum_p55_gnu"));
  ASSERT_EQ(copy.size(), 7u);  // row 1, then (1, 2), (2, 2), (3, 2)
  EXPECT_EQ(copy.back(), " 3 2 3");
  EXPECT_FALSE(dir.exists("kav_global_gnu"));
  EXPECT_FALSE(dir.exists("vp55.freq"));  // the map is checked before the tables are created
}

TEST(SatcellMap, MissingMapFileIsAReadError) {
  scratch_dir dir("sat_nomap");
  const program_result r = run_satcell(dir, deck_text(deck_header{}, {oil_water_material{}}));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("matnum_p55"), std::string::npos) << r.err;
  // The failed read must not leave an empty map behind.
  EXPECT_FALSE(dir.exists("matnum_p55"));
}

// ---- The sweep.

TEST(SatcellSweep, HomogeneousMixtureGivesTheFrameModulusAndNoPressure) {
  // Two materials of the same frame and the same saturation: the sample is
  // homogeneous, simple shear changes no volume, so the fluid stays at rest.
  deck_header h;
  h.nfreq = 3;
  h.fmin = 1.0;
  h.fmax = 1e4;
  h.nx = 5;
  h.ny = 4;
  h.nmat = 2;
  // The same material fills both blocks, so the two-layer map has a boundary in its numbering but
  // none in its properties.
  oil_water_material m = with_sato(0.5);
  m.mum = 7.5e9;
  scratch_dir dir("sat_homog");
  dir.write("matnum_p55", period_map(5, 4));
  const program_result r = run_satcell(dir, deck_text(h, {m, m}));
  ASSERT_EQ(r.exit_code, 33) << r.err << r.out;
  // 2120 + 180 = 2300, so the velocity expected in each row is sqrt(7.5e9 / 2300), about 1805.8
  // m/s.
  const double rob = 0.8 * 2650.0 + 0.2 * 900.0;  // the mixture density is 900
  const std::vector<std::string> rows = split_lines(dir.read("p55.freq"));
  const std::vector<std::string> vs = split_lines(dir.read("vp55.freq"));
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(vs.size(), 4u);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    // Five columns of 32 characters: frequency, then numerical and analytic real parts, then the
    // same pair of imaginary parts. Row 0 is the header, so the loop starts at 1.
    ASSERT_EQ(rows[k].size(), 5u * 32u);
    const std::vector<double> v = fields_of(rows[k]);
    // The finite-element modulus is held to a relative 1e-10, that is 0.75 Pa here.
    EXPECT_NEAR(v[1], 7.5e9, 7.5e9 * 1e-10) << rows[k];
    EXPECT_NEAR(v[2], 7.5e9, 1.0) << rows[k];
    EXPECT_LT(std::fabs(v[3]), 1.0) << rows[k];
    // Both sources see the same mixture density.
    const std::vector<double> w = fields_of(vs[k]);
    EXPECT_NEAR(w[1], std::sqrt(7.5e9 / rob), 1e-6) << vs[k];
    EXPECT_NEAR(w[2], std::sqrt(7.5e9 / rob), 1e-6) << vs[k];
  }
  // The finite-element velocity file is in m/s, the analytic one in km/s.
  EXPECT_NEAR(fields_of(split_lines(dir.read("vp55_fe.freq"))[0])[1], std::sqrt(7.5e9 / rob), 1e-6);
  EXPECT_NEAR(fields_of(split_lines(dir.read("vp55_AN.freq"))[0])[1], std::sqrt(7.5e9 / rob) / 1000.0, 1e-9);
  // The pressure maps come from the first frequency only.
  const std::vector<std::string> pm = split_lines(dir.read("fluid_pressure_eff_fluid"));
  // One line for each of the 5 x 4 elements; three frequencies written to the file would give 60.
  ASSERT_EQ(pm.size(), 20u);
  for (const std::string& l : pm) EXPECT_LT(std::fabs(last_value(l)), 1e-6) << l;
  const std::vector<std::string> gm = split_lines(dir.read("mod_grad_pressure_1_phase_1rst_freq"));
  ASSERT_EQ(gm.size(), 6u);  // (5 - 2)(4 - 2)
  for (const std::string& l : gm) EXPECT_LT(std::fabs(last_value(l)), 1e-3) << l;
  // The message is printed at each frequency although the map is saved only once, so three are
  // expected. The comparison adds 0 or 1 to the count.
  std::size_t computes = 0;
  for (const std::string& l : split_lines(r.out)) computes += l == " computes fluid pressure";
  EXPECT_EQ(computes, 3u);
  // The newlines on both sides force a whole-line match, so that a longer number cannot pass for
  // this one.
  EXPECT_NE(r.out.find("\ncycle= 3\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nfrec(Hz)= 1\n"), std::string::npos);
}

TEST(SatcellSweep, MapCopyReceivesOneRowPerFrequencyAfterTheMap) {
  deck_header h;
  h.nfreq = 2;
  h.nx = 3;
  h.ny = 3;
  h.nmat = 2;
  scratch_dir dir("sat_copyrows");
  dir.write("matnum_p55", period_map(3, 3));
  const program_result r = run_satcell(dir, deck_text(h, {with_sato(0.1), with_sato(0.9)}));
  ASSERT_EQ(r.exit_code, 33) << r.err << r.out;
  const std::vector<std::string> copy = split_lines(dir.read("matnum_p55_gnu"));
  ASSERT_EQ(copy.size(), 9u + 2u);
  // The last map line sits at index 8 of the 3 x 3 mesh; the frequency rows follow directly at 9
  // and 10.
  EXPECT_EQ(copy[8], " 3 3 1");
  const std::vector<std::string> q = split_lines(dir.read("inv_q55_fe.freq"));
  ASSERT_EQ(q.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    // Two columns of 32 characters, the frequency and the value.
    ASSERT_EQ(copy[9 + k].size(), 64u);
    const std::vector<double> row = fields_of(copy[9 + k]), fe = fields_of(q[k]);
    EXPECT_EQ(row[0], fe[0]);
    // The copy holds the value of inv_q55_fe.freq times 1000. The small absolute term keeps the
    // tolerance above zero when the value itself is zero.
    EXPECT_NEAR(row[1], 1000.0 * fe[1], 1e-12 + 1e-9 * std::fabs(row[1]));
  }
}

// The gradient is written for interior elements only, numbered from 1 again, so a 4 x 4 mesh lists
// (4 - 2)(4 - 2) = 4 lines. A mesh only two elements wide or high has no interior, and its
// gradient map must be empty while the pressure map stays complete.
TEST(SatcellSweep, PressureGradientMapListsTheInteriorWithShiftedIndices) {
  struct mesh_case {
    int nx, ny;
    std::vector<std::string> gradient_indices;
  };
  const mesh_case cases[] = {
      {4, 4, {" 1 1 ", " 2 1 ", " 1 2 ", " 2 2 "}},
      {2, 4, {}},
      {4, 2, {}},
  };
  for (const mesh_case& c : cases) {
    deck_header h;
    // Two frequencies, so that a map written at each of them would show up as a doubled line
    // count.
    h.nfreq = 2;
    h.nx = c.nx;
    h.ny = c.ny;
    h.nmat = 2;
    // Different frames make the sample respond with a pressure field.
    oil_water_material m1 = with_sato(0.2), m2 = with_sato(0.8);
    m2.mum = 2e9;
    m2.km = 3e9;
    scratch_dir dir("sat_grad");
    // A checkerboard puts a neighbour of the other material beside each element, so the pressure
    // varies across the whole interior.
    dir.write("matnum_p55", map_text(c.nx, c.ny, [](int i, int j) { return (i + j) % 2 == 0 ? 1 : 2; }));
    const program_result r = run_satcell(dir, deck_text(h, {m1, m2}));
    ASSERT_EQ(r.exit_code, 33) << r.err << r.out;
    const std::vector<std::string> pm = split_lines(dir.read("fluid_pressure_eff_fluid"));
    ASSERT_EQ(pm.size(), static_cast<std::size_t>(c.nx * c.ny)) << c.nx << " x " << c.ny;
    EXPECT_TRUE(starts_with(pm[1], " 2 1 ")) << pm[1];  // rows outer
    EXPECT_TRUE(starts_with(pm.back(), " " + std::to_string(c.nx) + " " + std::to_string(c.ny) + " "));
    const std::vector<std::string> gm = split_lines(dir.read("mod_grad_pressure_1_phase_1rst_freq"));
    ASSERT_EQ(gm.size(), c.gradient_indices.size()) << c.nx << " x " << c.ny;
    for (std::size_t n = 0; n < gm.size(); ++n) {
      EXPECT_TRUE(starts_with(gm[n], c.gradient_indices[n])) << gm[n];
      // Strictly positive: a zero or a NaN fails.
      EXPECT_GT(last_value(gm[n]), 0.0) << gm[n];
    }
  }
}

// fmax lies a factor of 100 away from fmin, so a sweep that took its single point from anywhere
// else in the range would be caught.
TEST(SatcellSweep, OneFrequencyIsFmin) {
  deck_header h;
  h.nfreq = 1;
  h.fmin = 7.0;
  h.fmax = 700.0;
  scratch_dir dir("sat_nfreq1");
  dir.write("matnum_p55", uniform_map(4, 4, 1));
  const program_result r = run_satcell(dir, deck_text(h, {with_sato(0.3)}));
  ASSERT_EQ(r.exit_code, 33) << r.err << r.out;
  EXPECT_NE(r.out.find("\nfrec(Hz)= 7\n"), std::string::npos) << r.out;
  const std::vector<std::string> rows = split_lines(dir.read("p55_fe.freq"));
  ASSERT_EQ(rows.size(), 1u);
  // The first 32-character column, right-aligned: 13 blanks and the 19 characters of the number
  // with its 17 decimals.
  EXPECT_EQ(rows[0].substr(0, 32), std::string(13, ' ') + "7.00000000000000000");
}

TEST(SatcellSweep, AnalyticColumnsUseEachMaterialsMixture) {
  // Same frame, different saturations: the reference's modulus is mum and its
  // velocity follows the layer-weighted density of the two mixtures.
  deck_header h;
  h.nfreq = 1;
  h.nx = 2;
  h.ny = 4;
  h.nmat = 2;
  // Saturations 0 and 1 give pure water and pure oil, with bulk densities 2320 and 2280.
  oil_water_material m1 = with_sato(0.0), m2 = with_sato(1.0);
  m1.nl = 1;
  m2.nl = 3;
  scratch_dir dir("sat_reference");
  dir.write("matnum_p55", period_map(2, 4));
  const program_result r = run_satcell(dir, deck_text(h, {m1, m2}));
  ASSERT_EQ(r.exit_code, 33) << r.err << r.out;
  // The weights come from nl, 1 and 3 parts in 4, and not from the map, whose rows 1, 2, 2, 1
  // would weight both materials equally. The result is 580 + 1710 = 2290, and a velocity of about
  // 1618.7 m/s.
  const double rho_bar = 0.25 * (0.8 * 2650.0 + 0.2 * 1000.0) + 0.75 * (0.8 * 2650.0 + 0.2 * 800.0);
  const std::vector<double> v = fields_of(split_lines(dir.read("vp55.freq"))[1]);
  EXPECT_NEAR(v[2], std::sqrt(6e9 / rho_bar), 1e-6);
  EXPECT_NEAR(fields_of(split_lines(dir.read("p55_AN.freq"))[0])[1], 6e9, 1.0);
}

// Three materials, each with its own saturation: every element's fluid is
// its material's mixture, and the reference weights the three mixtures'
// densities by layer thickness (nl = 2, 1, 3: the half layers of material 1
// are one row each).
TEST(SatcellSweep, EveryMaterialHasItsOwnMixture) {
  deck_header h;
  h.nfreq = 1;
  h.nx = 2;
  h.ny = 6;
  h.nmat = 3;
  oil_water_material m1 = with_sato(0.0), m2 = with_sato(0.5), m3 = with_sato(1.0);
  m1.nl = 2, m2.nl = 1, m3.nl = 3;
  m3.mum = 3e9;
  scratch_dir dir("sat_three");
  const int rows[] = {1, 2, 3, 3, 3, 1};
  dir.write("matnum_p55", map_text(2, 6, [&](int, int j) { return rows[j - 1]; }));
  const program_result r = run_satcell(dir, deck_text(h, {m1, m2, m3}));
  ASSERT_EQ(r.exit_code, 33) << r.err << r.out;
  const std::vector<std::string> rho_f = split_lines(dir.read("rho_f_global_gnu"));
  ASSERT_EQ(rho_f.size(), 12u);
  // With two columns, row j starts at index 2(j - 1), so 0, 2 and 4 are the first elements of rows
  // 1 to 3, one for each material.
  EXPECT_EQ(rho_f[0], " 1 1 1000");
  EXPECT_EQ(rho_f[2], " 1 2 900");
  EXPECT_EQ(rho_f[4], " 1 3 800");
  // (2 x 2320 + 2300 + 3 x 2280) / 6 = 2296.67.
  const double rho_bar = (2 * (0.8 * 2650.0 + 0.2 * 1000.0) + (0.8 * 2650.0 + 0.2 * 900.0) +
                          3 * (0.8 * 2650.0 + 0.2 * 800.0)) / 6.0;
  // Layers in series add their compliances: three parts at 6e9 and three at 3e9 give 6 / 1.5e-9 =
  // 4e9, where an arithmetic mean would be 4.5e9. With the density above the velocity is about
  // 1319.7 m/s.
  const double mu = 6.0 / (3.0 / 6e9 + 3.0 / 3e9);
  const std::vector<double> p = fields_of(split_lines(dir.read("p55_AN.freq"))[0]);
  EXPECT_NEAR(p[1], mu, 1e-14 * mu);
  EXPECT_NEAR(fields_of(split_lines(dir.read("vp55.freq"))[1])[2], std::sqrt(mu / rho_bar), 1e-9);
}

// ---- The two builds.

TEST(SatcellBuilds, QuietBuildDropsExactlyTheThreeTraceLinesPerFrequency) {
  deck_header h;
  h.nfreq = 3;
  h.nx = 4;
  h.ny = 4;
  h.nmat = 2;
  oil_water_material m1 = with_sato(0.2), m2 = with_sato(0.7);
  m2.mum = 3e9;
  const std::string deck = deck_text(h, {m1, m2});
  const std::string map = period_map(4, 4);
  scratch_dir full("sat_full"), quiet("sat_quiet");
  full.write("matnum_p55", map);
  quiet.write("matnum_p55", map);
  const program_result rf = run_satcell(full, deck);
  const program_result rq = run_program_in(SATCELL_QUIET_PATH, quiet.path(), deck);
  ASSERT_EQ(rf.exit_code, 33) << rf.err;
  ASSERT_EQ(rq.exit_code, 33) << rq.err;

  std::vector<std::string> lf = split_lines(rf.out), lq = split_lines(rq.out);
  // Three trace lines at each of three frequencies.
  ASSERT_EQ(lf.size(), lq.size() + 3 * 3);
  // Each trace sits right after its frequency's solve, before the result lines.
  std::vector<std::string> kept;
  // Removes the traces from the full output, checking their neighbours on the way, and keeps the
  // rest for a line-by-line comparison with the quiet build.
  for (std::size_t n = 0; n < lf.size(); ++n) {
    if (starts_with(lf[n], " ctita ")) {
      ASSERT_LT(n + 3, lf.size());
      EXPECT_TRUE(starts_with(lf[n - 1], "frec(Hz)= ")) << lf[n - 1];
      EXPECT_TRUE(starts_with(lf[n + 1], " cmu ")) << lf[n + 1];
      EXPECT_TRUE(starts_with(lf[n + 2], " rob_med ")) << lf[n + 2];
      EXPECT_TRUE(starts_with(lf[n + 3], "Velocity(m/s) FE and anal.   = ")) << lf[n + 3];
      // Together with the loop's own increment this passes over all three lines of the trace.
      n += 2;
      continue;
    }
    kept.push_back(lf[n]);
  }
  // The running time is the only line that may differ.
  ASSERT_EQ(kept.size(), lq.size());
  // The bound leaves out the last line, the running time.
  for (std::size_t n = 0; n + 1 < kept.size(); ++n) EXPECT_EQ(kept[n], lq[n]) << "line " << n + 1;
  EXPECT_TRUE(starts_with(lq.back(), " running time="));

  std::vector<std::string> files(std::begin(result_files), std::end(result_files));
  files.insert(files.end(), std::begin(map_files), std::end(map_files));
  files.push_back("matnum_p55_gnu");
  for (const std::string& f : files) {
    // Two missing files would both read as empty and compare equal, so content is required first.
    // This is also why the mesh is 4 x 4: it has interior elements, and the gradient map is not
    // empty.
    EXPECT_FALSE(full.read(f).empty()) << f;
    EXPECT_EQ(full.read(f), quiet.read(f)) << f;
  }
}

TEST(SatcellBuilds, TraceLinesCarryTheStrainItsInverseAndTheMeanDensity) {
  deck_header h;
  h.nfreq = 1;
  h.nmat = 1;
  oil_water_material m = with_sato(0.5);
  scratch_dir dir("sat_trace");
  dir.write("matnum_p55", uniform_map(4, 4, 1));
  const program_result r = run_satcell(dir, deck_text(h, {m}));
  ASSERT_EQ(r.exit_code, 33) << r.err;
  const std::vector<std::string> lines = split_lines(r.out);
  std::size_t n = 0;
  while (n < lines.size() && !starts_with(lines[n], " ctita ")) ++n;
  // The two lines after the match are read as well.
  ASSERT_LT(n + 2, lines.size()) << r.out;
  double ctita_re = 0, ctita_im = 0, cmu_re = 0, cmu_im = 0;
  // Both parts of the complex number must be converted, hence a count of 2.
  ASSERT_EQ(std::sscanf(lines[n].c_str(), " ctita %lf %lf", &ctita_re, &ctita_im), 2) << lines[n];
  ASSERT_EQ(std::sscanf(lines[n + 1].c_str(), " cmu %lf %lf", &cmu_re, &cmu_im), 2) << lines[n + 1];
  EXPECT_NEAR(ctita_re, 1.0 / 6e9, 1e-9 / 6e9);
  EXPECT_NEAR(cmu_re, 6e9, 1.0);
  // The real part of the complex product: cmu is the inverse of ctita, so it must be 1. The
  // imaginary parts enter with a minus sign.
  EXPECT_NEAR(cmu_re * ctita_re - cmu_im * ctita_im, 1.0, 1e-12);
  EXPECT_NEAR(last_value(lines[n + 2]), 0.8 * 2650 + 0.2 * 900, 1e-9);
}

// The deck is empty throughout, so --help and --version must answer without reading one. A file
// name as argument is a usage error with code 5, because the map has a fixed name and the deck
// comes from standard input.
TEST(SatcellBuilds, ArgumentsGiveHelpVersionOrUsageAndRunNothing) {
  scratch_dir dir("sat_args");
  program_result r = run_program_in(SATCELL_QUIET_PATH, dir.path(), "", {"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(starts_with(r.out, "satcell_quiet ")) << r.out;
  r = run_program_in(SATCELL_PATH, dir.path(), "", {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("matnum_p55"), std::string::npos) << r.out;
  r = run_program_in(SATCELL_PATH, dir.path(), "", {"matnum_p55"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.err.find("usage: satcell < deck"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("vp55.freq"));
}

TEST(SatcellExample, OilWaterDeckReadsItsShippedMap) {
  const std::string ex = std::string(CELL_EXAMPLES_DIR) + "/oilwater/";
  std::ifstream deck_in(ex + "deck"), map_in(ex + "matnum_p55"), prog_in(ex + "program");
  std::string deck((std::istreambuf_iterator<char>(deck_in)), {});
  std::string prog;
  prog_in >> prog;
  EXPECT_EQ(prog, "satcell");
  scratch_dir dir("sat_example");
  dir.write("matnum_p55", std::string((std::istreambuf_iterator<char>(map_in)), {}));
  // Only the set-up: a sweep of zero frequencies.
  deck.replace(deck.find("9          nfreq"), 1, "0");
  // The replacement above turns nfreq from 9 into 0. If the shipped deck no longer held that exact
  // text, find would return npos and replace would throw, so the full sweep cannot start
  // unnoticed.
  const program_result r = run_satcell(dir, deck);
  ASSERT_EQ(r.exit_code, 33) << r.err;
  const std::vector<std::string> copy = split_lines(dir.read("matnum_p55_gnu"));
  // 40 x 40 elements. Element (i, j) is line (j - 1) x 40 + (i - 1), so the indices below are the
  // rows on either side of both layer boundaries, 10 | 11 and 30 | 31.
  ASSERT_EQ(copy.size(), 1600u);
  // Half a layer of material 1 at the bottom and at the top, material 2 between.
  EXPECT_EQ(copy[9 * 40], " 1 10 1");
  EXPECT_EQ(copy[10 * 40], " 1 11 2");
  EXPECT_EQ(copy[29 * 40 + 39], " 40 30 2");
  EXPECT_EQ(copy[30 * 40], " 1 31 1");
  const std::vector<std::string> rof = split_lines(dir.read("rho_f_global_gnu"));
  EXPECT_EQ(rof[0], " 1 1 970");     // 0.8 water + 0.2 oil
  EXPECT_EQ(rof[800], " 1 21 880");  // 0.2 water + 0.8 oil
}

}  // namespace
