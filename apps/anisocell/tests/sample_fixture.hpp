// A sample built in memory for the three tests: deck values, a material map
// given as a function of the element, and the fields par_glob derives (its
// map files go to a scratch directory).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "apps/anisocell/three_tests.hpp"
#include "apps/common/materials.hpp"
#include "apps/common/sweep.hpp"
#include "core/fem/mat_xnode.hpp"
#include "deck_builder.hpp"
#include "scratch_dir.hpp"

namespace anisocell_test {

using material_of = std::function<int(int i, int j)>;

// A stiff brine-saturated sandstone and a soft, permeable one with gas: a
// frame contrast, so that the shear test is not a uniform simple shear.
inline fluid_material stiff_brine() { return {}; }
inline fluid_material soft_gas() {
  fluid_material m;
  m.km = 4e9, m.mum = 3e9, m.phi = 0.25, m.cappa = 1e-12, m.rof = 100, m.kf = 2e7, m.eta = 2e-5;
  return m;
}

inline fluid_material with_rows(fluid_material m, int nl) {
  m.nl = nl;
  return m;
}
// A stiff oil sand and a soft one (quartz grains).
inline fluid_material stiff_oil() {
  fluid_material m;
  m.km = 15e9, m.mum = 12e9, m.phi = 0.1, m.cappa = 1e-13, m.rof = 850, m.kf = 1.2e9, m.eta = 5e-3;
  return m;
}
inline fluid_material soft_oil() {
  fluid_material m = stiff_oil();
  m.km = 4e9, m.mum = 3e9, m.phi = 0.25, m.cappa = 1e-12;
  return m;
}

// Horizontal layers in symmetric periods, the sample of the layered
// reference repeated upwards: from the bottom of each period half of
// material 1's nl rows, materials 2 .. N with nl rows each, the other half of
// material 1.
inline material_of symmetric_periods(const std::vector<fluid_material>& mats) {
  std::vector<int> period(static_cast<std::size_t>(mats[0].nl / 2), 1);
  for (std::size_t k = 1; k < mats.size(); ++k)
    period.insert(period.end(), static_cast<std::size_t>(mats[k].nl), static_cast<int>(k + 1));
  period.insert(period.end(), static_cast<std::size_t>(mats[0].nl - mats[0].nl / 2), 1);
  return [period](int, int j) { return period[static_cast<std::size_t>(j - 1) % period.size()]; };
}

inline void set_material(cell::deck& dk, int k, const fluid_material& m) {
  dk.nl(k) = m.nl, dk.ks(k) = m.ks, dk.ros(k) = m.ros, dk.km(k) = m.km, dk.mum(k) = m.mum, dk.phi(k) = m.phi;
  dk.cappa(k) = m.cappa, dk.struc(k) = m.struc, dk.rof(k) = m.rof, dk.kf(k) = m.kf, dk.eta(k) = m.eta;
}

inline std::unique_ptr<cell::run_arrays> make_sample(int nx, int ny, double width, const std::vector<fluid_material>& mats,
                                                     const material_of& material) {
  auto st = std::make_unique<cell::run_arrays>();
  cell::deck& dk = st->dk;
  dk.nx = nx, dk.ny = ny, dk.nmat = static_cast<int32_t>(mats.size());
  dk.h = width / nx;
  dk.lado = ny * dk.h;
  for (int k = 1; k <= dk.nmat; ++k) set_material(dk, k, mats[static_cast<std::size_t>(k - 1)]);
  cell::modulos(dk, st->co);
  for (int i = 1; i <= nx; ++i)
    for (int j = 1; j <= ny; ++j) st->map(i, j) = material(i, j);
  scratch_dir dir("anisocell_maps");
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr || ::chdir(dir.path().c_str()) != 0)
    throw std::runtime_error("cannot enter the scratch directory");
  {
    cell::map_file_set maps;
    cell::par_glob(dk, st->co, st->map, st->fields, maps);
  }
  if (::chdir(here) != 0) throw std::runtime_error("cannot return from the scratch directory");
  cell::mat_xnode(nx, ny, st->xnod);
  return st;
}

inline cell::anisocell::three_states solve_at(const cell::run_arrays& a, double hz) {
  return cell::anisocell::solve_three_tests(a, hz);
}

// The undrained isotropic stiffness of a homogeneous sample (undrained Lame
// lu, shear mu), with no residual and no reciprocity gap, to 1e-10.
inline void expect_undrained_isotropic(const cell::anisocell::stiffness_fit& fit, double lu, double mu) {
  const auto rel = [](cell::cplx a, cell::cplx b) { return cell::cabs(a - b) / cell::cabs(b); };
  ASSERT_EQ(fit.status, 0);
  const cell::cplx p = {lu + 2 * mu, 0.0};
  EXPECT_LT(rel(fit.c.p11, p), 1e-10);
  EXPECT_LT(rel(fit.c.p33, p), 1e-10);
  EXPECT_LT(rel(fit.c.p13, {lu, 0.0}), 1e-10);
  EXPECT_LT(rel(fit.c.p55, {mu, 0.0}), 1e-10);
  EXPECT_LT(cell::cabs(fit.c.p15) / p.re, 1e-10);
  EXPECT_LT(cell::cabs(fit.c.p35) / p.re, 1e-10);
  EXPECT_LT(fit.residual, 1e-10);
  EXPECT_LT(fit.reciprocity_gap, 1e-10);
}

}  // namespace anisocell_test
