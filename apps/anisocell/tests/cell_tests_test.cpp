#include "apps/anisocell/cell_tests.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "apps/common/analytic.hpp"
#include "core/common/symmetric_eigen.hpp"
#include "core/fem/cell_system.hpp"
#include "core/reference/christoffel.hpp"
#include "core/reference/layered_stiffness.hpp"
#include "sample_fixture.hpp"

namespace {

using namespace anisocell_test;
using cell::cell_boundary;
using cell::cplx;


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
    for (const cell_boundary b : both)
      for (const double hz : {1e-3, 10.0, 1e6}) {
        SCOPED_TRACE(std::string(name_of(b)) + " " + std::to_string(nx) + " at " + std::to_string(hz));
        const auto t = cell::anisocell::solve_cell_tests(*st, b, hz);
        for (std::size_t k = 0; k < 3; ++k)
          for (std::size_t r = 0; r < 3; ++r)
            EXPECT_LT(cell::cabs(t[k].strain[r] - cplx{cell::unit_strains[k][r], 0.0}), 1e-12);
        expect_undrained_isotropic(cell::anisocell::fit_stiffness(t), lu, mu);
      }
  }
}

// The brine-saturated stiff and soft sandstones, 0.1 m each, of the layered
// sample whose attenuation peaks near 233 Hz.
fluid_material stiff_sandstone(int rows) {
  fluid_material m;
  m.nl = rows, m.ks = 37e9, m.km = 20e9, m.mum = 15e9, m.phi = 0.15, m.cappa = 1e-13;
  return m;
}
fluid_material soft_sandstone(int rows) {
  fluid_material m = stiff_sandstone(rows);
  m.km = 2e9, m.mum = 1.5e9, m.phi = 0.3, m.cappa = 1e-12;
  return m;
}

// Largest gaps between the waves of the periodic cell and of the layered
// closed form over 0 .. 90 degrees: velocity relative, 1/Q relative to the
// largest 1/Q of the closed form for that wave.
struct wave_gaps {
  double v = 0.0, inv_q = 0.0;
};

wave_gaps layered_gaps(const std::vector<fluid_material>& mats, double thick, double hz) {
  int rows = 0;
  for (const fluid_material& m : mats) rows += m.nl;
  const int nx = 2;
  auto st = make_sample(nx, rows, nx * thick / mats[0].nl, mats, symmetric_periods(mats));
  const auto fit = cell_fit(*st, cell_boundary::periodic, hz);
  const cell::layered_limits lim = cell::layered_stiffness_limits(cell::layered_inputs_of(st->dk));
  cplx relaxation;
  const cell::voigt_stiffness layered = cell::layered_stiffness(
      lim, cell::analytic_reference(st->dk, hz, cell::layered_variant::compressional).modulus, relaxation);
  const double rho = cell::average_density(st->dk.nx, st->dk.ny, st->fields.rob_g);
  wave_gaps g;
  double peak_qp = 0.0, peak_qsv = 0.0, dq_qp = 0.0, dq_qsv = 0.0;
  for (int a = 0; a <= 18; ++a) {
    const cell::wave_pair f = cell::christoffel(fit.c, rho, 5.0 * a), l = cell::christoffel(layered, rho, 5.0 * a);
    g.v = std::fmax(g.v, std::fabs(f.qp.velocity - l.qp.velocity) / l.qp.velocity);
    g.v = std::fmax(g.v, std::fabs(f.qsv.velocity - l.qsv.velocity) / l.qsv.velocity);
    peak_qp = std::fmax(peak_qp, std::fabs(l.qp.inv_q)), peak_qsv = std::fmax(peak_qsv, std::fabs(l.qsv.inv_q));
    dq_qp = std::fmax(dq_qp, std::fabs(f.qp.inv_q - l.qp.inv_q));
    dq_qsv = std::fmax(dq_qsv, std::fabs(f.qsv.inv_q - l.qsv.inv_q));
  }
  g.inv_q = std::fmax(dq_qp / peak_qp, dq_qsv / peak_qsv);
  return g;
}

