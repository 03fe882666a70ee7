/*
 * Tests the assembly of the global row-compressed matrix and load vector. The first tests compare
 * structure, loads and clamped rows with values known from the mesh alone; the later ones run a
 * second assembly by single insertions on an identically prepared set of arrays and compare the
 * results as bytes. A run builds the mesh, alters fields or numbering if the case needs it, and
 * then assembles; where the output arrays are poisoned, that comes last before the assembly.
 */
#include "core/fem/sist_global.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "core/fem/tests/insertion_assembly.hpp"

namespace {

using cell::cplx;
using cell::test_kind;
using cell::testing::assembly_arrays;
using cell::testing::two_material_mesh;

constexpr double omega_1 = 6.283185307179586 * 12.5;
constexpr double omega_2 = 6.283185307179586 * 3.1e4;

// Picks element rows 3, 6, 9 and so on, so a mesh with fewer than three rows stays in one
// material.
auto layers = [](int, int j) { return j % 3 == 0; };
auto uniform = [](int, int) { return false; };

// Stricter than ==: +0 and -0 differ, and equal NaN patterns match. The size test comes first so
// that memcmp cannot read past the shorter vector.
template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Garbage in every slot, so that the zeroing is checked with everything else.
void poison(assembly_arrays& s) {
  const double junk = std::bit_cast<double>(0xA5A5A5A5A5A5A5A5ull);
  std::fill(s.avec.begin(), s.avec.end(), cplx{junk, -junk});
  // Each integer becomes 0x5A5A5A5A = 1515870810, far above any row pointer or column number of
  // these meshes, so a slot left unwritten shows up.
  std::memset(s.ja.data(), 0x5A, s.ja.size() * sizeof(int32_t));
  std::memset(s.ia.data(), 0x5A, s.ia.size() * sizeof(int32_t));
  std::fill(s.ind_g.begin(), s.ind_g.end(), cplx{-junk, junk});
}

// Rows and the stored positions are both 1-based: row r occupies positions row_begin(r) to
// row_begin(r + 1) - 1, and position k lives at index k - 1. Calling it with r = n + 1 is valid
// and gives nnz + 1.
int32_t row_begin(const assembly_arrays& s, int r) { return s.ia[static_cast<std::size_t>(r - 1)]; }

TEST(SistGlobal, OneElementStoresItsFullBlock) {
  assembly_arrays s;
  two_material_mesh(s, 1, 1, uniform);
  poison(s);
  cell::testing::sist_global(s, omega_1, 0.1, test_kind::shear);
  ASSERT_EQ(s.n(), 12);
  // Twelve unknowns couple with each other, so the pointers run 1, 13, 25 up to 145, which is one
  // past the 144 entries.
  for (int r = 1; r <= 13; ++r) EXPECT_EQ(row_begin(s, r), 12 * (r - 1) + 1) << r;
  for (int k = 0; k < 144; ++k) EXPECT_EQ(s.ja[static_cast<std::size_t>(k)], k % 12 + 1) << k;
}

TEST(SistGlobal, StructureIsTheUnionOfTheElementBlocks) {
  // The counts follow from inclusion and exclusion: 144 per element, minus 25 per interior side (5
  // shared unknowns squared), plus 4 per interior corner node (2 unknowns squared). For 2 x 2 that
  // is 576 - 100 + 4 = 480, and for 4 x 4 it is 2304 - 600 + 36 = 1740.
  const struct { int nx, ny, nnz; } cases[] = {{2, 2, 480}, {4, 4, 1740}, {75, 75, 554404}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny));
    assembly_arrays s;
    two_material_mesh(s, c.nx, c.ny, layers);
    poison(s);
    cell::testing::sist_global(s, omega_1, 0.02, test_kind::compressional);
    EXPECT_EQ(s.nnz(), c.nnz);
    EXPECT_EQ(row_begin(s, 1), 1);
    int widest = 0;
    bool sorted = true, diagonal = true;
    for (int r = 1; r <= s.n(); ++r) {
      const int b = row_begin(s, r), e = row_begin(s, r + 1);
      widest = std::max(widest, e - b);
      bool has_diagonal = false;
      for (int k = b; k < e; ++k) {
        const int col = s.ja[static_cast<std::size_t>(k - 1)];
        // Index k - 2 is the entry before position k. The test with <= rejects duplicate columns
        // as well as descending ones, and k > b keeps it from looking into the previous row.
        if (k > b && col <= s.ja[static_cast<std::size_t>(k - 2)]) sorted = false;
        has_diagonal = has_diagonal || col == r;
      }
      diagonal = diagonal && has_diagonal;
    }
    EXPECT_TRUE(sorted);
    EXPECT_TRUE(diagonal);
    // The widest row belongs to a corner node shared by four elements, which couples to the whole
    // 2 x 2 patch around it: neq_of(2, 2) = 30.
    EXPECT_LE(widest, 30);
  }
}

