// The solver on the systems the programs solve: meshes assembled with one or
// two rocks and either boundary-condition set, ordered by zodrv and factored
// and solved by zndrv exactly as the sweep does, then checked through the
// residual of the assembled matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/common/arrays.hpp"
#include "core/common/capacities.hpp"
#include "core/fem/mat_xnode.hpp"
#include "core/fem/sist_global.hpp"
#include "core/sparse/workspace.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"

namespace {

using cell::cplx;

struct rock {
  double mum, lambda, d, kav, b;  // Pa, Pa, Pa, Pa, Pa s/m^2
};
// A soft, permeable sandstone and a stiff, tight one.
constexpr rock soft{4.0e9, 6.5e9, 3.6e9, 5.2e9, 1.0e-3 / 1.0e-13};
constexpr rock stiff{3.1e10, 2.2e10, 8.4e9, 1.25e10, 1.0e-3 / 2.0e-14};

// The programs' arrays, at their capacities, owned for the whole test.
struct system_arrays {
  std::unique_ptr<cell::xnod_table> xnod = std::make_unique<cell::xnod_table>();
  std::unique_ptr<cell::element_fields> fields = std::make_unique<cell::element_fields>();
  std::vector<int32_t> ia = std::vector<int32_t>(cell::max_neq + 1), ja = std::vector<int32_t>(cell::max_entries);
  std::vector<cplx> avec = std::vector<cplx>(cell::max_entries);
  std::vector<cplx> ind_g = std::vector<cplx>(cell::max_neq), z = std::vector<cplx>(cell::max_neq);
  std::vector<int32_t> c = std::vector<int32_t>(cell::max_neq), ic = std::vector<int32_t>(cell::max_neq);
  cell::workspace wsp{cell::max_nsp};
};

void fill_fields(cell::element_fields& f, int32_t nx, int32_t ny, bool layered) {
  for (int32_t i = 1; i <= nx; ++i)
    for (int32_t j = 1; j <= ny; ++j) {
      const rock& m = layered && (j - 1) % 4 >= 2 ? stiff : soft;  // layers two elements thick
      f.rob_g(i, j) = 2300.0;
      f.rof_g(i, j) = 1000.0;
      f.g_g(i, j) = 4600.0;
      f.b_g(i, j) = m.b;
      f.lambda_g(i, j) = m.lambda;
      f.d_g(i, j) = m.d;
      f.mum_g(i, j) = m.mum;
      f.kav_g(i, j) = m.kav;
    }
}

// The residual r = b - A z, summed in extended precision so that its own
// rounding does not count: the terms a z of a row are up to about 1e3 times
// larger than b there, since the moduli (1e10 Pa) multiply displacements
// driven by a 1 Pa traction.
struct residual_measure {
  double normwise;       // ||r|| / ||b||, 2-norms
  double componentwise;  // max_i |r_i| / (|A| |z| + |b|)_i, the backward error
};

residual_measure measure(const system_arrays& s, int32_t n) {
  long double rr = 0.0L, bb = 0.0L;
  double worst = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const cplx b = s.ind_g[i];
    long double re = b.re, im = b.im;
    double size = cell::cabs(b);
    for (int32_t j = s.ia[i] - 1; j < s.ia[i + 1] - 1; ++j) {
      const cplx a = s.avec[j], x = s.z[s.ja[j] - 1];
      re -= static_cast<long double>(a.re) * x.re - static_cast<long double>(a.im) * x.im;
      im -= static_cast<long double>(a.re) * x.im + static_cast<long double>(a.im) * x.re;
      size += cell::cabs(a) * cell::cabs(x);
    }
    rr += re * re + im * im;
    bb += static_cast<long double>(b.re) * b.re + static_cast<long double>(b.im) * b.im;
    worst = std::max(worst, static_cast<double>(std::sqrt(re * re + im * im)) / size);
  }
  return {static_cast<double>(std::sqrt(rr / bb)), worst};
}

TEST(SolverOnAssembledSystems, ResidualIsAtRoundingLevel) {
  struct system_case {
    int32_t nx, ny;
    bool layered;
    cell::test_kind kind;
    double hz;
  };
  using enum cell::test_kind;
  const std::vector<system_case> cases = {
      {1, 1, false, shear, 10.0},          {2, 2, true, compressional, 100.0}, {5, 8, true, shear, 1.0e4},
      {12, 12, true, compressional, 10.0}, {30, 30, true, shear, 300.0},       {75, 75, true, compressional, 3.0e3},
      {75, 75, true, shear, 10.0},
  };
  auto s = std::make_unique<system_arrays>();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + (c.kind == shear ? " shear" : " compressional") +
                 " at " + std::to_string(c.hz) + " Hz");
    const int32_t n = cell::neq_of(c.nx, c.ny);
    const double h = 0.3 / c.nx;
    cell::mat_xnode(c.nx, c.ny, *s->xnod);
    fill_fields(*s->fields, c.nx, c.ny, c.layered);
    cell::sist_global(6.283185307179586 * c.hz, c.nx, c.ny, h, *s->xnod, *s->fields, s->avec, s->ia, s->ja, s->ind_g,
                      c.kind);

    int32_t flag = 0, esp = 0;
    cell::zodrv(n, s->ia, s->ja, s->avec, s->c, s->ic, cell::max_nsp, s->wsp.isp().first(cell::max_nsp), 1, flag);
    ASSERT_EQ(flag, 0);
    cell::zndrv(n, s->c, s->c, s->ic, s->ia, s->ja, s->avec, s->ind_g, s->z, cell::max_nsp, s->wsp, esp, 1, flag);
    ASSERT_EQ(flag, 0);
    EXPECT_GT(esp, 0);
    const residual_measure r = measure(*s, n);
    EXPECT_LT(r.componentwise, 1e-14);
    EXPECT_LT(r.normwise, 1e-10);
  }
}

}  // namespace
