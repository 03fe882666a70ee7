/*
 * Checks the 12 x 12 matrix and 12 loads that local_sys forms for one element at a time, without
 * assembling a mesh. The tests go through form, which calls local_sys on poisoned outputs and
 * hands back matrix, loads and inertial densities together. Values are first pinned for an element
 * that touches no side, by hand-worked numbers and then by exact rounding. That interior matrix
 * next serves as the reference from which the boundary cases are derived. The last two tests cover
 * when imaginary parts vanish and that the incoming densities have no influence.
 */
#include "core/fem/local_sys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace {

using cell::cplx;
using cell::elem_load;
using cell::elem_matrix;
using cell::test_kind;

// Stricter than ==: +0 and -0 differ here, although they compare equal as numbers.
bool same_bits(cplx a, cplx b) { return std::memcmp(&a, &b, sizeof(cplx)) == 0; }

// The defaults give entries that are exact in binary, so the worked values can be compared without
// a tolerance.
struct coefficients {
  double lambda = 3.0, mum = 1.0, d = 2.0, kav = 4.0, b = 6.0, h = 0.5, omega = 2.0;
};

// The tests unpack this with structured bindings, which follow declaration order, so reordering
// the members would silently swap the names.
struct element_result {
  elem_matrix A;
  elem_load F;
  double rob, rof, g;
};

// The nonzero default for inertial makes it visible whether local_sys really overwrites the
// densities.
element_result form(int i, int j, int nx, int ny, const coefficients& k, test_kind kind, double inertial = 7.5) {
  element_result out;
  // Start from garbage so that "written completely" is part of every check.
  for (auto& v : out.A.v) v = {std::nan(""), std::nan("")};
  for (auto& v : out.F.v) v = {std::nan(""), std::nan("")};
  out.rob = out.rof = out.g = inertial;
  // The densities go in by reference, so out returns them as local_sys left them.
  cell::local_sys(i, j, nx, ny, k.omega, k.h, out.rob, out.rof, out.g, k.b, k.lambda, k.d, k.mum, k.kav, out.A, out.F,
                  kind);
  return out;
}

TEST(LocalSys, WorkedInteriorElement) {
  // With lambda = 3 and mum = 1, A(1,1) = (3 + 3) / 3 = 2 and A(1,5) = (3 + 1) / 4 = 1. With omega
  // b h^2 = 2 * 6 * 0.25 = 3, A(9,9) = 4 + (3/3)i and A(9,10) = -4 + (3/6)i.
  const coefficients k;
  for (const test_kind kind : {test_kind::shear, test_kind::compressional}) {
    const auto [A, F, rob, rof, g] = form(2, 2, 4, 4, k, kind);
    const struct {
      int r, c;
      cplx v;
    } listed[] = {{1, 1, {2, 0}},     {1, 2, {-1.5, 0}}, {1, 3, {-1, 0}},    {1, 4, {0.5, 0}}, {1, 5, {1, 0}},
                  {1, 6, {0.5, 0}},   {1, 9, {1, 0}},    {2, 9, {-1, 0}},    {5, 9, {1, 0}},   {9, 9, {4, 1}},
                  {9, 10, {-4, 0.5}}, {9, 11, {4, 0}},   {11, 12, {-4, 0.5}}};
    for (const auto& e : listed) EXPECT_TRUE(A(e.r, e.c) == e.v) << e.r << "," << e.c;
    for (int r = 1; r <= 12; ++r) {
      EXPECT_TRUE(same_bits(F(r), cplx{0.0, 0.0})) << r;
      for (int c = 1; c <= 12; ++c) EXPECT_TRUE(same_bits(A(r, c), A(c, r))) << r << "," << c;
    }
  }
}

