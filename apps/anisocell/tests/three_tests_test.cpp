#include "apps/anisocell/three_tests.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sample_fixture.hpp"

namespace {

using namespace anisocell_test;
using cell::cplx;
using cell::voigt_state;

double rel(cplx a, cplx b) { return cell::cabs(a - b) / cell::cabs(b); }
cplx ratio(cplx a, cplx b) { return cell::div(a, b); }

// Each test's exact solution in a homogeneous sample is a uniform strain,
// which the bilinear elements hold exactly: the fit is the isotropic
// undrained stiffness with no residual, at low and high frequency alike.
TEST(AnisocellThreeTests, HomogeneousSampleGivesTheUndrainedIsotropicStiffness) {
  auto st = make_sample(6, 5, 0.1, {stiff_brine()}, [](int, int) { return 1; });
  const double lu = st->co.lambda(1), mu = st->dk.mum(1);
  for (const double hz : {1e-3, 10.0, 1e6}) {
    SCOPED_TRACE(hz);
    const auto fit = cell::anisocell::fit_stiffness(solve_at(*st, hz));
    ASSERT_EQ(fit.status, 0);
    const cplx p = {lu + 2 * mu, 0.0};
    EXPECT_LT(rel(fit.c.p11, p), 1e-10);
    EXPECT_LT(rel(fit.c.p33, p), 1e-10);
    EXPECT_LT(rel(fit.c.p13, {lu, 0.0}), 1e-10);
    EXPECT_LT(rel(fit.c.p55, {mu, 0.0}), 1e-10);
    EXPECT_LT(cell::cabs(fit.c.p15) / p.re, 1e-10);
    EXPECT_LT(cell::cabs(fit.c.p35) / p.re, 1e-10);
    EXPECT_LT(fit.residual, 1e-10);
    EXPECT_LT(fit.reciprocity_gap, 1e-10);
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
    if (c.symmetric) EXPECT_LT(rel(fit.c.p55, mu), 1e-12);
  }
}

}  // namespace
