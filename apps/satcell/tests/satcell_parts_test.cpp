// The oil/water mixture of a material and the pressure maps of a solution.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "apps/satcell/par_glob.hpp"
#include "apps/satcell/pressure_maps.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

using cell::cplx;

// Sets only the fluid inputs that mixture_of reads, for material 1; the frame values play no part
// in these tests. The oil and water values differ in all three properties, so swapped phases would
// show.
cell::deck oil_water_deck(double sato) {
  cell::deck dk;
  dk.nmat = 1;
  dk.roo(1) = 800.0;
  dk.row(1) = 1000.0;
  dk.ko(1) = 1e9;
  dk.kw(1) = 2.25e9;
  dk.etao(1) = 5e-3;
  dk.etaw(1) = 1e-3;
  dk.sato(1) = sato;
  return dk;
}

// At saturations 0 and 1 the weights are exactly 0 and 1, so density and viscosity can be compared
// exactly. The modulus passes through reciprocals, which may round, hence the looser comparison.
TEST(FluidMixture, SaturationEndsGiveThePureFluids) {
  const cell::satcell::fluid_mixture water = cell::satcell::mixture_of(oil_water_deck(0.0), 1);
  EXPECT_DOUBLE_EQ(water.kf, 2.25e9);
  EXPECT_EQ(water.rof, 1000.0);
  EXPECT_EQ(water.eta, 1e-3);
  const cell::satcell::fluid_mixture oil = cell::satcell::mixture_of(oil_water_deck(1.0), 1);
  EXPECT_DOUBLE_EQ(oil.kf, 1e9);
  EXPECT_EQ(oil.rof, 800.0);
  EXPECT_EQ(oil.eta, 5e-3);
}

TEST(FluidMixture, HalfSaturationAveragesCompliancesNotModuli) {
  const cell::satcell::fluid_mixture mix = cell::satcell::mixture_of(oil_water_deck(0.5), 1);
  // 1 / (0.5/2.25e9 + 0.5/1e9) = 4.5e9/3.25, well below the mean modulus 1.625e9.
  EXPECT_NEAR(mix.kf, 4.5e9 / 3.25, 1e-6 * 1.3846e9);
  // Checks against a rounded literal: 4.5e9/3.25 is about 1.384615e9, some 1.5e4 away and so
  // within the 1e5 allowed.
  EXPECT_NEAR(mix.kf, 1.3846e9, 1e5);
  EXPECT_EQ(mix.rof, 900.0);
  EXPECT_DOUBLE_EQ(mix.eta, 3e-3);
}

// Material 1 is all water and material 2 all oil, so a mixture stored under the wrong index would
// be caught. The exact comparison of kf works because store_mixtures leaves the oil and water
// inputs untouched, and mixture_of gives the same result again.
TEST(FluidMixture, StoredPerMaterialForTheReference) {
  cell::deck dk = oil_water_deck(0.0);
  dk.nmat = 2;
  dk.roo(2) = 800.0;
  dk.row(2) = 1000.0;
  dk.ko(2) = 1e9;
  dk.kw(2) = 2.25e9;
  dk.etao(2) = 5e-3;
  dk.etaw(2) = 1e-3;
  dk.sato(2) = 1.0;
  cell::satcell::store_mixtures(dk);
  EXPECT_EQ(dk.rof(1), 1000.0);
  EXPECT_EQ(dk.rof(2), 800.0);
  EXPECT_EQ(dk.eta(1), 1e-3);
  EXPECT_EQ(dk.eta(2), 5e-3);
  EXPECT_EQ(dk.kf(1), cell::satcell::mixture_of(dk, 1).kf);
  EXPECT_EQ(dk.kf(2), cell::satcell::mixture_of(dk, 2).kf);
}

// A solution laid out so that every element has unknowns of its own and its
// pressure is set through the edge unknown 12 alone: with d_g = 0, kav_g = 1
// and h = 0.5 the element pressure is exactly the value chosen.
struct pressure_fixture {
  int32_t nx, ny;
  double h = 0.5;
  std::unique_ptr<cell::xnod_table> xnod = std::make_unique<cell::xnod_table>();
  std::unique_ptr<cell::element_fields> fields = std::make_unique<cell::element_fields>();
  std::unique_ptr<cell::field> pres = std::make_unique<cell::field>();
  std::vector<cplx> z;

