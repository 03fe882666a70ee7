// compcell run from a shell on small decks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

// Hands the deck over as text and runs the program inside the scratch directory. The material map
// is not passed along: each test writes matnum into that directory first, and afterwards reads the
// result files from the same place.
program_result run_compcell(const scratch_dir& dir, const std::string& deck) {
  return run_program_in(COMPCELL_PATH, dir.path(), deck);
}

// The number after the first occurrence of label in text.
double value_after(const std::string& text, const std::string& label) {
  // A missing label gives NaN, which compares equal or near to nothing, so the caller's check
  // fails instead of passing on a made-up number. The first occurrence counts, and strtod skips
  // the blanks in front of the number.
  const std::size_t p = text.find(label);
  if (p == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

// Values picked for round derived numbers: alpha = 1 - 9/36 = 0.75, so the tests below can state
// their expectations by hand. The densities stay at the defaults of fluid_material.
fluid_material report_material() {
  fluid_material m;
  m.ks = 36e9;
  m.km = 9e9;
  m.phi = 0.2;
  m.kf = 2.25e9;
  m.mum = 7e9;
  return m;
}

// The deck gives the sample's width, but the echo prints its height under the same name. With
// width 1 and nx = 4, h is 0.25; ny = 8 then gives an echoed lado of 8 * 0.25 = 2.
TEST(CompcellDeck, ElementSizeFromTheWidthAndTheEchoedHeight) {
  struct c { int nx, ny; double h, lado; };
  for (const c& k : {c{4, 4, 0.25, 1.0}, c{4, 8, 0.25, 2.0}}) {
    deck_header h;
    h.nfreq = 0;
    h.lado = 1.0;
    h.nx = k.nx;
    h.ny = k.ny;
    h.nmat = 2;
    scratch_dir dir("comp_h");
    dir.write("matnum", map_text(k.nx, k.ny, [](int, int) { return 1; }));
    const program_result r = run_compcell(dir, deck_text(h, {fluid_material{}, fluid_material{}}));
    // A run that reaches its end exits with 33, not 0, even when there is no frequency to sweep.
    ASSERT_EQ(r.exit_code, 33) << r.err;
    const auto lines = split_lines(r.out);
    EXPECT_EQ(value_after(lines[0], " lado  (m)         "), k.lado);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(value_after(lines[2], " h (mesh size) (m) "), k.h);
    EXPECT_EQ(lines[3], " material number 1");
    EXPECT_EQ(lines[14], " material number 2");
    EXPECT_EQ(lines[4].substr(0, 32), " nl(i) subintervals             ");
    EXPECT_EQ(lines[13].substr(0, 32), " fluid viscosity eta(i) (Pa s)  ");
    EXPECT_EQ(lines[25], "");  // the report of material 1 starts after 3 + 22 echo lines
    EXPECT_EQ(lines[26], " ");
  }
}

TEST(CompcellReport, DerivedValuesOfOneMaterial) {
  deck_header h;
  h.nfreq = 0;
  h.nmat = 1;
  scratch_dir dir("comp_report");
  dir.write("matnum", map_text(4, 4, [](int, int) { return 1; }));
  const program_result r = run_compcell(dir, deck_text(h, {report_material()}));
  ASSERT_EQ(r.exit_code, 33) << r.err;
  const auto lines = split_lines(r.out);
  // Echo: 3 + 11 lines; report: 38 lines.
  ASSERT_GE(lines.size(), 14u + 38u);
  // The search starts at the report's first line of stars because value_after takes the first
  // match, and a label in the echo above could otherwise answer for the report.
  const std::string report = r.out.substr(r.out.find("***********************"));
  struct c { const char* label; double value; };
  // In GPa: kav = 1/((0.75 - 0.2)/36 + 0.2/2.25) = 9.6, kc = 9 + 0.75 * 0.75 * 9.6 = 14.4 and d =
  // 0.75 * 9.6 = 7.2. The tolerance is relative, so it suits large and small values alike.
  for (const c& k : {c{" km(i)  (GPa)           ", 9}, c{" ks(i)  (GPa)           ", 36}, c{" alfa ", 0.75},
                     c{" phi(i)  (GPa)           ", 0.2}, c{" kf(i)  (GPa)           ", 2.25},
                     c{" kav(i)  (GPa)           ", 9.6}, c{" kc(i)  (GPa)           ", 14.4},
                     c{" kav(i)  (GPa)          ", 9.6}, c{" d(i)  (GPa)            ", 7.2}})
    EXPECT_NEAR(value_after(report, k.label), k.value, 1e-12 * k.value) << k.label;
  EXPECT_EQ(lines[14], "");
  EXPECT_EQ(lines[16], "***********************");
  EXPECT_EQ(lines[17], "material i =           1");
  // Bulk density, 2120 + 200 = 2320 kg/m^3, from the default grain and fluid densities. With
  // lambda = 14.4 - 14/3 = 9.733 GPa the P modulus is 23.733 GPa, and vp about 3198 m/s.
  const double rob = 0.8 * 2650 + 0.2 * 1000;
  const double lambda = 14.4e9 - 2 * 7e9 / 3;
  EXPECT_NEAR(value_after(report, " vp Gassmann           "), std::sqrt((2 * 7e9 + lambda) / rob), 1e-6);
  EXPECT_EQ(lines[14 + 37].rfind(" vs Gassmann           ", 0), 0u);
  EXPECT_NE(r.out.find("The average density of the sample is "), std::string::npos);
  // The density line that follows the 38 report lines is also the whole content of fort.7.
  EXPECT_EQ(dir.read("fort.7"), lines[14 + 38] + "\n");
  EXPECT_EQ(lines[14 + 38].substr(lines[14 + 38].size() - 7), " kg/m^3");
}

TEST(CompcellSweep, NoFrequenciesLeavesHeadersOnlyAndNoPressureMap) {
  deck_header h;
  h.nfreq = 0;
  scratch_dir dir("comp_nfreq0");
  dir.write("matnum", map_text(4, 4, [](int, int) { return 1; }));
  const program_result r = run_compcell(dir, deck_text(h, {fluid_material{}}));
  EXPECT_EQ(r.exit_code, 33);
  EXPECT_EQ(dir.read("vp33.freq"), "Frequency(Hz)  Vp33_Numerical    Vp33_Analytical\n");
  EXPECT_EQ(dir.read("inv_qp33.freq"), "Frequency(Hz)  InvQp33_Numerical    InvQp33_Analytical\n");
  EXPECT_EQ(split_lines(dir.read("p33.freq")).size(), 1u);
  // These tables carry no header line, so without a sweep they hold nothing at all.
  for (const char* f : {"vp33_fe.freq", "inv_qp33_fe.freq", "vp33_AN.freq", "inv_qp33_AN.freq"}) EXPECT_EQ(dir.read(f), "") << f;
  EXPECT_FALSE(dir.exists("fort.50"));
  EXPECT_EQ(r.out.find("cycle ="), std::string::npos);
}

TEST(CompcellDeck, LayerCountsWithoutAPeriodAreRejected) {
  // The counts of every material, and the line that names the fault.
  struct c {
    std::vector<int> nl;
    const char* says;
  };
  // A negative count is named even where the sum is not zero, as in {-1, 3}, or where earlier
  // layers are fine, as in {2, 1, -4}. The sum is written out for two and three materials and
  // shortened for five.
  const c cases[] = {
      {{0, 0}, " nl(1) + nl(2) = 0 : the layered medium has no period"},
      {{-1, 3}, " nl(1) = -1 : a layer cannot have a negative thickness"},
      {{3, -2}, " nl(2) = -2 : a layer cannot have a negative thickness"},
      {{2, 1, -4}, " nl(3) = -4 : a layer cannot have a negative thickness"},
      {{0, 0, 0}, " nl(1) + nl(2) + nl(3) = 0 : the layered medium has no period"},
      {{0, 0, 0, 0, 0}, " nl(1) + nl(2) + ... + nl(5) = 0 : the layered medium has no period"},
  };
  for (const c& k : cases) {
    deck_header h;
    h.nmat = static_cast<int>(k.nl.size());
    std::vector<fluid_material> mats(k.nl.size());
    for (std::size_t m = 0; m < mats.size(); ++m) mats[m].nl = k.nl[m];
    scratch_dir dir("comp_nl");
    // Material 1 exists for every count of materials tried here, so the map cannot be what stops
    // the run.
    dir.write("matnum", map_text(4, 4, [](int, int) { return 1; }));
    const program_result r = run_compcell(dir, deck_text(h, mats));
    EXPECT_EQ(r.exit_code, 59) << k.says;
    const auto lines = split_lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), k.says);
    // The refusal comes before this result file is created.
    EXPECT_FALSE(dir.exists("kav_global_gnu"));
  }
}

