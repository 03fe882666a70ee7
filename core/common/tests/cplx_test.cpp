/*
 * Checks products, reciprocals and quotients against hand-worked values or each other, comparing
 * bit for bit where the operation order fixes the result and within a tolerance elsewhere.
 */
#include "core/common/cplx.hpp"

#include <gtest/gtest.h>

using cell::cplx;

TEST(Cplx, ProductUsesTheTextbookFormula) {
  const cplx a{1.5, -2.0}, b{0.25, 4.0};
  const cplx p = a * b;
  EXPECT_EQ(p.re, 1.5 * 0.25 - (-2.0) * 4.0);
  EXPECT_EQ(p.im, 1.5 * 4.0 + (-2.0) * 0.25);
}

TEST(Cplx, SmithReciprocalOnBothBranches) {
  // |Im| > |Re|
  cplx r = cell::recip({1.0, 2.0});
  EXPECT_DOUBLE_EQ(r.re, 0.2);
  EXPECT_DOUBLE_EQ(r.im, -0.4);
  // |Re| >= |Im|
  r = cell::recip({2e-10, -2e-12});
  // Here rho = -0.01 and delta = 2.0002e-10, so 1/delta is about 4.9995e9.
  EXPECT_NEAR(r.re, 4.9995e9, 1e5);
  EXPECT_NEAR(r.im, 4.9995e7, 1e3);
  r = cell::recip({4.0, 0.0});
  EXPECT_EQ(r.re, 0.25);
  EXPECT_EQ(r.im, -0.0);
}

TEST(Cplx, QuotientAgreesWithReciprocalTimesOne) {
  // The last divisor's squared modulus would underflow to zero; the scaled ratio rho = 0.5 does
  // not.
  for (cplx b : {cplx{3.0, -7.0}, cplx{-5.0, 0.5}, cplx{1e-300, 2e-300}}) {
    const cplx q = cell::div({1.0, 0.0}, b);
    const cplx r = cell::recip(b);
    EXPECT_EQ(q.re, r.re);
    EXPECT_EQ(q.im, r.im);
  }
  const cplx q = cell::div({2.0, 3.0}, {1.0, -1.0});  // (2+3i)/(1-i) = -0.5 + 2.5i
  EXPECT_DOUBLE_EQ(q.re, -0.5);
  EXPECT_DOUBLE_EQ(q.im, 2.5);
}
