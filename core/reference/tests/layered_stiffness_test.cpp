// Closed forms of the layered medium's full stiffness: Backus average,
// anisotropic Gassmann, the two limits beside the layered reference, C(omega),
// and the Christoffel velocities.
#include "core/reference/layered_stiffness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/reference/anisotropic_gassmann.hpp"
#include "core/reference/backus_average.hpp"
#include "core/reference/christoffel.hpp"
#include "core/reference/relaxed_stack.hpp"

namespace {

using cell::cplx;
using cell::ti_stiffness;
using cell::voigt_stiffness;

double rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }
double rel(cplx a, cplx b) { return cell::cabs(a - b) / cell::cabs(b); }

// Worked case, by hand: layers (lambda, mu) = (2, 1) and (1, 2) GPa, half each.
// M = 4, 5; <1/M> = 0.225, c33 = 40/9; <lambda/M> = 0.35, c13 = 14/9;
// <4 mu (lambda + mu)/M> = 1.5 + 2.4 = 3.9, c11 = 3.9 + 0.1225 c33 = 4.444...;
// <2 mu lambda/M> = 0.5 + 0.4 = 0.9, c12 = 0.9 + 0.1225 c33; c55 = 4/3, c66 = 1.5.
TEST(BackusAverage, WorkedTwoLayerCase) {
  const cell::iso_layer layers[] = {{2e9, 1e9, 0.5}, {1e9, 2e9, 0.5}};
  const ti_stiffness c = cell::backus_average(layers);
  const double c33 = 40e9 / 9;
  EXPECT_LT(rel(c.c33, c33), 1e-15);
  EXPECT_LT(rel(c.c13, 14e9 / 9), 1e-15);
  EXPECT_LT(rel(c.c11, 3.9e9 + 0.1225 * c33), 1e-15);
  EXPECT_LT(rel(c.c12, 0.9e9 + 0.1225 * c33), 1e-15);
  EXPECT_LT(rel(c.c55, 4e9 / 3), 1e-15);
  EXPECT_LT(rel(c.c66, 1.5e9), 1e-15);
  EXPECT_LT(rel(c.c12, c.c11 - 2 * c.c66), 1e-15);  // transverse isotropy in the layer plane
}

// An isotropic frame gives Gassmann's isotropic relation: only the bulk
// modulus stiffens, by (1 - K/K0)^2 / (phi/Kf + (1 - phi)/K0 - K/K0^2).
TEST(AnisotropicGassmann, IsotropicFrameGivesGassmann) {
  const double k = 8e9, mu = 6e9, k0 = 37e9, kf = 2.25e9, phi = 0.2;
  const double l = k - 2 * mu / 3;
  const ti_stiffness dry{l + 2 * mu, l, l, l + 2 * mu, mu, mu};
  const ti_stiffness sat = cell::anisotropic_gassmann(dry, k0, kf, phi);
  const double dk = (1 - k / k0) * (1 - k / k0) / (phi / kf + (1 - phi) / k0 - k / (k0 * k0));
  EXPECT_LT(rel(sat.c33, dry.c33 + dk), 1e-14);
  EXPECT_LT(rel(sat.c11, dry.c11 + dk), 1e-14);
  EXPECT_LT(rel(sat.c13, dry.c13 + dk), 1e-14);
  EXPECT_LT(rel(sat.c12, dry.c12 + dk), 1e-14);
  EXPECT_EQ(sat.c55, mu);
  EXPECT_EQ(sat.c66, mu);
}

// One mineral, two frames, two fluids (brine and gas), 3 cm and 7 cm.
cell::layered_inputs brine_gas_stack() {
  cell::layered_inputs in;
  for (int j = 1; j <= 2; ++j) in.ks(j) = 3.7e10, in.ros(j) = 2650.0, in.cappa(j) = 1e-13;
  in.km(1) = 8e9, in.mum(1) = 6e9, in.phi(1) = 0.2, in.kf(1) = 2.25e9, in.rof(1) = 1000, in.eta(1) = 1e-3;
  in.km(2) = 4e9, in.mum(2) = 3e9, in.phi(2) = 0.25, in.kf(2) = 2e7, in.rof(2) = 100, in.eta(2) = 2e-5;
  in.d(1) = 0.03, in.d(2) = 0.07;
  return in;
}

