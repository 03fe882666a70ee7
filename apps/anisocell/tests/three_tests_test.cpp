#include "apps/anisocell/three_tests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "apps/common/analytic.hpp"
#include "core/reference/christoffel.hpp"
#include "core/reference/layered_stiffness.hpp"
#include "sample_fixture.hpp"

namespace {

using namespace anisocell_test;
using cell::cplx;
using cell::voigt_state;

double rel(cplx a, cplx b) { return cell::cabs(a - b) / cell::cabs(b); }
double rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }
cplx ratio(cplx a, cplx b) { return cell::div(a, b); }

// Each test's exact solution in a homogeneous sample is a uniform strain,
// which the bilinear elements hold exactly: the fit is the isotropic
// undrained stiffness with no residual, at low and high frequency alike.
TEST(AnisocellThreeTests, HomogeneousSampleGivesTheUndrainedIsotropicStiffness) {
  auto st = make_sample(6, 5, 0.1, {stiff_brine()}, [](int, int) { return 1; });
  const double lu = st->co.lambda(1), mu = st->dk.mum(1);
  for (const double hz : {1e-3, 10.0, 1e6}) {
    SCOPED_TRACE(hz);
    expect_undrained_isotropic(cell::anisocell::fit_stiffness(solve_at(*st, hz)), lu, mu);
  }
}

// The horizontal test is the vertical one turned by 90 degrees: on the
// transposed map, <sxx>/<exx> of test 2 is <syy>/<eyy> of test 1, and the
// rollers hold <exx> = 0 in test 1 and <eyy> = 0 in test 2 exactly.
TEST(AnisocellThreeTests, HorizontalCompressionIsTheTransposedVerticalOne) {
  const auto map = [](int i, int j) { return (i * 7 + j * j * 3) % 5 < 2 ? 2 : 1; };  // no symmetry
  auto st = make_sample(8, 8, 0.08, {stiff_brine(), soft_gas()}, map);
  auto tr = make_sample(8, 8, 0.08, {stiff_brine(), soft_gas()}, [&](int i, int j) { return map(j, i); });
  for (const double hz : {1.0, 300.0}) {
    SCOPED_TRACE(hz);
    const auto a = solve_at(*st, hz), b = solve_at(*tr, hz);
    EXPECT_LT(rel(ratio(a[0].stress[1], a[0].strain[1]), ratio(b[1].stress[0], b[1].strain[0])), 1e-10);
    EXPECT_LT(rel(ratio(a[0].stress[0], a[0].strain[1]), ratio(b[1].stress[1], b[1].strain[0])), 1e-10);
    EXPECT_LT(cell::cabs(a[0].strain[0]) / cell::cabs(a[0].strain[1]), 1e-12);
    EXPECT_LT(cell::cabs(b[1].strain[1]) / cell::cabs(b[1].strain[0]), 1e-12);
  }
}


