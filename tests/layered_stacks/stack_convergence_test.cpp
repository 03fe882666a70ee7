// Samples of several materials laid out as the sealed stack of the layered
// reference (half of layer 1 at the bottom, layers 2 .. N, the other half of
// layer 1 at the top): under mesh refinement the finite-element modulus
// converges to the N-layer closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

// Neighbouring materials differ in frame and fluid: brine sand, gas sand, a
// tight brine rock, a soft oil sand, a calcite-grained gas rock. nl is the
// layer thickness in units of 1 cm.
std::vector<fluid_material> rocks() {
  fluid_material brine, gas, tight, oil, calcite;
  brine.nl = 4;
  gas.nl = 2, gas.rof = 100, gas.kf = 2e7, gas.eta = 2e-5;
  tight.nl = 3, tight.km = 20e9, tight.mum = 15e9, tight.phi = 0.08, tight.cappa = 1e-14, tight.rof = 1040;
  oil.nl = 2, oil.km = 2e9, oil.mum = 1.5e9, oil.phi = 0.3, oil.cappa = 1e-12, oil.rof = 850, oil.kf = 1.2e9,
  oil.eta = 5e-3;
  calcite.nl = 4, calcite.ks = 7.68e10, calcite.ros = 2710, calcite.km = 25e9, calcite.mum = 12e9,
  calcite.phi = 0.12, calcite.cappa = 5e-14, calcite.rof = 100, calcite.kf = 2e7, calcite.eta = 2e-5;
  return {brine, gas, tight, oil, calcite};
}

// The rows of the sealed stack, bottom up, with every layer refine times as
// many element rows as its nl.
std::vector<int> stack_rows(const std::vector<fluid_material>& mats, int refine) {
  const int n1 = mats[0].nl * refine;
  std::vector<int> rows(static_cast<std::size_t>(n1 / 2), 1);
  for (std::size_t k = 1; k < mats.size(); ++k) rows.insert(rows.end(), static_cast<std::size_t>(mats[k].nl * refine), static_cast<int>(k + 1));
  rows.insert(rows.end(), static_cast<std::size_t>(n1 - n1 / 2), 1);
  return rows;
}

struct stack_run {
  std::vector<double> frec;
  std::vector<std::complex<double>> fe, an;
};

// Runs program on the stack of the first count rocks, nx elements wide,
// element side 1 cm / refine; the comparison table's columns give the
// finite-element and reference moduli.
stack_run run_stack(const std::string& program, const std::string& exe, std::vector<fluid_material> mats,
                    int refine, int nx, const deck_header& band) {
  for (fluid_material& m : mats) m.nl *= refine;
  std::vector<fluid_material> unrefined = mats;
  for (fluid_material& m : unrefined) m.nl /= refine;
  const std::vector<int> rows = stack_rows(unrefined, refine);
  deck_header h = band;
  h.nx = nx;
  h.ny = static_cast<int>(rows.size());
  h.nmat = static_cast<int>(mats.size());
  const double side = 0.01 / refine;
  h.lado = program == "compcell" ? side * nx : side * h.ny;  // compcell: h = lado/nx; shearcell: lado/ny
  scratch_dir dir("stack_" + program);
  dir.write("matnum", map_text(nx, h.ny, [&](int, int j) { return rows[static_cast<std::size_t>(j - 1)]; }));
  std::vector<std::string> args;
  if (h.ny > 75) args = {"--max-side", std::to_string(h.ny)};
  const program_result r = run_program_in(exe, dir.path(), deck_text(h, mats), args);
  EXPECT_EQ(r.exit_code, program == "compcell" ? 33 : 55) << r.err;
  stack_run out;
  const auto lines = split_lines(dir.read(program == "compcell" ? "p33.freq" : "p55.freq"));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const auto f = fields_of(lines[k]);
    out.frec.push_back(f[0]);
    out.fe.emplace_back(f[1], f[3]);
    out.an.emplace_back(f[2], f[4]);
  }
  return out;
}

double error_of(const stack_run& s, std::size_t k) { return std::abs(s.fe[k] - s.an[k]) / std::abs(s.an[k]); }