TEST(CompcellSweep, PeriodsPressureMapOrderAndTheFirstTenMaps) {
  deck_header h;
  h.nfreq = 12;
  h.fmin = 1;
  h.fmax = 1e5;
  h.nx = 2;
  h.ny = 2;
  h.nmat = 2;
  fluid_material a, b;
  a.nl = 1;
  b.nl = 1;
  b.kf = 2e7;
  b.rof = 100;
  b.eta = 2e-5;
  scratch_dir dir("comp_maps");
  // Row j holds material j, so the two rows are one layer of each material: one period of 1 + 1
  // elements, as the summary checked below says.
  dir.write("matnum", map_text(2, 2, [](int, int j) { return j; }));
  const program_result r = run_compcell(dir, deck_text(h, {a, b}));
  ASSERT_EQ(r.exit_code, 33) << r.err;
  // Only the first ten of the twelve frequencies leave a map, in units 50 to 59. Each has one line
  // per element, with the x index running fastest.
  for (int u = 50; u <= 59; ++u) {
    const auto m = split_lines(dir.read("fort." + std::to_string(u)));
    ASSERT_EQ(m.size(), 4u) << u;
    EXPECT_EQ(m[0].rfind(" 1 1 ", 0), 0u);
    EXPECT_EQ(m[1].rfind(" 2 1 ", 0), 0u);
    EXPECT_EQ(m[2].rfind(" 1 2 ", 0), 0u);
    EXPECT_EQ(m[3].rfind(" 2 2 ", 0), 0u);
  }
  EXPECT_FALSE(dir.exists("fort.60"));
  // Twelve frequencies plus a header line here; the _AN table has no header and so one line fewer.
  EXPECT_EQ(split_lines(dir.read("vp33.freq")).size(), 13u);
  EXPECT_EQ(split_lines(dir.read("inv_qp33_AN.freq")).size(), 12u);
  std::size_t count = 0;
  for (std::size_t p = r.out.find(" computes fluid pressure"); p != std::string::npos;
       p = r.out.find(" computes fluid pressure", p + 1))
    ++count;
  // The pressure is still computed for the two frequencies that write no map.
  EXPECT_EQ(count, 12u);
  EXPECT_NE(r.out.find(" relative  errors for 1 periods  of ( 1, 1) samples of size (m) "), std::string::npos);
  EXPECT_NE(r.out.find(" Q33 error (|q33_FE-q33_anal|/q33_anal)"), std::string::npos);
}

