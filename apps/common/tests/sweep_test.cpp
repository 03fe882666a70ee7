/*
 * Pins the spacing of the frequencies and the moduli taken from a solution vector, with numbers
 * that can be worked by hand. The extraction tests number a 2 by 1 mesh, set chosen unknowns of z
 * through the xnod table, leave the others zero, and compare strain, modulus, velocity and loss.
 */
#include "apps/common/sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/fem/mat_xnode.hpp"

namespace {

using cell::cplx;

TEST(FrequencyList, LogSpacingEndsAndSingleFrequency) {
  const double expect[] = {1.0, 10.0, 100.0, 1000.0};
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(cell::frequency_of(i, 4, 1.0, 1000.0), expect[i - 1], 1e-12 * expect[i - 1]);
  // The first frequency passes through log10 and pow, so it is compared with that round trip and
  // not with 3.0 itself.
  EXPECT_EQ(cell::frequency_of(1, 2, 3.0, 7.0), std::pow(10.0, std::log10(3.0)));
  EXPECT_NEAR(cell::frequency_of(2, 2, 3.0, 7.0), 7.0, 1e-14);
  EXPECT_EQ(cell::frequency_of(1, 1, 12.5, 99.0), 12.5);  // one frequency: fmin, not 0/0
}

struct top_line_fixture {
  cell::xnod_table xnod;
  std::vector<cplx> z;
  top_line_fixture(int nx, int ny) : z(static_cast<std::size_t>(cell::neq_of(nx, ny))) { cell::mat_xnode(nx, ny, xnod); }
  // xnod numbers the unknowns from 1, the vector from 0.
  void set(int e, int k, cplx v) { z[static_cast<std::size_t>(xnod(e, k) - 1)] = v; }
};

TEST(ShearExtraction, WorkedExampleOfTheTopNodeLine) {
  top_line_fixture f(2, 1);
  f.set(1, 4, {1e-10, 0.0});  // node (1, 2)
  f.set(1, 3, {2e-10, 0.0});  // node (2, 2)
  f.set(2, 3, {3e-10, 0.0});  // node (3, 2)
  // The mean 2e-10 over height 1 is the strain, its inverse 5e9 the modulus, and 5e9 / 2000 =
  // 2.5e6 the square of the velocity.
  cell::shear_response r = cell::extract_p55(2, 1, 1.0, f.xnod, f.z, 2000.0);
  EXPECT_NEAR(r.strain.re, 2e-10, 1e-24);
  EXPECT_NEAR(r.p55.re, 5e9, 1e-3);
  EXPECT_EQ(r.p55.im, 0.0);
  EXPECT_NEAR(r.vs, std::sqrt(2.5e6), 1e-9);
  EXPECT_TRUE(std::isinf(r.qs));  // Im p55 = 0
  EXPECT_EQ(r.inv_qs, 0.0);

  for (int e = 1; e <= 2; ++e) f.set(e, 3, {2e-10, -2e-12});
  f.set(1, 4, {2e-10, -2e-12});
  r = cell::extract_p55(2, 1, 1.0, f.xnod, f.z, 2000.0);
  EXPECT_NEAR(r.p55.re, 4.9995e9, 1e5);
  EXPECT_NEAR(r.p55.im, 4.9995e7, 1e3);
  EXPECT_EQ(r.qs, 100.0f);
  // inv_qs is the inverse of the single-precision qs, widened first, not a quotient taken in
  // double.
  EXPECT_EQ(r.inv_qs, 1.0 / static_cast<double>(100.0f));

  // A nearly elastic response: Re/Im beyond the float range overflows Qs to
  // infinity as single-precision arithmetic would, and 1/Qs is 0.
  for (int e = 1; e <= 2; ++e) f.set(e, 3, {2e-10, -2e-50});
  f.set(1, 4, {2e-10, -2e-50});
  r = cell::extract_p55(2, 1, 1.0, f.xnod, f.z, 2000.0);
  EXPECT_TRUE(std::isinf(r.qs) && r.qs > 0);
  EXPECT_EQ(r.inv_qs, 0.0);
}

TEST(CompressionalExtraction, TopRightNodesOnlyAndSignOfTheModulus) {
  // nx = 2, ny = 1, h = 0.5, lado = 0.5: uy of the top-left node is ignored.
  top_line_fixture f(2, 1);
  f.set(1, 8, {-99.0, 0.0});
  f.set(1, 7, {-1e-10, 0.0});
  f.set(2, 7, {-3e-10, 0.0});
  // The strain is negative under compression, so the modulus is -1 / -4e-10 = 2.5e9.
  const cell::compressional_response r = cell::extract_p33(2, 1, 0.5, 0.5, f.xnod, f.z, 2000.0);
  EXPECT_NEAR(r.strain.re, -4e-10, 1e-24);  // mean uy -2e-10 over the height 0.5
  EXPECT_NEAR(r.p33.re, 2.5e9, 1e-3);
  EXPECT_EQ(r.inv_q, 0.0);
  EXPECT_NEAR(r.vp33, std::sqrt(2.5e9 / 2000.0), 1e-9);
}

}  // namespace
