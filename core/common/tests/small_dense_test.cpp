// The small dense solvers behind the stiffness fit: complex least squares
// and the eigenvalues of a symmetric 3 x 3 matrix.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/common/complex_least_squares.hpp"
#include "core/common/symmetric_eigen.hpp"
#include "core/common/tridiagonal_solve.hpp"

namespace {

using cell::cplx;

TEST(ComplexLeastSquares, ConsistentAndInconsistentSystems) {
  // Consistent 4 x 2 complex system: the exact solution, no residual.
  const cplx x0{1.5, -2.0}, x1{-0.25, 3.0};
  const std::array<cplx, 8> a0 = {cplx{1, 1}, cplx{0, 2}, cplx{3, 0}, cplx{1, -1},
                                  cplx{0, -1}, cplx{2, 2}, cplx{-1, 0}, cplx{0.5, 4}};
  std::array<cplx, 8> a = a0;
  std::array<cplx, 4> b;
  for (int r = 0; r < 4; ++r) b[r] = a0[2 * r] * x0 + a0[2 * r + 1] * x1;
  std::array<cplx, 2> x;
  double res = -1;
  ASSERT_EQ(cell::complex_least_squares(4, 2, a, b, x, res), 0);
  EXPECT_LT(cell::cabs(x[0] - x0), 1e-14);
  EXPECT_LT(cell::cabs(x[1] - x1), 1e-14);
  EXPECT_LT(res, 1e-14);
  // One unknown seen three times: the mean, with the spread as the residual.
  std::array<cplx, 3> ones = {cplx{1, 0}, cplx{1, 0}, cplx{1, 0}};
  std::array<cplx, 3> obs = {cplx{1, 1}, cplx{2, 0}, cplx{3, -1}};
  std::array<cplx, 1> m;
  ASSERT_EQ(cell::complex_least_squares(3, 1, ones, obs, m, res), 0);
  EXPECT_LT(cell::cabs(m[0] - cplx{2, 0}), 1e-15);
  EXPECT_NEAR(res, 2.0, 1e-15);  // sqrt(|-1+i|^2 + 0 + |1-i|^2)
  // A column that repeats the first: reported, not divided by zero.
  std::array<cplx, 6> dep = {cplx{1, 0}, cplx{2, 0}, cplx{0, 1}, cplx{0, 2}, cplx{3, 0}, cplx{6, 0}};
  std::array<cplx, 3> rhs = {cplx{1, 0}, cplx{1, 0}, cplx{1, 0}};
  EXPECT_EQ(cell::complex_least_squares(3, 2, dep, rhs, x, res), 2);
}

TEST(SymmetricEigen, KnownSpectra) {
  const auto e = cell::symmetric_eigenvalues({{{2, 1, 0}, {1, 2, 0}, {0, 0, 5}}});
  EXPECT_NEAR(e[0], 1.0, 1e-14);
  EXPECT_NEAR(e[1], 3.0, 1e-14);
  EXPECT_NEAR(e[2], 5.0, 1e-14);
  // Indefinite, fully coupled: eigenvalues of [[1,2,3],[2,4,5],[3,5,6]] sum to 11 and
  // multiply to the determinant -1; the smallest is negative.
  const auto f = cell::symmetric_eigenvalues({{{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}});
  EXPECT_NEAR(f[0] + f[1] + f[2], 11.0, 1e-13);
  EXPECT_NEAR(f[0] * f[1] * f[2], -1.0, 1e-12);
  EXPECT_LT(f[0], 0.0);
  EXPECT_NEAR(f[0], -0.51572947158925714, 1e-13);
}

}  // namespace

// A tridiagonal system whose leading diagonal entries are small or zero, so
// that every elimination step interchanges rows: the product with the
// original matrix gives back the right-hand side.
TEST(TridiagonalSolve, InterchangesRowsWhereTheDiagonalIsSmall) {
  using cell::cplx;
  const std::vector<cplx> lower0{{3, 1}, {-2, 0.5}, {4, 0}, {1, -1}};
  const std::vector<cplx> diag0{{0, 0}, {1e-3, 0}, {0, 2e-3}, {0.5, 0}, {2, 1}};
  const std::vector<cplx> upper0{{1, 1}, {2, -1}, {0.5, 0.25}, {-1, 3}};
  const std::vector<cplx> b0{{1, 0}, {0, 1}, {2, -1}, {-1, 0.5}, {3, 3}};
  std::vector<cplx> lower = lower0, diag = diag0, upper = upper0, x = b0, upper2(3);
  ASSERT_EQ(cell::tridiagonal_solve(lower, diag, upper, x, upper2), 0);
  for (std::size_t i = 0; i < 5; ++i) {
    cplx ax = diag0[i] * x[i];
    if (i > 0) ax = ax + lower0[i - 1] * x[i - 1];
    if (i < 4) ax = ax + upper0[i] * x[i + 1];
    EXPECT_LT(cell::cabs(ax - b0[i]), 1e-13) << i;
  }
  // A singular matrix (two equal rows) reports its zero pivot.
  std::vector<cplx> l{{1, 0}}, d{{1, 0}, {1, 0}}, u{{1, 0}}, y{{1, 0}, {1, 0}}, w2;
  EXPECT_EQ(cell::tridiagonal_solve(l, d, u, y, w2), 2);
}