// A period is 2 + 3 = 5 elements. Twenty rows hold exactly 4 periods, and 22 rows hold 4.4, which
// must also be reported as 4.
TEST(CompcellSummary, PeriodsTruncate) {
  for (int ny : {20, 22}) {
    deck_header h;
    h.nfreq = 1;
    h.nx = 1;
    h.ny = ny;
    h.nmat = 2;
    fluid_material a, b;
    a.nl = 2;
    b.nl = 3;
    scratch_dir dir("comp_nper");
    dir.write("matnum", map_text(1, ny, [](int, int j) { return (j - 1) % 5 < 2 ? 1 : 2; }));
    const program_result r = run_compcell(dir, deck_text(h, {a, b}));
    ASSERT_EQ(r.exit_code, 33) << r.err;
    EXPECT_NE(r.out.find(" relative  errors for 4 periods  of ( 2, 3)"), std::string::npos) << ny;
  }
}

TEST(CompcellPhysics, IdenticalMaterialsGiveTheUndrainedModulus) {
  deck_header h;
  h.nfreq = 3;
  h.fmin = 1;
  h.fmax = 1e4;
  h.nx = 3;
  h.ny = 4;
  h.nmat = 2;
  const fluid_material m = report_material();
  scratch_dir dir("comp_homog");
  // A checkerboard of two material numbers with the same properties: the mesh is mixed in name
  // only, so the result must be that of a homogeneous sample at every frequency.
  dir.write("matnum", map_text(3, 4, [](int i, int j) { return (i + j) % 2 + 1; }));
  const program_result r = run_compcell(dir, deck_text(h, {m, m}));
  ASSERT_EQ(r.exit_code, 33) << r.err;
  // The 0.55 is alpha - phi = 0.75 - 0.2, which gives kav = 9.6 GPa again.
  const double kav = 1.0 / (0.55 / 36e9 + 0.2 / 2.25e9);
  const double lambda = (0.75 * 0.75 * kav + 9e9) - (7e9 + 7e9) / 3.0;
  const double rob = 0.8 * 2650 + 1000.0 * 0.2;
  const double vp = value_after(r.out, " vp Gassmann           ");
  EXPECT_NEAR(vp, std::sqrt((2 * 7e9 + lambda) / rob), 1e-6);
  const auto rows = split_lines(dir.read("p33.freq"));
  const auto vrows = split_lines(dir.read("vp33.freq"));
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t k = 1; k < 4; ++k) {
    const auto p = fields_of(rows[k]);
    EXPECT_NEAR(p[1], lambda + 2 * 7e9, 1e-9 * (lambda + 2 * 7e9)) << rows[k];
    // Without contrast between elements nothing depends on frequency, and this column has to
    // vanish beside the modulus.
    EXPECT_LT(std::fabs(p[3]), 1e-6 * p[1]) << rows[k];
    EXPECT_NEAR(p[2], lambda + 2 * 7e9, 1e-9 * p[1]);  // the reference of identical layers: H_U
    EXPECT_NEAR(fields_of(vrows[k])[1], vp, 1e-9 * vp);
  }
}