// One period of horizontal layers laid out symmetrically (half the first
// layer, the others, the other half) is a cell of the layered medium: the
// periodic cell's waves at every angle converge to the closed form at second
// order in h, and at layers 16 elements thick are within 1 % of it.
TEST(AnisocellCellTests, PeriodicLayeredCellConvergesToTheLayeredMedium) {
  struct pair_case {
    const char* name;
    std::vector<fluid_material> (*mats)(int rows);
    double thick, hz;  // layer thickness (m) and a frequency in the band where the layers exchange fluid
  };
  const pair_case cases[] = {
      {"brine sandstones", [](int r) { return std::vector{stiff_sandstone(r), soft_sandstone(r)}; }, 0.1, 233.0},
      {"brine and gas", [](int r) { return std::vector{with_rows(stiff_brine(), r), with_rows(soft_gas(), r)}; },
       0.02, 1e3},
      {"stiff and soft oil", [](int r) { return std::vector{with_rows(stiff_oil(), r), with_rows(soft_oil(), r)}; },
       0.02, 1e3},
  };
  for (const pair_case& c : cases) {
    std::vector<wave_gaps> g;
    for (const int rows : {4, 8, 16}) g.push_back(layered_gaps(c.mats(rows), c.thick, c.hz));
    SCOPED_TRACE(c.name);
    for (std::size_t k = 1; k < g.size(); ++k) {
      EXPECT_NEAR(std::log2(g[k - 1].v / g[k].v), 2.0, 0.15) << k;
      EXPECT_NEAR(std::log2(g[k - 1].inv_q / g[k].inv_q), 2.0, 0.15) << k;
    }
    EXPECT_LT(g.back().v, 0.01);
    EXPECT_LT(g.back().inv_q, 0.01);
  }
}

// Random maps of two materials, no symmetry in either direction.
material_of random_map(unsigned seed, int nx, int ny) {
  std::vector<int> m(static_cast<std::size_t>(nx * ny));
  for (int& v : m) {
    seed = seed * 1103515245u + 12345u;
    v = (seed >> 16) % 3 == 0 ? 2 : 1;
  }
  return [m, nx](int i, int j) { return m[static_cast<std::size_t>((i - 1) + nx * (j - 1))]; };
}

// The periodic solution of a map repeated is the solution of one period
// repeated: tiling the cell twice across, twice upwards or both leaves its
// stiffness as it was.
TEST(AnisocellCellTests, PeriodicStiffnessOfRepeatedPeriodsIsThatOfOne) {
  const int nx = 5, ny = 4;
  const material_of one = random_map(7u, nx, ny);
  const auto tiled = [&](int i, int j) { return one((i - 1) % nx + 1, (j - 1) % ny + 1); };
  auto cell = make_sample(nx, ny, 0.05, {stiff_brine(), soft_gas()}, one);
  for (const auto& [ax, ay] : {std::pair{2, 1}, std::pair{1, 2}, std::pair{2, 2}}) {
    auto rep = make_sample(ax * nx, ay * ny, 0.05 * ax, {stiff_brine(), soft_gas()}, tiled);
    for (const double hz : {1.0, 300.0, 1e5}) {
      SCOPED_TRACE(std::to_string(ax) + " x " + std::to_string(ay) + " at " + std::to_string(hz));
      const auto c1 = cell_fit(*cell, cell_boundary::periodic, hz), c2 = cell_fit(*rep, cell_boundary::periodic, hz);
      EXPECT_LT(stiffness_gap(c2.c, c1.c), 1e-10);
      EXPECT_LT(c1.residual, 1e-10);
      EXPECT_LT(c1.reciprocity_gap, 1e-10);
    }
  }
}

// The kinematic cell's admissible fields (no fluctuation, no flow at the
// boundary) are among the periodic cell's; at the two ends of the band,
// where the response is elastic (fluid pressure equalised, or no flow at
// all), the kinematic stiffness is not below the periodic one as a
// quadratic form.
TEST(AnisocellCellTests, KinematicStiffnessBoundsThePeriodicOneAtTheEndsOfTheBand) {
  for (const unsigned seed : {3u, 11u, 29u}) {
    auto st = make_sample(8, 8, 0.08, {stiff_brine(), soft_gas()}, random_map(seed, 8, 8));
    for (const double hz : {1e-4, 1e7}) {
      SCOPED_TRACE(std::to_string(seed) + " at " + std::to_string(hz));
      const auto per = cell_fit(*st, cell_boundary::periodic, hz), kin = cell_fit(*st, cell_boundary::kinematic, hz);
      std::array<std::array<double, 3>, 3> d{};
      double size = 0.0;
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
          d[r][k] = kin.c(r, k).re - per.c(r, k).re;
          size = std::fmax(size, std::fabs(per.c(r, k).re));
        }
      const auto ev = cell::symmetric_eigenvalues(d);
      EXPECT_GT(ev[0] / size, -1e-12);
      EXPECT_GT(ev[2] / size, 1e-4);  // the two tests differ on a heterogeneous map
    }
  }
}

}  // namespace