// Maps equal to their transpose close the reciprocity gap; maps also
// symmetric about the vertical mid-line give p11 = p33 and no coupling
// terms, because the shear test then changes no mean normal strain.
TEST(AnisocellThreeTests, SymmetricMapsGiveSymmetricStiffness) {
  struct map_case {
    std::string name;
    int n;
    material_of material;
    bool mirror;  // also symmetric about the vertical mid-line
  };
  const std::vector<map_case> cases = {
      {"transpose-symmetric", 8, [](int i, int j) { return (i * j + i + j) % 3 == 0 ? 2 : 1; }, false},
      {"centred disc", 9, [](int i, int j) { return (i - 5) * (i - 5) + (j - 5) * (j - 5) <= 9 ? 2 : 1; }, true},
      {"odd checkerboard", 10, [](int i, int j) { return ((i - 1) / 2 + (j - 1) / 2) % 2 == 0 ? 2 : 1; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = make_sample(c.n, c.n, 0.1, {stiff_brine(), soft_gas()}, c.material);
    const auto fit = cell::anisocell::fit_stiffness(solve_at(*st, 100.0));
    EXPECT_LT(fit.reciprocity_gap, 1e-10);
    if (c.mirror) {
      EXPECT_LT(rel(fit.c.p11, fit.c.p33), 1e-10);
      EXPECT_LT(cell::cabs(fit.c.p15) / cell::cabs(fit.c.p33), 1e-10);
      EXPECT_LT(cell::cabs(fit.c.p35) / cell::cabs(fit.c.p33), 1e-10);
    }
  }
}

// Whole symmetric periods: vertical layers are the transposed horizontal
// ones, and their fitted p11 and p33 swap.
TEST(AnisocellThreeTests, VerticalLayersSwapP11AndP33OfHorizontalOnes) {
  const auto layer = [](int k) { return (k - 1) % 8 < 2 || (k - 1) % 8 >= 6 ? 1 : 2; };  // 2 | 4 | 2 rows
  auto horizontal = make_sample(16, 16, 0.1, {stiff_brine(), soft_gas()}, [&](int, int j) { return layer(j); });
  auto vertical = make_sample(16, 16, 0.1, {stiff_brine(), soft_gas()}, [&](int i, int) { return layer(i); });
  for (const double hz : {10.0, 1e3}) {
    SCOPED_TRACE(hz);
    const auto h = cell::anisocell::fit_stiffness(solve_at(*horizontal, hz));
    const auto v = cell::anisocell::fit_stiffness(solve_at(*vertical, hz));
    EXPECT_LT(rel(v.c.p11, h.c.p33), 1e-10);
    EXPECT_LT(rel(v.c.p33, h.c.p11), 1e-10);
    EXPECT_LT(rel(v.c.p13, h.c.p13), 1e-10);
  }
}

// Along horizontal layers the shear test is one-dimensional: its ratio
// <sxy>/<2 exy> is the thickness-weighted harmonic mean of the frame shear
// moduli for any layering, and so is the fitted p55 of symmetric periods.
// (Whole layers are not symmetric about the horizontal mid-line: test 2 then
// couples shear and normal strains, and the fit moves p55 by about 1e-4.)
TEST(AnisocellThreeTests, HorizontalLayersShearAtTheHarmonicMean) {
  struct layering {
    const char* name;
    material_of material;
    double stiff_fraction;
    bool symmetric;
  };
  const std::vector<layering> cases = {
      {"whole layers", [](int, int j) { return j <= 3 ? 1 : 2; }, 0.25, false},
      {"symmetric period", [](int, int j) { return j <= 3 || j > 9 ? 1 : 2; }, 0.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = make_sample(6, 12, 0.1, {stiff_brine(), soft_gas()}, c.material);
    const auto t = solve_at(*st, 50.0);
    const auto fit = cell::anisocell::fit_stiffness(t);
    const cplx mu = {1.0 / (c.stiff_fraction / 6e9 + (1.0 - c.stiff_fraction) / 3e9), 0.0};
    EXPECT_LT(rel(ratio(t[2].stress[2], t[2].strain[2]), mu), 1e-12);
    if (c.symmetric) {
      EXPECT_LT(rel(fit.c.p55, mu), 1e-12);
    }
  }
}

}  // namespace

namespace {

// A calcite-grained brine rock: with stiff_brine(), soft_gas(), stiff_oil()
// and soft_oil(), stacks whose neighbours differ in frame and fluid.
fluid_material calcite_brine() {
  fluid_material m;
  m.ks = 7.68e10, m.ros = 2710, m.km = 25e9, m.mum = 12e9, m.phi = 0.12, m.cappa = 5e-14, m.rof = 1030, m.kf = 2.4e9;
  return m;
}

// Horizontal layers: p11 and p13 tend to the closed-form limits of the
// layered medium as the sample holds more periods (relaxed at 1e-4 Hz,
// unrelaxed at 1e7 Hz, where 1 to 4 cm layers are far thicker than the
// diffusion length), for two layers of one mineral, three of one mineral and
// five of two minerals. The samples are strips one period high, the sealed
// sample of the layered reference, 2, 4 and 8 periods wide: only test 2 has a
// boundary layer, at its loaded side, whose share of the sample halves with
// each doubling. (A period of two layers is mirror-symmetric, so test 2's
// rollers at the top and bottom are mirror planes and the strip gives what
// a square of as many periods gives; a period of three or more layers in
// general is not, and stacked periods then exchange fluid across their
// boundaries away from the two limits.)
TEST(AnisocellThreeTests, HorizontalLayersApproachTheLayeredLimits) {
  struct stack_case {
    const char* name;
    std::vector<fluid_material> mats;
  };
  const stack_case cases[] = {
      {"two layers", {with_rows(stiff_brine(), 4), with_rows(soft_gas(), 4)}},
      {"three layers", {with_rows(stiff_brine(), 4), with_rows(soft_gas(), 2), with_rows(stiff_oil(), 2)}},
      {"five layers",
       {with_rows(stiff_brine(), 2), with_rows(soft_gas(), 2), with_rows(calcite_brine(), 1),
        with_rows(stiff_oil(), 2), with_rows(soft_oil(), 2)}},
  };
  struct gaps {
    double p11, p13;
  };
  for (const stack_case& c : cases) {
    SCOPED_TRACE(c.name);
    int rows = 0;  // of one period
    for (const fluid_material& m : c.mats) rows += m.nl;
    std::vector<gaps> relaxed, unrelaxed;
    for (const int periods : {2, 4, 8}) {
      auto st = make_sample(rows * periods, rows, 0.01 * rows * periods, c.mats, symmetric_periods(c.mats));
      const cell::layered_limits lim = cell::layered_stiffness_limits(cell::layered_inputs_of(st->dk));
      for (const double hz : {1e-4, 1e7}) {
        const auto fit = cell::anisocell::fit_stiffness(solve_at(*st, hz));
        const cell::voigt_stiffness& l = hz < 1 ? lim.relaxed : lim.unrelaxed;
        (hz < 1 ? relaxed : unrelaxed).push_back({rel(fit.c.p11.re, l.p11.re), rel(fit.c.p13.re, l.p13.re)});
        // Test 1 is one-dimensional: p33 is the limit at once (at 1e7 Hz up
        // to the omega^(-1/2) tail of the relaxation and its 1/Q, 1e-8 and
        // 2e-5 on two layers).
        EXPECT_LT(std::fabs(fit.c.p33.re - l.p33.re) / l.p33.re, 1e-7) << periods << " periods at " << hz << " Hz";
      }
    }
    for (const auto* g : {&relaxed, &unrelaxed}) {
      EXPECT_LT((*g)[0].p11, 0.05);
      for (std::size_t k = 1; k < g->size(); ++k) {
        EXPECT_NEAR((*g)[k - 1].p11 / (*g)[k].p11, 2.0, 0.1) << k;
        EXPECT_NEAR((*g)[k - 1].p13 / (*g)[k].p13, 2.0, 0.1) << k;
      }
    }
  }
}

// Calcite grains in the stiff brine layer, quartz in the soft gas one: at
// 1e-4 Hz the pore pressure is one through the sealed sample and each layer
// keeps its own alpha and M. Test 1 is one-dimensional and gives p33 and p13
// of that state at once, and so the fit p33. Test 2's loaded side has a
// boundary layer of fixed extent, so its averages expand in powers of
// 1/width (more than the first: the one pressure ties the boundary layer's
// fluid content to the whole sample); extrapolated to second order over
// widths W, 2W, 4W they give p11 and p13. The rollers at the top and bottom
// are mirror planes of a symmetric period, so a strip one period high stands
// for any number of periods. (Gassmann on the Backus average with the
// calcite's grain modulus misses p11 by 7e-4, p33 by 1e-3 and p13 by 3.5e-3.)
TEST(AnisocellThreeTests, LayersOfTwoMineralsRelaxToOneUniformPressure) {
  fluid_material calcite = with_rows(stiff_brine(), 4), quartz = with_rows(soft_gas(), 4);
  calcite.ks = 7.68e10;
  const std::vector<fluid_material> mats = {calcite, quartz};
  std::vector<cplx> sxx, syy, exx;  // of test 2
  cell::voigt_stiffness relaxed;
  for (const int nx : {16, 32, 64}) {
    SCOPED_TRACE(nx);
    auto st = make_sample(nx, 8, 0.01 * nx, mats, symmetric_periods(mats));
    relaxed = cell::layered_stiffness_limits(cell::layered_inputs_of(st->dk)).relaxed;
    const cell::anisocell::three_states t = solve_at(*st, 1e-4);
    EXPECT_LT(rel(ratio(t[0].stress[1], t[0].strain[1]).re, relaxed.p33.re), 1e-9);
    EXPECT_LT(rel(ratio(t[0].stress[0], t[0].strain[1]).re, relaxed.p13.re), 1e-9);
    EXPECT_LT(rel(cell::anisocell::fit_stiffness(t).c.p33.re, relaxed.p33.re), 1e-9);
    sxx.push_back(t[1].stress[0]), syy.push_back(t[1].stress[1]), exx.push_back(t[1].strain[0]);
  }
  const auto wide = [](const std::vector<cplx>& v) { return (v[2] * 8.0 - v[1] * 6.0 + v[0]) / 3.0; };
  EXPECT_LT(rel(ratio(wide(sxx), wide(exx)).re, relaxed.p11.re), 1e-9);
  EXPECT_LT(rel(ratio(wide(syy), wide(exx)).re, relaxed.p13.re), 1e-9);
}

}  // namespace

namespace {

// At the attenuation peak, on six symmetric periods, the qP and qSV velocity
// and 1/Q of the fitted stiffness follow the layered medium's C(omega) at
// every angle (1/Q within 10 % of the peak 1/Q, velocity within 1 %): three pairs
// whose qP 1/Q is largest along the layers, across them, or has an inner
// minimum (one fluid, frame contrast).
TEST(AnisocellThreeTests, AnglesFollowTheLayeredClosedFormAtThePeak) {
  using namespace anisocell_test;
  fluid_material stiff_gas = stiff_brine(), soft_brine = soft_gas(), soft_thin = soft_gas();
  stiff_gas.rof = 100, stiff_gas.kf = 2e7, stiff_gas.eta = 2e-5;
  soft_brine.rof = 1000, soft_brine.kf = 2.25e9, soft_brine.eta = 1e-3;
  soft_thin = soft_brine, soft_thin.mum = 1e9;
  struct pair_case {
    const char* name;
    fluid_material a, b;
    double hz;          // near the peak of the layered qP 1/Q
    double peak_angle;  // where the layered qP 1/Q is largest
  };
  const pair_case cases[] = {
      {"liquid in the stiff layer", stiff_brine(), soft_gas(), 750.0, 90.0},
      {"gas in the stiff layer", stiff_gas, soft_brine, 4200.0, 0.0},
      {"one fluid, frame contrast", stiff_brine(), soft_thin, 1000.0, 0.0},
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<fluid_material> mats = {with_rows(c.a, 4), with_rows(c.b, 4)};
    auto st = make_sample(48, 48, 0.48, mats, symmetric_periods(mats));  // six periods
    const double rho = cell::average_density(48, 48, st->fields.rob_g);  // before the assembly clears it
    const auto fit = cell::anisocell::fit_stiffness(solve_at(*st, c.hz));
    const cell::layered_limits lim = cell::layered_stiffness_limits(cell::layered_inputs_of(st->dk));
    cell::cplx f;
    const auto ref = cell::analytic_reference(st->dk, c.hz, cell::layered_variant::compressional);
    const cell::voigt_stiffness layered = cell::layered_stiffness(lim, ref.modulus, f);
    double qp_peak = 0, qsv_peak = 0, at = -1, dqp = 0, dqsv = 0, dv = 0;
    for (int k = 0; k <= 18; ++k) {
      const cell::wave_pair fe = cell::christoffel(fit.c, rho, 5.0 * k), cf = cell::christoffel(layered, rho, 5.0 * k);
      if (cf.qp.inv_q > qp_peak) qp_peak = cf.qp.inv_q, at = 5.0 * k;
      qsv_peak = std::max(qsv_peak, std::fabs(cf.qsv.inv_q));
      dqp = std::max(dqp, std::fabs(fe.qp.inv_q - cf.qp.inv_q));
      dqsv = std::max(dqsv, std::fabs(fe.qsv.inv_q - cf.qsv.inv_q));
      dv = std::max({dv, std::fabs(fe.qp.velocity / cf.qp.velocity - 1), std::fabs(fe.qsv.velocity / cf.qsv.velocity - 1)});
    }
    // Both waves against the peak attenuation at that frequency (the larger of
    // the two peaks): where qSV hardly attenuates (liquid in the stiff layer,
    // its peak 1/30 of qP's) its gap is a larger share of its own small peak.
    const double peak = std::max(qp_peak, qsv_peak);
    EXPECT_EQ(at, c.peak_angle);
    EXPECT_LT(dqp, 0.1 * peak);
    EXPECT_LT(dqsv, 0.1 * peak);
    EXPECT_LT(dv, 0.01);
  }
}

}  // namespace