// A finely layered sample, one symmetric period of brine and gas layers, each
// several elements thick: across the attenuation peak the finite-element
// velocity and 1/Q follow the layered reference.
TEST(CompcellPhysics, FinelyLayeredSampleFollowsTheReference) {
  deck_header h;
  h.nfreq = 7;
  h.fmin = 1;
  h.fmax = 1e3;
  h.nx = 1;
  h.ny = 48;
  h.lado = 0.1 / 48;  // h = lado/nx: layers of 24 elements are 0.05 m thick
  h.nmat = 2;
  fluid_material brine, gas;
  brine.nl = 24;
  gas.nl = 24;
  gas.kf = 2e7;
  gas.rof = 100;
  gas.eta = 2e-5;
  scratch_dir dir("comp_layers");
  // Brine fills rows 1 to 12 and 37 to 48, gas the 24 rows between. The brine layer is split into
  // two halves around the gas, which keeps the sample symmetric while each material still has the
  // 24 elements its nl states.
  dir.write("matnum", map_text(1, 48, [](int, int j) { return (j <= 12 || j > 36) ? 1 : 2; }));
  const program_result r = run_compcell(dir, deck_text(h, {brine, gas}));
  ASSERT_EQ(r.exit_code, 33) << r.err;
  const auto q = split_lines(dir.read("inv_qp33.freq"));
  const auto v = split_lines(dir.read("vp33.freq"));
  ASSERT_EQ(q.size(), 8u);
  double peak_an = 0.0;
  for (std::size_t k = 1; k < q.size(); ++k) {
    const auto qf = fields_of(q[k]), vf = fields_of(v[k]);
    // The table's reference column is scaled by 1000 and the finite-element one is not; the
    // division brings both to plain 1/Q.
    const double q_fe = qf[1], q_an = qf[2] / 1000.0;
    peak_an = std::max(peak_an, q_an);
    // The small absolute term keeps the check meaningful away from the peak, where 3% of a tiny
    // 1/Q would be too strict.
    EXPECT_NEAR(q_fe, q_an, 0.03 * q_an + 1e-5) << q[k];
    EXPECT_NEAR(vf[1], vf[2], 2e-3 * vf[2]) << v[k];
  }
  // Makes sure the sweep really meets attenuation: if 1/Q stayed near zero throughout, the
  // absolute term above could let the comparison pass without testing anything.
  EXPECT_GT(peak_an, 1e-3);
}

}  // namespace
