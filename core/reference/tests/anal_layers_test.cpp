#include "core/reference/anal_layers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/reference/layered_inputs.hpp"
#include "core/reference/layered_stack.hpp"

namespace {

using cell::cplx;
using cell::layered_inputs;
using cell::layered_variant;

struct reference_result {
  double velocity = 0.0, inv_q_1000 = 0.0;
  cplx p;
};

reference_result run(double frec, const layered_inputs& in, layered_variant v) {
  reference_result r;
  cell::anal_layers(frec, in, r.velocity, r.inv_q_1000, r.p, v);
  return r;
}

// Two layers of the same sandstone frame, 5 cm each: water in material 1,
// a light gas-like fluid in material 2. The mean density is 2230 kg/m^3.
layered_inputs water_gas_stack() {
  layered_inputs in;
  for (int j = 1; j <= 2; ++j) {
    in.mum(j) = 6e9;
    in.km(j) = 8e9;
    in.ks(j) = 3.7e10;
    in.ros(j) = 2650.0;
    in.cappa(j) = 1e-13;
    in.phi(j) = 0.2;
  }
  in.kf(1) = 2.2e9, in.rof(1) = 1000.0, in.eta(1) = 1e-3;
  in.kf(2) = 2e7, in.rof(2) = 100.0, in.eta(2) = 2e-5;
  in.d(1) = 0.05, in.d(2) = 0.05;
  return in;
}

// Per-layer moduli written out independently of the routine.
double biot_alpha(const layered_inputs& in, int j) { return 1.0 - in.km(j) / in.ks(j); }
double biot_M(const layered_inputs& in, int j) {
  const double a = biot_alpha(in, j);
  return 1.0 / ((a - in.phi(j)) / in.ks(j) + in.phi(j) / in.kf(j));
}
double dry_H(const layered_inputs& in, int j) { return in.km(j) + 4.0 * in.mum(j) / 3.0; }
double undrained_H(const layered_inputs& in, int j) {
  const double a = biot_alpha(in, j);
  return dry_H(in, j) + a * a * biot_M(in, j);
}
double fraction(const layered_inputs& in, int j) { return (j == 1 ? in.d(1) : in.d(2)) / (in.d(1) + in.d(2)); }
double harmonic_H_U(const layered_inputs& in) {
  return 1.0 / (fraction(in, 1) / undrained_H(in, 1) + fraction(in, 2) / undrained_H(in, 2));
}

TEST(AnalLayers, SinglePrecisionTwoPi) {
  EXPECT_EQ(cell::two_pi_single, 6.2831854820251465);
  EXPECT_NE(cell::two_pi_single, 6.283185307179586);
}

// The digits below carry the single-precision 2*pi: with the double 2*pi the
// imaginary part moves by about 1 Pa and 1000/Q in its eighth digit.
TEST(AnalLayers, WorkedExampleCompressional) {
  const reference_result r = run(12.5, water_gas_stack(), layered_variant::compressional);
  EXPECT_NEAR(r.p.re, 16122634007.3036, 1e-4);
  EXPECT_NEAR(r.p.im, 49092764.8990, 1e-4);
  EXPECT_NEAR(r.velocity, 2688.85310050018, 1e-11);
  EXPECT_NEAR(r.inv_q_1000, 3.04495933336783, 1e-14);
}

TEST(AnalLayers, WorkedExampleShear) {
  const reference_result r = run(12.5, water_gas_stack(), layered_variant::shear);
  EXPECT_EQ(r.p.re, 6e9);
  EXPECT_EQ(r.p.im, 0.0);
  EXPECT_EQ(r.inv_q_1000, 0.0);
  EXPECT_NEAR(r.velocity, 1640.29965544142, 1e-11);
  // The velocity is sqrt(p / rho_bar) with rho_bar = 0.2*(1000 + 100)/2 + 0.8*2650 = 2230.
  EXPECT_NEAR(r.velocity, std::sqrt(6e9 / 2230.0), 1e-12);
}

// As omega -> 0 the fluid has time to equalise pressure across the layers:
// p tends to the relaxed modulus 1 / (<1/H> - <alpha/H>^2 / <alpha^2/H + 1/M>).
TEST(AnalLayers, LowFrequencyTendsToRelaxedModulus) {
  const layered_inputs in = water_gas_stack();
  double inv_H = 0.0, a_over_H = 0.0, a2_over_H_plus_inv_M = 0.0;
  for (int j = 1; j <= 2; ++j) {
    const double a = biot_alpha(in, j), H = dry_H(in, j), pj = fraction(in, j);
    inv_H += pj / H;
    a_over_H += pj * a / H;
    a2_over_H_plus_inv_M += pj * (a * a / H + 1.0 / biot_M(in, j));
  }
  const double relaxed = 1.0 / (inv_H - a_over_H * a_over_H / a2_over_H_plus_inv_M);
  EXPECT_NEAR(relaxed, 16121376961.338, 1e-3);

  const reference_result r = run(1e-6, in, layered_variant::compressional);
  EXPECT_NEAR(r.p.re, relaxed, 1.0);
  // The loss vanishes linearly with omega: a few Pa out of 1.6e10 at 1 microhertz.
  EXPECT_GT(r.p.im, 0.0);
  EXPECT_LT(r.p.im, 10.0);
}

// As omega grows the fluid cannot move between layers: p tends to H_U.
TEST(AnalLayers, HighFrequencyApproachesUndrainedLimit) {
  const layered_inputs in = water_gas_stack();
  const double H_U = harmonic_H_U(in);
  EXPECT_NEAR(H_U, 18480672030.03, 1e-2);

  const reference_result r = run(1e6, in, layered_variant::compressional);
  EXPECT_NEAR(r.p.re, 18455399370.6, 1e-1);
  EXPECT_LT(r.p.re, H_U);
  // Between the limits the stiffening is monotone in frequency.
  EXPECT_GT(r.p.re, run(12.5, in, layered_variant::compressional).p.re);
}

TEST(AnalLayers, ShearIsHarmonicMeanAtEveryFrequency) {
  layered_inputs in = water_gas_stack();
  in.mum(1) = 6e9, in.mum(2) = 9e9;
  in.d(1) = 0.02, in.d(2) = 0.06;
  for (double frec : {1e-6, 12.5, 1e6}) {
    const reference_result r = run(frec, in, layered_variant::shear);
    EXPECT_NEAR(r.p.re, 8e9, 8e9 * 1e-15) << frec;
    EXPECT_EQ(r.p.im, 0.0) << frec;
    EXPECT_EQ(r.inv_q_1000, 0.0) << frec;
  }
}

// With no contrast in alpha M / Hu nothing drives flow between the layers.
TEST(AnalLayers, IdenticalLayersOfUnequalThickness) {
  layered_inputs in = water_gas_stack();
  in.kf(2) = in.kf(1), in.rof(2) = in.rof(1), in.eta(2) = in.eta(1);
  in.d(1) = 0.03, in.d(2) = 0.11;
  const double Hu = undrained_H(in, 1);
  for (double frec : {1e-6, 12.5, 1e6}) {
    const reference_result c = run(frec, in, layered_variant::compressional);
    EXPECT_NEAR(c.p.re, Hu, Hu * 1e-15) << frec;
    EXPECT_EQ(c.p.im, 0.0) << frec;
    EXPECT_EQ(c.inv_q_1000, 0.0) << frec;
    const reference_result s = run(frec, in, layered_variant::shear);
    EXPECT_NEAR(s.p.re, 6e9, 6e9 * 1e-15) << frec;
  }
}

// Past Re z ~ 709 exp(z) overflows: the coth is then formed from exp(-2z),
// and the result is the N-layer solution's, finite, near the undrained limit.
// A tight brine layer against a loose gas layer overflows from about 10 kHz.
TEST(AnalLayers, ThickOrTightLayersDoNotOverflow) {
  layered_inputs in = water_gas_stack();
  in.d(1) = in.d(2) = 400.0;  // Re z of the water layer about 1.5e3 at 12.5 Hz
  layered_inputs contrast = water_gas_stack();
  contrast.cappa(1) = 1e-20, contrast.cappa(2) = 1e-10;
  for (const auto& [stack, f] : {std::pair{in, 12.5}, std::pair{contrast, 1e4}, std::pair{contrast, 1e6}}) {
    const reference_result r = run(f, stack, layered_variant::compressional);
    ASSERT_TRUE(std::isfinite(r.p.re) && std::isfinite(r.p.im) && std::isfinite(r.velocity)) << f;
    cplx n;
    double v = 0.0, q = 0.0;
    cell::layered_stack(f, stack, v, q, n, layered_variant::compressional);
    EXPECT_LT(cell::cabs(r.p - n) / cell::cabs(n), 1e-12) << f;
    EXPECT_GT(r.p.re, 0.99 * harmonic_H_U(stack)) << f;
  }
}

TEST(LayeredInputs, SingleMaterialRunCopiesMaterialOneIntoTwo) {
  layered_inputs in = water_gas_stack();
  layered_inputs blank;  // material 2 never set by a one-material deck
  for (auto [dst, src] : {std::pair{&blank.mum, &in.mum}, {&blank.km, &in.km}, {&blank.ks, &in.ks},
                          {&blank.ros, &in.ros}, {&blank.kf, &in.kf}, {&blank.rof, &in.rof},
                          {&blank.cappa, &in.cappa}, {&blank.eta, &in.eta}, {&blank.phi, &in.phi}})
    (*dst)(1) = (*src)(1);
  cell::per_material<int32_t> nl;
  nl(1) = 4;  // nl(2) unset
  cell::complete_layered_inputs(1, nl, 0.0125, blank);

  for (auto* a : {&blank.mum, &blank.km, &blank.ks, &blank.ros, &blank.kf, &blank.rof, &blank.cappa, &blank.eta,
                  &blank.phi})
    EXPECT_EQ((*a)(2), (*a)(1));
  EXPECT_EQ(blank.d(1), 4 * 0.0125);
  EXPECT_EQ(blank.d(2), 4 * 0.0125);

  // A homogeneous water-saturated sample: undrained modulus, no loss.
  const reference_result r = run(12.5, blank, layered_variant::compressional);
  const double Hu = undrained_H(blank, 1);
  EXPECT_NEAR(r.p.re, Hu, Hu * 1e-15);
  EXPECT_EQ(r.inv_q_1000, 0.0);
}

TEST(LayeredInputs, TwoMaterialRunKeepsBothAndSetsThicknesses) {
  layered_inputs in = water_gas_stack();
  const layered_inputs before = in;
  cell::per_material<int32_t> nl;
  nl(1) = 3, nl(2) = 7;
  cell::complete_layered_inputs(2, nl, 0.02, in);
  EXPECT_EQ(in.d(1), 3 * 0.02);
  EXPECT_EQ(in.d(2), 7 * 0.02);
  EXPECT_EQ(in.kf(2), before.kf(2));
  EXPECT_EQ(in.eta(2), before.eta(2));
  EXPECT_EQ(in.rof(2), before.rof(2));
}

}  // namespace
