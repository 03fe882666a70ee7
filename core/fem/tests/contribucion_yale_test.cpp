#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/fem/sist_global.hpp"

namespace {

using cell::cplx;

// A 4 x 4 matrix: row 1 empty, row 2 holds columns 2 and 4, row 3 column 2,
// row 4 column 4; two spare slots at the end.
struct small_matrix {
  int n = 4;
  std::vector<int32_t> ia{1, 1, 3, 4, 5};
  std::vector<int32_t> ja{2, 4, 2, 4, 0, 0};
  std::vector<cplx> avec{{22, 0}, {24, 0}, {32, 0}, {44, 0}, {0, 0}, {0, 0}};
  void add(int col, int row, cplx v) { cell::contribucion_yale(col, row, v, n, ia, ja, avec); }
};

TEST(ContribucionYale, AddingToAStoredPositionMovesNothing) {
  small_matrix m;
  m.add(4, 2, {0.5, -2});
  EXPECT_EQ(m.ia, (std::vector<int32_t>{1, 1, 3, 4, 5}));
  EXPECT_EQ(m.ja, (std::vector<int32_t>{2, 4, 2, 4, 0, 0}));
  const std::vector<cplx> expected{{22, 0}, {24.5, -2}, {32, 0}, {44, 0}, {0, 0}, {0, 0}};
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(m.avec[k] == expected[k]) << k;
}

TEST(ContribucionYale, InsertingIntoAnEmptyEarlierRowShiftsEveryLaterRow) {
  small_matrix m;
  m.add(3, 1, {13, 1});
  EXPECT_EQ(m.ia, (std::vector<int32_t>{1, 2, 4, 5, 6}));
  EXPECT_EQ(m.ja, (std::vector<int32_t>{3, 2, 4, 2, 4, 0}));
  const std::vector<cplx> expected{{13, 1}, {22, 0}, {24, 0}, {32, 0}, {44, 0}, {0, 0}};
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(m.avec[k] == expected[k]) << k;
}

TEST(ContribucionYale, NewColumnsKeepTheRowSorted) {
  const struct {
    int col, row;
    std::vector<int32_t> ia, ja;
  } cases[] = {
      {1, 2, {1, 1, 4, 5, 6}, {1, 2, 4, 2, 4, 0}},  // front of a row
      {3, 2, {1, 1, 4, 5, 6}, {2, 3, 4, 2, 4, 0}},  // between two columns
      {3, 3, {1, 1, 3, 5, 6}, {2, 4, 2, 3, 4, 0}},  // end of a row
      {1, 4, {1, 1, 3, 4, 6}, {2, 4, 2, 1, 4, 0}},  // last row: only the end pointer moves
  };
  for (const auto& c : cases) {
    small_matrix m;
    m.add(c.col, c.row, {7, 7});
    EXPECT_EQ(m.ja, c.ja) << "(" << c.row << "," << c.col << ")";
    EXPECT_EQ(m.ia, c.ia) << "(" << c.row << "," << c.col << ")";
  }
}

// The first contribution is stored, not added to 0: a -0 stays -0.
TEST(ContribucionYale, FirstContributionIsStoredAsIs) {
  small_matrix m;
  m.add(1, 4, {-0.0, -0.0});
  ASSERT_EQ(m.ja[3], 1);
  EXPECT_TRUE(std::signbit(m.avec[3].re));
  EXPECT_TRUE(std::signbit(m.avec[3].im));
  m.add(1, 4, {0.0, -0.0});
  EXPECT_FALSE(std::signbit(m.avec[3].re));
  EXPECT_TRUE(std::signbit(m.avec[3].im));
}

}  // namespace