// Shear loads: h/2 per node and side, the top-middle node of 2 x 1 collects two.
TEST(SistGlobal, ShearLoadsGatherPerNode) {
  const double h = 0.25;
  // In the 1 x 1 mesh the top line has ux at 8 and 11, and uy at 9 (left) and 12 (right). Bottom
  // corners are absent because clamped rows carry no load.
  const struct {
    int nx, ny;
    std::vector<std::pair<int, double>> nonzero;
  } cases[] = {
      {1, 1, {{8, h / 2}, {11, h / 2}, {12, h / 2}, {9, -h / 2}}},
      // Top line: ux 12, 15, 18 and uy 13 (left, -y) and 19 (right, +y).
      {2, 1, {{12, h / 2}, {15, h}, {18, h / 2}, {13, -h / 2}, {19, h / 2}}},
  };
  for (const auto& c : cases) {
    assembly_arrays s;
    two_material_mesh(s, c.nx, c.ny, uniform);
    poison(s);
    cell::testing::sist_global(s, omega_1, h, test_kind::shear);
    std::vector<cplx> expected(static_cast<std::size_t>(s.n()));
    for (const auto& [r, v] : c.nonzero) expected[static_cast<std::size_t>(r - 1)] = {v, 0.0};
    for (int r = 1; r <= s.n(); ++r) {
      const cplx got = s.ind_g[static_cast<std::size_t>(r - 1)];
      // Comparing bytes also demands that rows without load hold +0, not -0 or leftover junk.
      EXPECT_EQ(std::memcmp(&got, &expected[static_cast<std::size_t>(r - 1)], sizeof(cplx)), 0)
          << c.nx << "x" << c.ny << " row " << r << ": " << got.re << " " << got.im;
    }
  }
}

// Every element fixes the bottom line in the shear test, so those rows end
// with only their diagonal and no load, and the solution there is exactly 0.
TEST(SistGlobal, ClampedRowsKeepOnlyTheirDiagonal) {
  assembly_arrays s;
  two_material_mesh(s, 4, 3, layers);
  cell::testing::sist_global(s, omega_1, 0.1, test_kind::shear);
  // The bottom line is numbered first: five nodes with two unknowns each and one more per element
  // side, 10 + 4 = 14 for nx = 4.
  for (int r = 1; r <= 3 * 4 + 2; ++r) {
    for (int k = row_begin(s, r); k < row_begin(s, r + 1); ++k) {
      const cplx v = s.avec[static_cast<std::size_t>(k - 1)];
      if (s.ja[static_cast<std::size_t>(k - 1)] == r)
        EXPECT_NE(v.re, 0.0) << r;
      else
        EXPECT_TRUE(v.re == 0.0 && v.im == 0.0) << r << "," << s.ja[static_cast<std::size_t>(k - 1)];
    }
    EXPECT_TRUE(s.ind_g[static_cast<std::size_t>(r - 1)] == (cplx{0.0, 0.0})) << r;
  }
}

struct equivalence_case {
  const char* name;
  test_kind kind;
  double omega;
  bool soft_inclusion;  // material 2 without stiffness: its entries are +-0
};

// The assembly must leave exactly what the one-entry-at-a-time insertion
// leaves: every byte of ia, ja, avec and ind_g, zeroed tails included, and
// the cleared inertial fields.
TEST(SistGlobal, MatchesInsertionBitForBit) {
  const equivalence_case cases[] = {
      {"shear", test_kind::shear, omega_1, false},
      {"compressional", test_kind::compressional, omega_2, false},
      {"shear, soft inclusion", test_kind::shear, omega_2, true},
      {"compressional, soft inclusion", test_kind::compressional, omega_1, true},
  };
  // Gives material 2 to elements 3, 4, 8 and 9 in row 1 and to 1, 2, 6 and 7 in row 2, so the
  // materials meet across both vertical and horizontal sides.
  auto pattern = [](int i, int j) { return (i + 2 * j) % 5 < 2; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    assembly_arrays fast, slow;
    for (assembly_arrays* s : {&fast, &slow}) {
      two_material_mesh(*s, 9, 7, pattern);
      if (c.soft_inclusion) {
        for (int i = 1; i <= 9; ++i)
          for (int j = 1; j <= 7; ++j)
            if (pattern(i, j)) {
              s->fields->lambda_g(i, j) = 0.0;
              s->fields->mum_g(i, j) = 0.0;
              // The negative sign matters. A sum started from +0 turns -0 into +0, while storing
              // the first contribution and adding later ones keeps -0, since -0 + -0 is -0. Only
              // the byte comparison of avec can tell the two apart.
              s->fields->d_g(i, j) = -0.0;
              s->fields->kav_g(i, j) = 0.0;
            }
      }
      poison(*s);
    }
    cell::testing::sist_global(fast, c.omega, 0.013, c.kind);
    cell::testing::sist_global_by_insertion(slow, c.omega, 0.013, c.kind);

    EXPECT_TRUE(same_bytes(fast.ia, slow.ia));
    EXPECT_TRUE(same_bytes(fast.ja, slow.ja));
    EXPECT_TRUE(same_bytes(fast.avec, slow.avec));
    EXPECT_TRUE(same_bytes(fast.ind_g, slow.ind_g));
    for (auto member : {&cell::element_fields::rob_g, &cell::element_fields::rof_g, &cell::element_fields::g_g,
                        &cell::element_fields::b_g, &cell::element_fields::lambda_g, &cell::element_fields::d_g,
                        &cell::element_fields::mum_g, &cell::element_fields::kav_g})
      EXPECT_TRUE(same_bytes((*fast.fields.*member).v, (*slow.fields.*member).v));
    // Two runs that both left the fields untouched would pass the comparison above, so this checks
    // the clearing itself on one element.
    EXPECT_EQ(fast.fields->rob_g(5, 4), 0.0);

    if (c.soft_inclusion) {
      // The case is only a test of "stored first, added later" if some
      // position starts with -0 and ends with it.
      int negative_zeros = 0;
      for (int k = 0; k < slow.nnz(); ++k) {
        const cplx v = slow.avec[static_cast<std::size_t>(k)];
        // -0.0 == 0.0 is true, so the sign bit has to be asked for separately.
        negative_zeros += v.re == 0.0 && std::signbit(v.re);
      }
      EXPECT_GT(negative_zeros, 0);
    }
  }
}