// Frames, fluids and minerals for stacks of any number of layers.
struct rock {
  double km, mum, ks, phi, kf, rof, eta, cappa;
};
const rock quartz_brine{8e9, 6e9, 3.7e10, 0.2, 2.25e9, 1000, 1e-3, 1e-13};
const rock quartz_gas{4e9, 3e9, 3.7e10, 0.25, 2e7, 100, 2e-5, 1e-12};
const rock quartz_tight_oil{15e9, 12e9, 3.7e10, 0.1, 1.2e9, 850, 5e-3, 1e-14};
const rock calcite_brine{25e9, 12e9, 7.68e10, 0.12, 2.4e9, 1030, 1e-3, 5e-14};
const rock calcite_gas{18e9, 10e9, 7.68e10, 0.18, 2e7, 100, 2e-5, 3e-13};

struct layer_of {
  rock r;
  double d;  // m
};

cell::layered_inputs stack_of(const std::vector<layer_of>& layers) {
  cell::layered_inputs in;
  in.layers = static_cast<int32_t>(layers.size());
  for (int32_t k = 1; k <= in.layers; ++k) {
    const layer_of& l = layers[static_cast<std::size_t>(k - 1)];
    in.km(k) = l.r.km, in.mum(k) = l.r.mum, in.ks(k) = l.r.ks, in.phi(k) = l.r.phi, in.kf(k) = l.r.kf;
    in.rof(k) = l.r.rof, in.eta(k) = l.r.eta, in.cappa(k) = l.r.cappa, in.ros(k) = 2650.0, in.d(k) = l.d;
  }
  return in;
}

// The layered reference (an independent closed form, by the flow between the
// layers) relaxes to the relaxed p33 at low frequency and stiffens to the
// undrained Backus p33 at high frequency, where its flow term decays as
// omega^(-1/2): for one mineral (Gassmann on the Backus average) and for two
// (one uniform pressure, each layer its own alpha and M), on two layers and
// on the N-layer sample.
TEST(LayeredStiffness, LimitsBracketTheLayeredReference) {
  struct stack_case {
    const char* name;
    cell::layered_inputs in;
  };
  const stack_case cases[] = {
      {"brine and gas, one mineral", brine_gas_stack()},
      {"calcite and quartz", stack_of({{calcite_brine, 0.04}, {quartz_gas, 0.04}})},
      {"three layers, one mineral", stack_of({{quartz_brine, 0.04}, {quartz_gas, 0.02}, {quartz_tight_oil, 0.03}})},
      {"five layers, two minerals",
       stack_of({{quartz_brine, 0.02}, {calcite_gas, 0.03}, {quartz_tight_oil, 0.02}, {calcite_brine, 0.04},
                 {quartz_gas, 0.01}})},
  };
  for (const stack_case& c : cases) {
    SCOPED_TRACE(c.name);
    const cell::layered_limits lim = cell::layered_stiffness_limits(c.in);
    double v = 0, q = 0;
    cplx low, high, higher;
    cell::anal_layers(1e-6, c.in, v, q, low, cell::layered_variant::compressional);
    cell::anal_layers(1e5, c.in, v, q, high, cell::layered_variant::compressional);
    cell::anal_layers(1e7, c.in, v, q, higher, cell::layered_variant::compressional);
    EXPECT_LT(rel(low.re, lim.relaxed.p33.re), 1e-12);
    const double gap_high = rel(high.re, lim.unrelaxed.p33.re), gap_higher = rel(higher.re, lim.unrelaxed.p33.re);
    EXPECT_LT(gap_higher, 1e-3);
    EXPECT_NEAR(gap_high / gap_higher, 10.0, 0.3);
    // The shear stiffness along the layers does not relax; the layering
    // stiffens p11 against p33 in both limits.
    EXPECT_EQ(lim.relaxed.p55, lim.unrelaxed.p55);
    EXPECT_GT(lim.relaxed.p11.re, lim.relaxed.p33.re);
    EXPECT_GT(lim.unrelaxed.p11.re, lim.unrelaxed.p33.re);
    EXPECT_GT(lim.unrelaxed.p13.re, lim.relaxed.p13.re);
  }
}

// A layer's drained frame, Biot coefficient and Biot modulus, independently
// of the routines under test.
cell::poro_layer poro_of(const rock& r, double fraction) {
  const double alpha = 1.0 - r.km / r.ks;
  return {r.km - 2.0 * r.mum / 3.0, r.mum, alpha, 1.0 / ((alpha - r.phi) / r.ks + r.phi / r.kf), fraction};
}

