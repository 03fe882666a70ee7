#include "core/reference/layered_stack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/reference/layered_inputs.hpp"

namespace {

using cell::cplx;
using cell::layered_inputs;
using cell::layered_variant;

struct rock {
  double mum, km, ks, ros, kf, rof, cappa, eta, phi;
};

// Brine sandstone, gas sandstone, a stiff tight brine rock, a soft oil
// sand and a calcite-grained brine rock: frames and fluids differ between
// neighbours.
const rock brine_sand{6e9, 8e9, 3.7e10, 2650, 2.2e9, 1000, 1e-13, 1e-3, 0.2};
const rock gas_sand{6e9, 8e9, 3.7e10, 2650, 2e7, 100, 1e-13, 2e-5, 0.2};
const rock tight{15e9, 20e9, 3.7e10, 2650, 2.25e9, 1040, 1e-15, 1e-3, 0.08};
const rock oil_sand{1.5e9, 2e9, 3.7e10, 2650, 1.2e9, 850, 1e-12, 5e-3, 0.3};
const rock calcite_brine{12e9, 25e9, 7.68e10, 2710, 2.4e9, 1030, 5e-14, 1e-3, 0.12};

layered_inputs stack_of(const std::vector<rock>& rocks, const std::vector<double>& d) {
  layered_inputs in;
  in.layers = static_cast<int32_t>(rocks.size());
  for (int32_t k = 1; k <= in.layers; ++k) {
    const rock& r = rocks[static_cast<std::size_t>(k - 1)];
    in.mum(k) = r.mum, in.km(k) = r.km, in.ks(k) = r.ks, in.ros(k) = r.ros, in.kf(k) = r.kf;
    in.rof(k) = r.rof, in.cappa(k) = r.cappa, in.eta(k) = r.eta, in.phi(k) = r.phi;
    in.d(k) = d[static_cast<std::size_t>(k - 1)];
  }
  return in;
}

struct result {
  double v = 0.0, q = 0.0;
  cplx p;
};
result stack(double f, const layered_inputs& in, layered_variant v) {
  result r;
  cell::layered_stack(f, in, r.v, r.q, r.p, v);
  return r;
}
double rel(cplx a, cplx b) { return cell::cabs(a - b) / cell::cabs(b); }

// The N-layer solution on two layers is the two-layer closed form (to 1e-12
// of the modulus), from the
// relaxed to the unrelaxed end of the band and for thick and thin layers.
TEST(LayeredStack, TwoLayersAreTheTwoLayerClosedForm) {
  for (const auto& [a, b, d1, d2] : {std::tuple{brine_sand, gas_sand, 0.05, 0.05},
                                      std::tuple{tight, oil_sand, 0.02, 0.11},
                                      std::tuple{calcite_brine, gas_sand, 0.3, 0.01}}) {
    const layered_inputs in = stack_of({a, b}, {d1, d2});
    for (double f : {1e-6, 1e-3, 1.0, 12.5, 300.0, 1e4, 1e6}) {
      for (layered_variant v : {layered_variant::compressional, layered_variant::shear}) {
        result two;
        cell::anal_layers(f, in.mum, in.km, in.ks, in.ros, in.kf, in.rof, in.cappa, in.eta, in.phi, d1, d2, two.v,
                          two.q, two.p, v);
        const result n = stack(f, in, v);
        EXPECT_LT(rel(n.p, two.p), 1e-12) << f;
        EXPECT_NEAR(n.v, two.v, 1e-12 * two.v) << f;
        // 1000/Q to 1e-12 of |p|: where Im p is small the two-layer form's
        // coth, formed as a difference of exponentials, loses digits.
        EXPECT_NEAR(n.q, two.q, 1000.0 * 1e-12 * cell::cabs(two.p) / two.p.re) << f;
      }
    }
  }
}

// Exact identities of the layered solution: a layer split in two of one
// material, a layer of zero thickness, a homogeneous stack.
TEST(LayeredStack, SplitMergedAndVanishingLayers) {
  const layered_inputs three = stack_of({brine_sand, gas_sand, tight}, {0.04, 0.03, 0.05});
  const layered_inputs four_split = stack_of({brine_sand, gas_sand, tight, tight}, {0.04, 0.03, 0.02, 0.03});
  const layered_inputs four_zero = stack_of({brine_sand, gas_sand, oil_sand, tight}, {0.04, 0.03, 0.0, 0.05});
  for (double f : {1e-4, 0.3, 12.5, 1e3, 1e6}) {
    const result ref = stack(f, three, layered_variant::compressional);
    EXPECT_LT(rel(stack(f, four_split, layered_variant::compressional).p, ref.p), 1e-12) << f;
    EXPECT_LT(rel(stack(f, four_zero, layered_variant::compressional).p, ref.p), 1e-12) << f;
  }
  const layered_inputs same = stack_of({oil_sand, oil_sand, oil_sand}, {0.01, 0.2, 0.07});
  const double alpha = 1.0 - oil_sand.km / oil_sand.ks;
  const double M = 1.0 / ((alpha - oil_sand.phi) / oil_sand.ks + oil_sand.phi / oil_sand.kf);
  const double hu = oil_sand.km + 4.0 * oil_sand.mum / 3.0 + alpha * alpha * M;
  const result r = stack(12.5, same, layered_variant::compressional);
  EXPECT_NEAR(r.p.re, hu, 1e-12 * hu);
  EXPECT_EQ(r.p.im, 0.0);
}

// Shear: the thickness-weighted harmonic mean, real at every frequency.
TEST(LayeredStack, ShearIsTheHarmonicMean) {
  const layered_inputs in = stack_of({brine_sand, tight, oil_sand, calcite_brine}, {0.02, 0.03, 0.01, 0.04});
  const double expected = 1.0 / (0.2 / 6e9 + 0.3 / 15e9 + 0.1 / 1.5e9 + 0.4 / 12e9);
  for (double f : {1e-6, 12.5, 1e6}) {
    const result r = stack(f, in, layered_variant::shear);
    EXPECT_NEAR(r.p.re, expected, 1e-14 * expected);
    EXPECT_EQ(r.p.im, 0.0);
    EXPECT_EQ(r.q, 0.0);
  }
}

// The limits of any stack: relaxed (one uniform pore pressure, each layer its
// own alpha and M) at low frequency, the harmonic mean of the undrained
// moduli at high frequency; attenuation positive between them.
TEST(LayeredStack, RelaxedAndUnrelaxedLimits) {
  const std::vector<rock> rocks{brine_sand, gas_sand, tight, oil_sand, calcite_brine};
  const std::vector<double> d{0.03, 0.02, 0.05, 0.01, 0.04};
  const layered_inputs in = stack_of(rocks, d);
  double height = 0.0;
  for (double x : d) height += x;
  // Sealed sample, uniform pressure: <1/H> - <a/H>^2 / <a^2/H + 1/M> is the
  // relaxed compliance; <1/Hu> the unrelaxed one.
  double inv_h = 0.0, a_h = 0.0, a2_h_m = 0.0, inv_hu = 0.0;
  for (std::size_t k = 0; k < rocks.size(); ++k) {
    const rock& r = rocks[k];
    const double f = d[k] / height;
    const double a = 1.0 - r.km / r.ks;
    const double M = 1.0 / ((a - r.phi) / r.ks + r.phi / r.kf);
    const double H = r.km + 4.0 * r.mum / 3.0;
    inv_h += f / H, a_h += f * a / H, a2_h_m += f * (a * a / H + 1.0 / M), inv_hu += f / (H + a * a * M);
  }
  const double relaxed = 1.0 / (inv_h - a_h * a_h / a2_h_m);
  const double unrelaxed = 1.0 / inv_hu;
  EXPECT_LT(rel(stack(1e-12, in, layered_variant::compressional).p, {relaxed, 0.0}), 1e-10);
  EXPECT_LT(rel(stack(1e12, in, layered_variant::compressional).p, {unrelaxed, 0.0}), 1e-5);
  for (double f : {1e-3, 1.0, 1e3}) {
    const result r = stack(f, in, layered_variant::compressional);
    EXPECT_GT(r.q, 0.0) << f;
    EXPECT_GT(r.p.re, relaxed) << f;
    EXPECT_LT(r.p.re, unrelaxed) << f;
  }
}

// Layers so thick that exp(k d) overflows: the stable coth and csch give
// the undrained limit where the two-layer form gives NaN.
TEST(LayeredStack, ThickLayersStayFinite) {
  const layered_inputs in = stack_of({brine_sand, gas_sand, tight}, {400.0, 400.0, 400.0});
  const result r = stack(12.5, in, layered_variant::compressional);
  EXPECT_TRUE(std::isfinite(r.p.re) && std::isfinite(r.p.im));
  EXPECT_GT(r.q, 0.0);
}

}  // namespace