// compcell: across the band of the interfaces' relaxations the error of p33
// falls fourfold with each halving of the element (second order) once the
// element is well inside the diffusion length (1 cm elements at 10 kHz are
// not yet: the first halving gains only an order 1.6 there).
TEST(LayeredStacks, CompressionConvergesAtSecondOrderToTheNLayerReference) {
  deck_header band;
  band.fmin = 1, band.fmax = 1e4, band.nfreq = 5;
  for (const std::size_t count : {std::size_t{3}, std::size_t{5}}) {
    SCOPED_TRACE(std::to_string(count) + " materials");
    const std::vector<fluid_material> all = rocks();
    const std::vector<fluid_material> mats(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    std::vector<stack_run> runs;
    for (int refine : {1, 2, 4, 8}) runs.push_back(run_stack("compcell", COMPCELL_PATH, mats, refine, 1, band));
    ASSERT_EQ(runs[0].frec.size(), 5u);
    double attenuation = 0.0;
    for (std::size_t k = 0; k < 5; ++k) {
      attenuation = std::max(attenuation, runs[0].an[k].imag() / runs[0].an[k].real());
      EXPECT_GT(error_of(runs[0], k), 1e-7);  // far above round-off: the order is the discretisation's
      for (std::size_t r = 2; r < runs.size(); ++r) {
        const double order = std::log2(error_of(runs[r - 1], k) / error_of(runs[r], k));
        EXPECT_GT(order, 1.9) << runs[r].frec[k] << " Hz, refinement " << (1 << r);
        EXPECT_LT(order, 2.1) << runs[r].frec[k] << " Hz, refinement " << (1 << r);
      }
      // The reference is the same sample at every refinement.
      EXPECT_EQ(runs[0].an[k], runs[3].an[k]);
    }
    EXPECT_GT(attenuation, 0.03);  // the band holds the relaxation, not only its tails
  }
}

// shearcell: layers along the shear carry the harmonic mean of their shear
// moduli exactly; the piecewise-linear displacement lies in the element
// space, so every mesh gives the reference to round-off.
TEST(LayeredStacks, ShearGivesTheHarmonicMeanOnEveryMesh) {
  deck_header band;
  band.fmin = 1, band.fmax = 100, band.nfreq = 2;
  for (const std::size_t count : {std::size_t{3}, std::size_t{5}}) {
    const std::vector<fluid_material> all = rocks();
    const std::vector<fluid_material> mats(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    for (int refine : {1, 2, 4}) {
      const stack_run s = run_stack("shearcell", SHEARCELL_PATH, mats, refine, 2, band);
      double inv_mu = 0.0, height = 0.0;
      for (const fluid_material& m : mats) inv_mu += m.nl / m.mum, height += m.nl;
      ASSERT_EQ(s.frec.size(), 2u);
      for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(s.an[k].real(), height / inv_mu, 1e-14 * s.an[k].real());
        EXPECT_LT(error_of(s, k), 1e-8) << count << " materials, refinement " << refine;
      }
    }
  }
}

// The full capacity: 255 materials, one layer each (two element rows of
// material 1 split about the others), every material number in the map. The
// 256-element column is exact too, but its round-off is larger: a uniform
// column of that height is off by 2e-7 already.
TEST(LayeredStacks, TwoHundredFiftyFiveMaterials) {
  std::vector<fluid_material> mats(255);
  for (std::size_t k = 0; k < mats.size(); ++k) {
    mats[k].nl = k == 0 ? 2 : 1;
    mats[k].mum = 3e9 + 5e7 * static_cast<double>(k);
    mats[k].km = 2.0 * mats[k].mum;
  }
  deck_header band;
  band.fmin = band.fmax = 10, band.nfreq = 1;
  const stack_run s = run_stack("shearcell", SHEARCELL_PATH, mats, 1, 1, band);
  ASSERT_EQ(s.frec.size(), 1u);
  double inv_mu = 0.0;
  for (const fluid_material& m : mats) inv_mu += m.nl / m.mum;
  EXPECT_NEAR(s.an[0].real(), 256.0 / inv_mu, 1e-13 * s.an[0].real());
  EXPECT_LT(error_of(s, 0), 1e-6);
}

}  // namespace