// For one mineral the uniform-pressure solution is Gassmann's relation
// applied to the Backus average of the drained layers (Brown and Korringa:
// exact for a frame of one mineral under one pore pressure), for one to five
// layers; a single layer is the isotropic undrained solid.
TEST(RelaxedStack, OneMineralIsGassmannOnTheBackusAverage) {
  const std::vector<std::vector<layer_of>> stacks = {
      {{quartz_brine, 1.0}},
      {{quartz_brine, 0.3}, {quartz_gas, 0.7}},
      {{quartz_brine, 0.5}, {quartz_gas, 0.2}, {quartz_tight_oil, 0.3}},
      {{calcite_brine, 0.1}, {calcite_gas, 0.35}, {calcite_brine, 0.05}, {calcite_gas, 0.2}, {calcite_brine, 0.3}},
  };
  for (const auto& stack : stacks) {
    SCOPED_TRACE(stack.size());
    std::vector<cell::poro_layer> poro;
    std::vector<cell::iso_layer> drained;
    double phi = 0.0, phi_over_kf = 0.0;
    for (const layer_of& l : stack) {
      poro.push_back(poro_of(l.r, l.d));
      drained.push_back({poro.back().lambda, l.r.mum, l.d});
      phi += l.d * l.r.phi, phi_over_kf += l.d * l.r.phi / l.r.kf;
    }
    const voigt_stiffness s = cell::relaxed_stack(poro);
    const ti_stiffness g =
        cell::anisotropic_gassmann(cell::backus_average(drained), stack[0].r.ks, phi / phi_over_kf, phi);
    EXPECT_LT(rel(s.p11.re, g.c11), 1e-12);
    EXPECT_LT(rel(s.p13.re, g.c13), 1e-12);
    EXPECT_LT(rel(s.p33.re, g.c33), 1e-12);
    EXPECT_LT(rel(s.p55.re, g.c55), 1e-15);
    EXPECT_EQ(s.p15, cplx{});
    EXPECT_EQ(s.p35, cplx{});
    if (stack.size() == 1) {
      const cell::poro_layer& l = poro[0];
      const double lu = l.lambda + l.alpha * l.alpha * l.M;
      EXPECT_LT(rel(s.p33.re, lu + 2.0 * l.mu), 1e-14);
      EXPECT_LT(rel(s.p11.re, lu + 2.0 * l.mu), 1e-14);
      EXPECT_LT(rel(s.p13.re, lu), 1e-14);
    }
  }
}

TEST(LayeredStiffness, OneRelaxationFunctionForEveryEntry) {
  const cell::layered_limits lim = cell::layered_stiffness_limits(brine_gas_stack());
  cplx f;
  // p33_ref at a limit gives that limit for every entry.
  voigt_stiffness c = cell::layered_stiffness(lim, lim.relaxed.p33, f);
  EXPECT_LT(cell::cabs(f - cplx{1.0, 0.0}), 1e-15);
  EXPECT_LT(rel(c.p11, lim.relaxed.p11), 1e-15);
  EXPECT_LT(rel(c.p13, lim.relaxed.p13), 1e-15);
  c = cell::layered_stiffness(lim, lim.unrelaxed.p33, f);
  EXPECT_EQ(f, cplx{});
  EXPECT_EQ(c.p11, lim.unrelaxed.p11);
  // Half-way, complex: every entry moves by the same fraction of its span, and C33 is p33_ref.
  const cplx mid = cplx{0.5 * (lim.relaxed.p33.re + lim.unrelaxed.p33.re), 1e8};
  c = cell::layered_stiffness(lim, mid, f);
  EXPECT_LT(rel(c.p33, mid), 1e-15);
  const cplx d11 = cell::div(c.p11 - lim.unrelaxed.p11, lim.relaxed.p11 - lim.unrelaxed.p11);
  EXPECT_LT(cell::cabs(d11 - f), 1e-14);
  EXPECT_EQ(c.p55, lim.unrelaxed.p55);
  // A single material relaxes nothing: F is 0 rather than 0/0.
  cell::layered_inputs same = brine_gas_stack();
  cell::complete_layered_inputs(1, {{4, 4}}, 0.01, same);
  const cell::layered_limits one = cell::layered_stiffness_limits(same);
  c = cell::layered_stiffness(one, one.unrelaxed.p33, f);
  EXPECT_EQ(f, cplx{});
  EXPECT_LT(rel(one.relaxed.p11, one.unrelaxed.p11), 1e-12);
  // A reference that is not finite leaves the entries that do not relax
  // (p55, p15, p35) as they are, and only those.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  c = cell::layered_stiffness(lim, cplx{nan, nan}, f);
  EXPECT_EQ(c.p55, lim.unrelaxed.p55);
  EXPECT_EQ(c.p15, cplx{});
  EXPECT_EQ(c.p35, cplx{});
  EXPECT_TRUE(std::isnan(c.p11.re) && std::isnan(c.p13.re) && std::isnan(c.p33.re));
}