// The evaluation forms decide the last bits; these coefficients are chosen so
// that the algebraically equal alternatives round differently.
TEST(LocalSys, EntriesCarryTheBitsOfTheirForms) {
  coefficients k;
  k.lambda = 3.7;
  k.mum = 0.3;
  k.d = 0.3;
  k.kav = 1.1;
  k.b = 0.9;
  k.h = 0.3;
  k.omega = 0.3;
  const double L = k.lambda, mu = k.mum;
  // Preconditions of the test: if two groupings rounded alike, the exact comparisons below could
  // not tell them apart.
  ASSERT_NE(L / 3 + mu, (3 * mu + L) / 3);
  ASSERT_NE(-L / 3 - mu / 2, -((3 * mu * 0.5 + L) / 3));
  ASSERT_NE(-L / 6 - mu / 2, -((L + 3 * mu) / 6));
  ASSERT_NE(k.omega * k.b * k.h * k.h / 3, ((k.omega * k.b) * (k.h * k.h)) / 3);
  ASSERT_NE(k.omega * (k.b * (k.h * k.h)) / 3, ((k.omega * k.b) * (k.h * k.h)) / 3);

  const auto [A, F, rob, rof, g] = form(2, 2, 4, 4, k, test_kind::shear);
  const double darcy = (k.omega * k.b) * (k.h * k.h);
  EXPECT_EQ(A(1, 1).re, (3 * mu + L) / 3);
  EXPECT_EQ(A(3, 4).re, -((3 * mu * 0.5 + L) / 3));
  EXPECT_EQ(A(5, 7).re, -((L + 3 * mu) / 6));
  EXPECT_EQ(A(6, 5).re, L / 6);
  EXPECT_EQ(A(2, 6).re, -((L + mu) * 0.25));
  EXPECT_EQ(A(4, 5).re, (L - mu) * 0.25);
  EXPECT_EQ(A(7, 12).re, k.d * 0.5);
  EXPECT_EQ(A(10, 10).im, darcy / 3);
  EXPECT_EQ(A(12, 11).im, darcy / 6);
  EXPECT_EQ(A(10, 12).re, k.kav);
}

struct boundary_case {
  const char* name;
  test_kind kind;
  int i, j, nx, ny;
  // Local unknowns 1 to 12, numbered as the columns of xnod: ux at 1-4, uy at 5-8, w_x at 9-10,
  // w_y at 11-12.
  std::set<int> fixed;
  std::vector<std::pair<int, double>> loads;  // in units of h/2
};