  template <class P>
  pressure_fixture(int32_t nx_, int32_t ny_, P pressure)
      : nx(nx_), ny(ny_), z(static_cast<std::size_t>(12 * nx_ * ny_)) {
    for (int32_t j = 1; j <= ny; ++j)
      for (int32_t i = 1; i <= nx; ++i) {
        // Elements are numbered from 1 along each row, then upwards: with nx = 4, element (2, 3)
        // is number 10.
        const int32_t e = i + (j - 1) * nx;
        // Gives each element its own block of twelve unknowns, numbered from 1; element 10 owns
        // 109 to 120, so no pressure leaks into a neighbour.
        for (int32_t k = 1; k <= 12; ++k) (*xnod)(e, k) = (e - 1) * 12 + k;
        fields->kav_g(i, j) = 1.0;
        const cplx p = pressure(i, j);
        // The unknown numbers start at 1 and z at 0, hence the shift. The factor -h is the scaling
        // under which the chosen pressure comes back: p = 3 + 4i with h = 0.5 is stored as -1.5 -
        // 2i.
        z[static_cast<std::size_t>((*xnod)(e, 12) - 1)] = {-p.re * h, -p.im * h};
      }
  }
};

// Returns the pressure lines only; the gradient file stays in the directory for the caller to
// read.
std::vector<std::string> write_maps(const scratch_dir& dir, pressure_fixture& fx) {
  {
    // The inner block ends the life of both files before the result is read back.
    cell::out_file pm(dir.path("pressure")), gm(dir.path("gradient"));
    cell::satcell::write_pressure_maps(fx.nx, fx.ny, fx.h, *fx.xnod, fx.z, *fx.fields, *fx.pres, pm, gm);
  }
  return split_lines(dir.read("pressure"));
}

// Takes the number after the last blank, which skips the two indices in front of it.
double value_of(const std::string& map_line) { return std::stod(map_line.substr(map_line.rfind(' ') + 1)); }

TEST(PressureMaps, ModulusOfPressureAndGradientOfItsRealPart) {
  // Re p = 3i + j^2, Im p = 4 (so |p| differs from Re p and from its gradient).
  auto pressure = [](int32_t i, int32_t j) { return cplx{3.0 * i + 1.0 * j * j, 4.0}; };
  pressure_fixture fx(4, 4, pressure);
  scratch_dir dir("satcell_pmaps");
  const std::vector<std::string> pm = write_maps(dir, fx);
  ASSERT_EQ(pm.size(), 16u);
  // n runs with i inside j, so this also fixes the order of the lines, not just their content.
  for (int32_t j = 1, n = 0; j <= 4; ++j)
    for (int32_t i = 1; i <= 4; ++i, ++n) {
      const std::string prefix = " " + std::to_string(i) + " " + std::to_string(j) + " ";
      EXPECT_EQ(pm[static_cast<std::size_t>(n)].rfind(prefix, 0), 0u) << pm[static_cast<std::size_t>(n)];
      EXPECT_NEAR(value_of(pm[static_cast<std::size_t>(n)]), std::hypot(pressure(i, j).re, 4.0), 1e-12);
      EXPECT_EQ((*fx.pres)(i, j), pressure(i, j).re);
    }
  // Interior elements (2,2), (3,2), (2,3), (3,3), numbered from (1,1).
  // d/dx = 3/h; d/dy = (j^2 - (j-1)^2)/h = (2j - 1)/h with h = 0.5.
  const std::vector<std::string> gm = split_lines(dir.read("gradient"));
  const std::vector<std::string> where = {" 1 1 ", " 2 1 ", " 1 2 ", " 2 2 "};
  // The rows j = 2 and j = 3 give (4 - 1)/0.5 = 6 and (9 - 4)/0.5 = 10. With 6 along x, the
  // expected moduli are about 8.49 and 11.66.
  const double dy[] = {3.0 / 0.5, 3.0 / 0.5, 5.0 / 0.5, 5.0 / 0.5};
  ASSERT_EQ(gm.size(), 4u);
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(gm[n].rfind(where[n], 0), 0u) << gm[n];
    EXPECT_NEAR(value_of(gm[n]), std::hypot(6.0, dy[n]), 1e-12) << gm[n];
  }
}

TEST(PressureMaps, NoInteriorElementsLeaveTheGradientMapEmpty) {
  // Too narrow, too low and a single element: each leaves the range 2 to n - 1 empty in at least
  // one direction. The pressure map must still have its 10, 10 and 1 lines.
  for (auto [nx, ny] : {std::pair{2, 5}, std::pair{5, 2}, std::pair{1, 1}}) {
    pressure_fixture fx(nx, ny, [](int32_t i, int32_t j) { return cplx{1.0 * i * j, 0.0}; });
    scratch_dir dir("satcell_pmaps_edge");
    EXPECT_EQ(write_maps(dir, fx).size(), static_cast<std::size_t>(nx * ny));
    EXPECT_EQ(dir.read("gradient"), "") << nx << " x " << ny;
  }
}

}  // namespace