// Rotating a solid by phi turns its slowness pattern by phi: the p15 and p35
// terms of the rotated stiffness must carry the angle exactly.
voigt_stiffness rotated(const voigt_stiffness& c, double phi_deg) {
  // Full tensor C_ijkl in 2-D (1 = x, 2 = y), rotated with R, back to Voigt.
  auto voigt = [](int i, int j) { return i == j ? i : 2; };  // 0 xx, 1 yy, 2 xy
  cplx t[2][2][2][2];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) t[i][j][k][l] = c(voigt(i, j), voigt(k, l));
  const double a = phi_deg * 3.141592653589793 / 180;
  const double r[2][2] = {{std::cos(a), -std::sin(a)}, {std::sin(a), std::cos(a)}};
  cplx out[3][3];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) {
          cplx s{};
          for (int p = 0; p < 2; ++p)
            for (int q = 0; q < 2; ++q)
              for (int m = 0; m < 2; ++m)
                for (int n = 0; n < 2; ++n) s = s + (r[i][p] * r[j][q] * r[k][m] * r[l][n]) * t[p][q][m][n];
          out[voigt(i, j)][voigt(k, l)] = s;
        }
  return {out[0][0], out[0][1], out[1][1], out[0][2], out[1][2], out[2][2]};
}

TEST(Christoffel, AxesIsotropyAndRotation) {
  const voigt_stiffness ti{{20e9, 2e8}, {5e9, 1e8}, {12e9, 4e8}, {}, {}, {4e9, 5e7}};
  const double rho = 2000;
  // Along the axes the waves decouple: qP is p33 (vertical) or p11, qSV p55.
  const cell::wave_pair v0 = cell::christoffel(ti, rho, 0.0), v90 = cell::christoffel(ti, rho, 90.0);
  EXPECT_LT(rel(v0.qp.v2, ti.p33 / rho), 1e-15);
  EXPECT_LT(rel(v0.qsv.v2, ti.p55 / rho), 1e-15);
  EXPECT_LT(rel(v90.qp.v2, ti.p11 / rho), 1e-15);
  EXPECT_LT(rel(v90.qsv.v2, ti.p55 / rho), 1e-14);
  EXPECT_DOUBLE_EQ(v0.qp.inv_q, 4e8 / 12e9);
  EXPECT_DOUBLE_EQ(v0.qp.velocity, 1.0 / cell::recip(cell::csqrt(ti.p33 / rho)).re);
  // Isotropic: the same pair at every angle.
  const voigt_stiffness iso{{16e9, 0}, {4e9, 0}, {16e9, 0}, {}, {}, {6e9, 0}};
  for (const double th : {15.0, 45.0, 70.0}) {
    const cell::wave_pair w = cell::christoffel(iso, rho, th);
    EXPECT_LT(rel(w.qp.v2, cplx{8e6, 0}), 1e-14);
    EXPECT_LT(rel(w.qsv.v2, cplx{3e6, 0}), 1e-14);
  }
  // A TI solid turned by 20 degrees (from x towards y): p15, p35 != 0, and a
  // direction theta from the vertical sees the unturned solid at theta + 20.
  const voigt_stiffness turned = rotated(ti, 20.0);
  ASSERT_GT(cell::cabs(turned.p15), 1e8);
  for (const double th : {0.0, 35.0, 60.0, 90.0}) {
    const cell::wave_pair a = cell::christoffel(turned, rho, th), b = cell::christoffel(ti, rho, th + 20.0);
    EXPECT_LT(rel(a.qp.v2, b.qp.v2), 1e-13) << th;
    EXPECT_LT(rel(a.qsv.v2, b.qsv.v2), 1e-13) << th;
  }
}

}  // namespace