// Rows of fixed unknowns keep only their ordinary diagonal, the columns of
// fixed unknowns are cleared below their row only, and every other entry is
// the interior element's. Loads only on free unknowns of loaded sides.
TEST(LocalSys, BoundaryConditionsOfEveryTest) {
  const coefficients k;
  // Element (2,2) of a 4 x 4 mesh touches no side, so this matrix can stand as reference for the
  // other kinds too.
  const elem_matrix interior = form(2, 2, 4, 4, k, test_kind::shear).A;
  const std::vector<boundary_case> cases = {
      {"shear left (1,2)", test_kind::shear, 1, 2, 4, 4, {9}, {{5, -1}, {8, -1}}},
      {"shear corner (1,1)", test_kind::shear, 1, 1, 4, 4, {1, 2, 5, 6, 9, 11}, {{8, -1}}},
      {"shear corner (4,4)", test_kind::shear, 4, 4, 4, 4, {10, 12}, {{3, 1}, {4, 1}, {6, 1}, {7, 1}}},
      {"shear 1x1", test_kind::shear, 1, 1, 1, 1, {1, 2, 5, 6, 9, 10, 11, 12}, {{3, 1}, {4, 1}, {7, 1}, {8, -1}}},
      {"comp 1x1", test_kind::compressional, 1, 1, 1, 1, {1, 2, 3, 4, 5, 6, 9, 10, 11, 12}, {{7, -1}, {8, -1}}},
      {"comp interior (2,2)", test_kind::compressional, 2, 2, 4, 4, {}, {}},
      {"comp top (2,4)", test_kind::compressional, 2, 4, 4, 4, {12}, {{7, -1}, {8, -1}}},
      {"comp corner (1,1)", test_kind::compressional, 1, 1, 4, 4, {1, 4, 5, 6, 9, 11}, {}},
      {"comp corner (4,4)", test_kind::compressional, 4, 4, 4, 4, {2, 3, 10, 12}, {{7, -1}, {8, -1}}},
      {"horizontal 1x1", test_kind::horizontal_compression, 1, 1, 1, 1, {1, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {{2, -1}, {3, -1}}},
      {"horizontal interior (2,2)", test_kind::horizontal_compression, 2, 2, 4, 4, {}, {}},
      {"horizontal right (4,2)", test_kind::horizontal_compression, 4, 2, 4, 4, {10}, {{2, -1}, {3, -1}}},
      {"horizontal corner (4,1)", test_kind::horizontal_compression, 4, 1, 4, 4, {5, 6, 10, 11}, {{2, -1}, {3, -1}}},
      {"horizontal corner (1,4)", test_kind::horizontal_compression, 1, 4, 4, 4, {1, 4, 7, 8, 9, 12}, {}},
  };
  for (const auto& bc : cases) {
    SCOPED_TRACE(bc.name);
    const auto [A, F, rob, rof, g] = form(bc.i, bc.j, bc.nx, bc.ny, k, bc.kind);
    for (int r = 1; r <= 12; ++r) {
      for (int c = 1; c <= 12; ++c) {
        // With 9 fixed, A(9,1) and A(10,9) are cleared, while A(5,9), above row 9, keeps its value
        // 1 and A(9,9) stays 4 + 1i. The result is therefore not symmetric.
        const bool cleared = r != c && (bc.fixed.count(r) || (c < r && bc.fixed.count(c)));
        const cplx expected = cleared ? cplx{0.0, 0.0} : interior(r, c);
        EXPECT_TRUE(same_bits(A(r, c), expected)) << r << "," << c;
      }
    }
    elem_load expected{};
    // With h = 0.5 a factor of -1 gives -0.25; loads not listed must be +0 in both parts.
    for (const auto& [idx, halves] : bc.loads) expected(idx) = {halves * (k.h / 2), 0.0};
    for (int r = 1; r <= 12; ++r) EXPECT_TRUE(same_bits(F(r), expected(r))) << "F(" << r << ")";
  }
}

// The imaginary part carries the factor omega b, so either one being zero must leave a real
// system, here on a corner element with fixed unknowns.
TEST(LocalSys, RealWithoutFrequencyOrFriction) {
  coefficients still;
  still.omega = 0.0;
  coefficients frictionless;
  frictionless.b = 0.0;
  for (const auto& k : {still, frictionless}) {
    for (const test_kind kind : {test_kind::shear, test_kind::compressional}) {
      const auto [A, F, rob, rof, g] = form(1, 1, 3, 2, k, kind);
      for (const cplx& v : A.v) EXPECT_EQ(v.im, 0.0);
      for (const cplx& v : F.v) EXPECT_EQ(v.im, 0.0);
    }
  }
}

TEST(LocalSys, InertialDensitiesAreClearedAndIgnored) {
  const coefficients k;
  for (const test_kind kind : {test_kind::shear, test_kind::compressional}) {
    const element_result zero = form(1, 3, 3, 3, k, kind, 0.0);
    const element_result heavy = form(1, 3, 3, 3, k, kind, 2.5e3);
    // Comparing raw bytes shows that the incoming densities do not alter even a last bit.
    EXPECT_EQ(std::memcmp(&zero.A, &heavy.A, sizeof(elem_matrix)), 0);
    EXPECT_EQ(std::memcmp(&zero.F, &heavy.F, sizeof(elem_load)), 0);
    for (const double v : {heavy.rob, heavy.rof, heavy.g}) {
      EXPECT_EQ(v, 0.0);
      // EXPECT_EQ accepts -0 as 0.0, so the sign is checked separately.
      EXPECT_FALSE(std::signbit(v));
    }
  }
}

}  // namespace
