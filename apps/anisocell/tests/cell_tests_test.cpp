#include "apps/anisocell/cell_tests.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "apps/common/analytic.hpp"
#include "core/fem/cell_system.hpp"
#include "core/reference/christoffel.hpp"
#include "core/reference/layered_stiffness.hpp"
#include "sample_fixture.hpp"

namespace {

using namespace anisocell_test;
using cell::cell_boundary;
using cell::cplx;

double rel(cplx a, cplx b) { return cell::cabs(a - b) / cell::cabs(b); }

// The largest |C(r, c) - D(r, c)| over the largest |D(r, c)|.
double stiffness_gap(const cell::voigt_stiffness& c, const cell::voigt_stiffness& d) {
  double gap = 0.0, size = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      gap = std::fmax(gap, cell::cabs(c(r, k) - d(r, k)));
      size = std::fmax(size, cell::cabs(d(r, k)));
    }
  return gap / size;
}

cell::anisocell::stiffness_fit cell_fit(const cell::run_arrays& a, cell_boundary b, double hz) {
  return cell::anisocell::fit_stiffness(cell::anisocell::solve_cell_tests(a, b, hz));
}

const cell_boundary both[] = {cell_boundary::periodic, cell_boundary::kinematic};
const char* name_of(cell_boundary b) { return b == cell_boundary::periodic ? "periodic" : "kinematic"; }

// A homogeneous sample under a uniform mean strain has no fluctuation and
// no flow: in both cell tests C is the undrained isotropic stiffness at
// every frequency, each mean strain is the imposed one, and one matrix gives
// a symmetric C (no residual, no reciprocity gap). On one element across
// (nx = 1) the periodic cell's left and right nodes are one unknown.
TEST(AnisocellCellTests, HomogeneousSampleGivesTheUndrainedIsotropicStiffness) {
  for (const auto& [nx, ny] : {std::pair{6, 5}, std::pair{1, 4}}) {
    auto st = make_sample(nx, ny, 0.1, {stiff_brine()}, [](int, int) { return 1; });
    const double lu = st->co.lambda(1), mu = st->dk.mum(1);
    const cplx p = {lu + 2 * mu, 0.0};
    for (const cell_boundary b : both)
      for (const double hz : {1e-3, 10.0, 1e6}) {
        SCOPED_TRACE(std::string(name_of(b)) + " " + std::to_string(nx) + " at " + std::to_string(hz));
        const auto t = cell::anisocell::solve_cell_tests(*st, b, hz);
        for (std::size_t k = 0; k < 3; ++k)
          for (std::size_t r = 0; r < 3; ++r)
            EXPECT_LT(cell::cabs(t[k].strain[r] - cplx{cell::unit_strains[k][r], 0.0}), 1e-12);
        const auto fit = cell::anisocell::fit_stiffness(t);
        ASSERT_EQ(fit.status, 0);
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
}

}  // namespace