// Thin meshes put three or four boundary conditions on one element.
TEST(SistGlobal, MatchesInsertionOnSmallMeshes) {
  // The same two sets serve all 32 combinations (16 meshes, 2 tests), so poison must run again
  // each time or results of the previous mesh could hide a missing write.
  assembly_arrays fast, slow;
  for (int nx = 1; nx <= 4; ++nx) {
    for (int ny = 1; ny <= 4; ++ny) {
      for (const test_kind kind : {test_kind::shear, test_kind::compressional}) {
        SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny) + (kind == test_kind::shear ? " shear" : " comp"));
        for (assembly_arrays* s : {&fast, &slow}) {
          two_material_mesh(*s, nx, ny, [](int i, int j) { return (i + j) % 2 == 0; });
          poison(*s);
        }
        cell::testing::sist_global(fast, omega_1, 0.05, kind);
        cell::testing::sist_global_by_insertion(slow, omega_1, 0.05, kind);
        EXPECT_TRUE(same_bytes(fast.ia, slow.ia));
        EXPECT_TRUE(same_bytes(fast.ja, slow.ja));
        EXPECT_TRUE(same_bytes(fast.avec, slow.avec));
        EXPECT_TRUE(same_bytes(fast.ind_g, slow.ind_g));
      }
    }
  }
}

// Nothing depends on the numbering being that of mat_xnode: scattered
// numbers give rows that span more than one gathering window of the assembly.
TEST(SistGlobal, MatchesInsertionForAScatteredNumbering) {
  assembly_arrays fast, slow;
  for (assembly_arrays* s : {&fast, &slow}) {
    two_material_mesh(*s, 16, 16, layers);
    const int n = s->n();
    // Maps k to (389 k mod n) + 1 and leaves zero entries alone. With n = 1122 the numbers 1, 2, 3
    // become 390, 779, 46. It is a permutation of 1 to n only if 389 and n have no common factor,
    // which the gcd assertion confirms; otherwise distinct unknowns would merge.
    for (int32_t& k : s->xnod->v)
      if (k != 0) k = static_cast<int32_t>((static_cast<int64_t>(k) * 389) % n) + 1;
    poison(*s);
  }
  ASSERT_EQ(std::gcd(389, fast.n()), 1);
  cell::testing::sist_global(fast, omega_2, 0.01, test_kind::shear);
  cell::testing::sist_global_by_insertion(slow, omega_2, 0.01, test_kind::shear);
  EXPECT_TRUE(same_bytes(fast.ia, slow.ia));
  EXPECT_TRUE(same_bytes(fast.ja, slow.ja));
  EXPECT_TRUE(same_bytes(fast.avec, slow.avec));
  EXPECT_TRUE(same_bytes(fast.ind_g, slow.ind_g));

  int widest_span = 0;
  // Last column minus first column of each row, which relies on ascending columns and non-empty
  // rows. The largest possible span is n - 1 = 1121, so exceeding 1024 proves that the scattering
  // really produced wide rows.
  for (int r = 1; r <= slow.n(); ++r)
    widest_span = std::max(widest_span, slow.ja[static_cast<std::size_t>(row_begin(slow, r + 1) - 2)] -
                                            slow.ja[static_cast<std::size_t>(row_begin(slow, r) - 1)]);
  EXPECT_GT(widest_span, 1024);
}

TEST(SistGlobal, StructureDoesNotDependOnFrequency) {
  assembly_arrays low, high;
  for (assembly_arrays* s : {&low, &high}) two_material_mesh(*s, 4, 4, layers);
  cell::testing::sist_global(low, omega_1, 0.05, test_kind::shear);
  cell::testing::sist_global(high, omega_2, 0.05, test_kind::shear);
  EXPECT_TRUE(same_bytes(low.ia, high.ia));
  EXPECT_TRUE(same_bytes(low.ja, high.ja));
  // Guards against a vacuous pass: the two frequencies must change the values for the equal
  // structure to mean anything.
  EXPECT_FALSE(same_bytes(low.avec, high.avec));
}

}  // namespace
